#include "component/Mapping.h"

#include "component/ZoZudorozTypeLib.h"
#include "platform/automation/library.h"
#include "platform/automation/registry.h"
#include "window/frmMapping.h"

namespace zz::component {

using automation::Ref;
using automation::Variant;
using automation::VBool;

Mapping::Mapping() : pwinMapping(automation::MakeRef<window::frmMapping>()) {
    m_windowClosed = pwinMapping->WindowClosed.Connect([this] { pwinMapping_WindowClosed(); });
    // As SetFlagAll(false); a member would take a reference to an object whose
    // count is still 0, and its release would destroy the object being built.
    StoreFlagAll(automation::VFalse);
}

Mapping::~Mapping() {
    // Disconnect first: releasing the window must not reach this object again.
    m_windowClosed.Disconnect();
    pwinMapping.reset();
}

void Mapping::Show(std::int16_t X, std::int16_t Y) {
    Ref self{this};
    pwinMapping->Move(static_cast<float>(X), static_cast<float>(Y)); // loads the window when unloaded
    pwinMapping->ShowModeless();
}

void Mapping::SetSystemName(const QString& strName) {
    Ref self{this};
    pwinMapping->SetSystemName(strName);
}

void Mapping::SetMap(const Ref<automation::Object>& tkl) {
    Ref self{this};
    pwinMapping->SetMap(tkl);
}

void Mapping::SetProjCSType(std::int32_t lType) {
    Ref self{this};
    pwinMapping->SetProjCSType(lType);
}

void Mapping::SetFlag(std::int16_t nFlagType, VBool bFlag) {
    Ref self{this};
    if (nFlagType == Event_Mapping) g_bMappingFlag = automation::ToVBool(bFlag != 0);
}

void Mapping::SetFlagAll(VBool bFlag) {
    Ref self{this};
    StoreFlagAll(bFlag);
}

void Mapping::StoreFlagAll(VBool bFlag) noexcept { g_bMappingFlag = automation::ToVBool(bFlag != 0); }

VBool Mapping::GetFlag(std::int16_t nFlagType) {
    Ref self{this};
    return nFlagType == Event_Mapping ? g_bMappingFlag : automation::VFalse;
}

void Mapping::SetMapController(const Ref<companions::IMapController>& obj) {
    Ref self{this};
    g_objMapController = obj;
}

VBool Mapping::DispAttributes(float X, float Y) {
    Ref self{this};
    return pwinMapping->DispAttributes(X, Y);
}

automation::Connection Mapping::Advise(Ref<automation::Object> sink) {
    return CloseMe.ConnectDispatch(std::move(sink), dispid::CloseMe);
}

automation::Connection Mapping::Advise(const QUuid& iid, Ref<automation::Object> sink) {
    if (iid != QUuid::fromString(kMappingEventsIid))
        automation::Raise(automation::err::MemberNotSupported,
                          QStringLiteral("Mapping has no event interface %1").arg(iid.toString()), QStringLiteral("Mapping"));
    return Advise(std::move(sink));
}

void Mapping::pwinMapping_WindowClosed() {
    Ref self{this}; // the host may release us from its CloseMe handler
    CloseMe.Raise();
}

Variant Mapping::Invoke(automation::DispId id, automation::InvokeKind kind, std::span<Variant> args) {
    Ref self{this};
    const automation::MemberInfo& m = automation::ResolveMember(MappingInterface(), id, kind, QStringLiteral("Mapping"));
    const std::vector<Variant> a = automation::BindArguments(m, args);
    switch (id) {
    case dispid::Show: Show(a[0].ToI2(), a[1].ToI2()); return {};
    case dispid::SetSystemName: SetSystemName(a[0].ToText()); return {};
    case dispid::SetMap: SetMap(a[0].ToObject()); return {};
    case dispid::SetProjCSType: SetProjCSType(a[0].ToI4()); return {};
    case dispid::SetFlag: SetFlag(a[0].ToI2(), a[1].ToVBool()); return {};
    case dispid::SetFlagAll: SetFlagAll(a[0].ToVBool()); return {};
    case dispid::GetFlag: return Variant::FromVBool(GetFlag(a[0].ToI2()));
    case dispid::SetMapController: {
        const Ref<automation::Object> o = a[0].ToObject();
        const Ref<companions::IMapController> controller = automation::RefCast<companions::IMapController>(o);
        if (o && !controller)
            automation::Raise(automation::err::TypeMismatch,
                              QStringLiteral("Type mismatch: SetMapController needs a MapController object"),
                              QStringLiteral("Mapping"));
        SetMapController(controller);
        return {};
    }
    case dispid::DispAttributes: return Variant::FromVBool(DispAttributes(a[0].ToR4(), a[1].ToR4()));
    default: break;
    }
    automation::RaiseMemberNotSupported(id, QStringLiteral("Mapping"));
}

automation::DispId Mapping::IdOfName(const QString& name) const { return automation::IdOfNameIn(MappingInterface(), name); }

void RegisterClasses() {
    automation::ClassRegistry::Instance().Register(automation::ClassInfo{
        QUuid::fromString(kMappingClsid), kMappingProgId, QStringLiteral("ZoZudoroz"),
        [] { return Ref<automation::Object>(automation::MakeRef<Mapping>()); }});
}

namespace {
// Registration at library load, so that a host that links or dlopens the
// library finds the class without further set-up.
[[maybe_unused]] const bool g_registered = (RegisterClasses(), true);
} // namespace

} // namespace zz::component

ZZ_DEFINE_CREATE_OBJECT(ZoZudoroz)
ZZ_DEFINE_TYPE_LIBRARY(ZoZudoroz, &zz::component::ZoZudorozTypeLibrary())
