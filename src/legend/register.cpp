/*
 * Enters the legend window and the scheme store in the shared class registry, each with a class
 * id, a program id and a factory, and exports a C function that creates objects by either id.
 */
#include "legend/register.h"

#include <QUuid>

#include "legend/legendwindow.h"
#include "legend/schemestore.h"
#include "platform/automation/library.h"
#include "platform/automation/registry.h"

namespace zz::legend {

namespace {
const QString kLibrary = QStringLiteral("DiZiduziRezuvi");
} // namespace

void RegisterClasses() {
    auto& registry = automation::ClassRegistry::Instance();
    // The factory makes a new window on each call and converts its reference to Object, so entries
    // for different classes share one factory type.
    registry.Register({QUuid(QStringLiteral("{b8084539-0ca9-4e54-bdc6-9dbc681288f6}")), companions::kLegendWindowProgId,
                       kLibrary, [] { return automation::Ref<automation::Object>(automation::MakeRef<LegendWindow>()); }});
    registry.Register({QUuid(QStringLiteral("{07310b55-2429-4953-8ab8-caea53d1bd8b}")), companions::kSchemeStoreProgId,
                       kLibrary, [] { return automation::Ref<automation::Object>(automation::MakeRef<SchemeStore>()); }});
}

} // namespace zz::legend

// A host that loads the library with dlopen has not called RegisterClasses.
ZZ_EXPORT_C zz::automation::Object* DiZiduziRezuvi_CreateObject(const char* progIdOrClsidUtf8) {
    // Runs on the first call only, even with concurrent callers, so registration is complete
    // before the lookup below; the comma operator turns the void call into a value.
    static const bool registered = (zz::legend::RegisterClasses(), true);
    Q_UNUSED(registered);
    return zz::automation::CreateObjectForEntryPoint("DiZiduziRezuvi", progIdOrClsidUtf8);
}
