#include "maphost/register.h"

#include <QUuid>

#include "maphost/MapController.h"
#include "platform/automation/registry.h"

namespace zz::maphost {

namespace {
const QString kLibrary = QStringLiteral("KxMapController");
const QString kTrackingLayerProgId = QStringLiteral("KxMapController.TrackingLayer");
} // namespace

void RegisterClasses() {
    auto& r = automation::ClassRegistry::Instance();
    r.Register({QUuid::fromString(QStringLiteral("{6B1E2C10-3F4A-4C8E-9D21-7A5E0B9C4D31}")), companions::kPointProgId,
                kLibrary, [] { return Ref<Object>(new Point); }});
    r.Register({QUuid::fromString(QStringLiteral("{6B1E2C11-3F4A-4C8E-9D21-7A5E0B9C4D31}")), kTrackingLayerProgId,
                kLibrary, [] { return Ref<Object>(new TrackingLayer); }});
    r.Register({QUuid::fromString(QStringLiteral("{6B1E2C12-3F4A-4C8E-9D21-7A5E0B9C4D31}")), kMapControllerProgId,
                kLibrary, [] { return Ref<Object>(new MapController); }});
}

} // namespace zz::maphost

zz::automation::Object* KxMapController_CreateObject(const char* progIdOrClsidUtf8) {
    static const bool registered = (zz::maphost::RegisterClasses(), true);
    (void)registered;
    return zz::automation::CreateObjectForEntryPoint("KxMapController", progIdOrClsidUtf8);
}
