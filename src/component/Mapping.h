#pragma once
// Mapping: the one public, creatable class of the library ZoZudoroz. It owns
// one frmMapping window and forwards to it. A C++ host calls the typed members;
// a host that binds late reaches the same members through Invoke by dispatch id
// (or IdOfName, without regard to case), with the arguments coerced to the
// declared types and an omitted optional X or Y of Show taken as 3000.
//
// The class traps no errors: a failure inside a member reaches the caller as
// that member's AutomationError. Every member holds a reference to its own
// object while it runs, so a host may release the object from its CloseMe
// handler. Releasing the object releases the window; a window that is still
// shown stays open (it keeps itself loaded) and its closing reaches no host.
#include <QString>
#include <QUuid>

#include "component/modPubDef.h"
#include "platform/automation/events.h"

namespace zz::window { class frmMapping; }
namespace zz::automation { struct TypeLibrary; }

namespace zz::component {

inline const QString kMappingProgId = QStringLiteral("ZoZudoroz.Mapping");
inline const QString kMappingClsid = QStringLiteral("{37365531-61ED-4E4B-8181-3710C1622AE3}");
inline const QString kMappingIid = QStringLiteral("{E925F1C7-3595-4DD5-90BB-C07C24FF6D19}");       // _Mapping
inline const QString kMappingEventsIid = QStringLiteral("{5D3D2DD7-71FE-47E5-BD22-4C526FF5C88C}"); // __Mapping

// Dispatch ids of _Mapping, in table-slot order, and of the event of __Mapping.
namespace dispid {
inline constexpr automation::DispId Show = 0x60030002, SetSystemName = 0x60030004, SetMap = 0x60030005,
                                    SetProjCSType = 0x60030006, SetFlag = 0x60030007, SetFlagAll = 0x60030008,
                                    GetFlag = 0x60030009, SetMapController = 0x6003000A, DispAttributes = 0x6003000B;
inline constexpr automation::DispId CloseMe = 1;
} // namespace dispid

class ZZ_COMPONENT_API Mapping : public automation::Object, public automation::IConnectable {
public:
    // Creates the window unloaded, connects to its WindowClosed and sets the
    // identify flag false.
    Mapping();
    ~Mapping() override;

    // ---- _Mapping ----
    // Moves the window's top-left corner to X, Y (twips, screen) and shows it
    // modeless; the first call loads the window.
    void Show(std::int16_t X = 3000, std::int16_t Y = 3000);
    void SetSystemName(const QString& strName);
    void SetMap(const automation::Ref<automation::Object>& tkl);
    void SetProjCSType(std::int32_t lType);
    // Flag type Event_Mapping (0) sets g_bMappingFlag; any other changes nothing.
    void SetFlag(std::int16_t nFlagType, automation::VBool bFlag);
    void SetFlagAll(automation::VBool bFlag);
    // g_bMappingFlag for Event_Mapping, false for any other flag type.
    automation::VBool GetFlag(std::int16_t nFlagType);
    // g_objMapController = obj (an earlier controller is released).
    void SetMapController(const automation::Ref<companions::IMapController>& obj);
    // The window's identify of the map click X, Y.
    automation::VBool DispAttributes(float X, float Y);

    // ---- __Mapping ----
    // Raised synchronously when the user closed the window.
    automation::Event<> CloseMe;
    // Connects a dispatch sink of __Mapping: CloseMe arrives as a method call of
    // dispatch id 1 with no arguments. Keep the connection; dropping it disconnects.
    [[nodiscard]] automation::Connection Advise(automation::Ref<automation::Object> sink);
    // The same for a host that asks by the IID of __Mapping; 438 for any other IID.
    [[nodiscard]] automation::Connection Advise(const QUuid& iid, automation::Ref<automation::Object> sink) override;

    // ---- Late binding ----
    automation::Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                               std::span<automation::Variant> args) override;
    automation::DispId IdOfName(const QString& name) const override;

    // The window, for a C++ host's tests; the object keeps owning it.
    window::frmMapping* Window() const noexcept { return pwinMapping.get(); }

private:
    void StoreFlagAll(automation::VBool bFlag) noexcept;
    void pwinMapping_WindowClosed();

    automation::Ref<window::frmMapping> pwinMapping;
    automation::Connection m_windowClosed;
};

// Registers Mapping in the class registry under its CLSID and ProgID (done
// when the library is loaded; calling it again is harmless).
ZZ_COMPONENT_API void RegisterClasses();

} // namespace zz::component

// The library's entry points for a host that loads it with dlopen (see
// platform/automation/library.h); declared here for hosts that link it.
extern "C" ZZ_COMPONENT_API zz::automation::Object* ZoZudoroz_CreateObject(const char* progIdOrClsidUtf8);
extern "C" ZZ_COMPONENT_API const zz::automation::TypeLibrary* ZoZudoroz_TypeLibrary();
