#include "component/ZoZudorozTypeLib.h"

#include "companions/mapcontroller.h"
#include "component/Mapping.h"

namespace zz::component {

using namespace automation;

namespace {
// The host's tracking layer and map controller, which the component only keeps.
const QString kTrackingLayerIid = QStringLiteral("{9BD6A67D-CE75-11D1-AF04-204C4F4F5020}");

TypeLibrary Build() {
    const TypeRef i2 = Scalar(TypeKind::I2), i4 = Scalar(TypeKind::I4), r4 = Scalar(TypeKind::R4);
    const TypeRef text = Scalar(TypeKind::Text), vbool = Scalar(TypeKind::Bool);
    const TypeRef trackingLayer = ObjectType(QStringLiteral("TrackingLayer"), QUuid::fromString(kTrackingLayerIid),
                                             QStringLiteral("MapObjects2"));
    const TypeRef mapController = ObjectType(QStringLiteral("MapController"), QUuid::fromString(companions::kMapControllerIid),
                                             QStringLiteral("KxMapController"));
    const Variant twips3000(std::int16_t(3000));

    TypeLibrary lib;
    lib.name = QStringLiteral("ZoZudoroz");
    lib.helpString = QStringLiteral("ZaDOreroru");
    lib.majorVersion = 8;
    lib.minorVersion = 0;
    lib.lcid = 0x0409;
    lib.libid = QUuid::fromString(QStringLiteral("{42C95730-F4D0-42B7-A77C-1252CAC580EF}"));

    lib.enums.push_back(EnumInfo{QStringLiteral("Action_MappingFlag"),
                                 QUuid::fromString(QStringLiteral("{CA54FCAE-68C5-40D1-BE13-AC708E25C98F}")),
                                 {EnumMember{QStringLiteral("Event_Mapping"), Event_Mapping}}});

    InterfaceInfo mapping{QStringLiteral("_Mapping"), QUuid::fromString(kMappingIid), true, true, true, {}};
    mapping.members = {
        Method(QStringLiteral("Show"), dispid::Show,
               {OptionalInOut(QStringLiteral("X"), i2, twips3000), OptionalInOut(QStringLiteral("Y"), i2, twips3000)}),
        Method(QStringLiteral("SetSystemName"), dispid::SetSystemName, {InOut(QStringLiteral("strName"), text)}),
        Method(QStringLiteral("SetMap"), dispid::SetMap, {InOut(QStringLiteral("tkl"), trackingLayer)}),
        Method(QStringLiteral("SetProjCSType"), dispid::SetProjCSType, {InOut(QStringLiteral("lType"), i4)}),
        Method(QStringLiteral("SetFlag"), dispid::SetFlag,
               {InOut(QStringLiteral("nFlagType"), i2), InOut(QStringLiteral("bFlag"), vbool)}),
        Method(QStringLiteral("SetFlagAll"), dispid::SetFlagAll, {InOut(QStringLiteral("bFlag"), vbool)}),
        Method(QStringLiteral("GetFlag"), dispid::GetFlag, {InOut(QStringLiteral("nFlagType"), i2)}, vbool),
        Method(QStringLiteral("SetMapController"), dispid::SetMapController, {InOut(QStringLiteral("obj"), mapController)}),
        Method(QStringLiteral("DispAttributes"), dispid::DispAttributes,
               {InOut(QStringLiteral("X"), r4), InOut(QStringLiteral("Y"), r4)}, vbool),
    };
    lib.interfaces.push_back(std::move(mapping));

    InterfaceInfo events{QStringLiteral("__Mapping"), QUuid::fromString(kMappingEventsIid), false, true, false, {}};
    events.members = {Method(QStringLiteral("CloseMe"), dispid::CloseMe, {})};
    lib.interfaces.push_back(std::move(events));

    lib.classes.push_back(CoClassInfo{QStringLiteral("Mapping"), QUuid::fromString(kMappingClsid), true,
                                      QStringLiteral("_Mapping"), QStringLiteral("__Mapping")});
    return lib;
}
} // namespace

const TypeLibrary& ZoZudorozTypeLibrary() {
    static const TypeLibrary lib = Build();
    return lib;
}

const InterfaceInfo& MappingInterface() { return *ZoZudorozTypeLibrary().Interface(QStringLiteral("_Mapping")); }

} // namespace zz::component
