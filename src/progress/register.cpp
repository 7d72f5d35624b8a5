#include "progress/register.h"

#include <QUuid>

#include "platform/automation/registry.h"
#include "progress/progresswindow.h"

namespace zz::progress {

void RegisterClasses() {
    automation::ClassRegistry::Instance().Register(automation::ClassInfo{
        QUuid::fromString(kProgressWindowClsid), companions::kProgressWindowProgId, QStringLiteral("VoRozudaze"),
        [] { return automation::Ref<automation::Object>(new ProgressWindow); }});
}

} // namespace zz::progress

zz::automation::Object* VoRozudaze_CreateObject(const char* progIdOrClsidUtf8) {
    static const bool registered = (zz::progress::RegisterClasses(), true);
    (void)registered;
    return zz::automation::CreateObjectForEntryPoint("VoRozudaze", progIdOrClsidUtf8);
}
