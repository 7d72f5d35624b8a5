// The Mapping object driven by a test host: creation, the setters, the flag,
// Show and its positions, CloseMe through a dispatch sink, and the object's
// lifetime against its window's. Each test uses its own system folder below
// the component's folder, removed afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QUuid>

#include "host.h"
#include "platform/forms/scripted.h"
#include "window/frmMapping.h"

using namespace zz;
using namespace zz::testhost;
using component::Mapping;
namespace dispid = component::dispid;

namespace {

// Gives each test a fresh system folder and a scripted user interface, and supplies the user's
// side: finding the shown dialog and clicking Exit. A Mapping window still visible at the end is
// reported as a failure in TearDown.
class MappingHost : public ::testing::Test {
protected:
    void SetUp() override {
        systemName = QStringLiteral("zz-host-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The window builds its database path from the component's folder and the system name, so
        // the test folder has to lie there.
        systemFolder = window::frmMapping::ComponentFolder() + u'/' + systemName;
        // mkdir makes a single level, so the component's folder must exist already. A failure here
        // skips the test body, but TearDown still runs.
        ASSERT_TRUE(QDir().mkdir(systemFolder)) << qPrintable(systemFolder);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Mapping ") && w->isVisible())
                ADD_FAILURE() << "a test left a Mapping window open";
        // The steps of a test do not return to an event loop, so objects given to deleteLater stay
        // until these events are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir(systemFolder).removeRecursively();
    }
    QString DatabasePath() const { return systemFolder + QStringLiteral("/MappingDatabase/Mapping.mdb"); }

    // The pointer does not own the window and must be taken while the object is alive. The cast
    // throws when the object is not a Mapping.
    static window::frmMapping* WindowOf(const Ref<Object>& o) { return dynamic_cast<Mapping&>(*o).Window(); }
    // The user's Exit button.
    static void ClickExit(window::frmMapping* w) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(w->IsLoaded());
        // The click runs the unload and CloseMe before it returns. The object and the window may
        // be gone by then, so w is not used after this line.
        w->cmdExit->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The shown Mapping dialog, found as the user sees it: by its caption.
    static QDialog* ShownDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Mapping ") && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    }

    forms::ScriptedUi ui{[](const QString& m) { ADD_FAILURE() << qPrintable(m); }};
    // Declared after ui, so it is destroyed first and does not outlive the ui it was given.
    forms::ScopedUi scopedUi{ui};
    QString systemName;
    QString systemFolder;
};

} // namespace

TEST_F(MappingHost, EachCreationRoadGivesAWorkingObjectThatRelaysCloseMe) {
    for (Creation how : {Creation::ProgId, Creation::Clsid, Creation::Dlopen}) {
        SCOPED_TRACE(Name(how));
        Ref<Object> mapping = CreateMapping(how);
        ASSERT_TRUE(mapping);
        // The one reference is the test's: no creation road keeps its own.
        EXPECT_EQ(mapping->RefCount(), 1);
        Ref<CloseMeSink> sink = automation::MakeRef<CloseMeSink>();
        Connection events = ConnectEvents(mapping, sink);

        // The name has to be stored before Show, because the load creates the database in that
        // system's folder.
        Call(mapping, dispid::SetSystemName, {systemName});
        window::frmMapping* win = WindowOf(mapping);
        EXPECT_FALSE(win->IsLoaded()) << "a setter does not load the window";
        Call(mapping, dispid::Show);
        ASSERT_TRUE(win->IsLoaded());
        EXPECT_TRUE(win->Dialog()->isVisible());
        EXPECT_FALSE(win->Dialog()->isModal());
        // All three rounds share systemName, so only the first is sure to begin without the file.
        EXPECT_TRUE(QFileInfo::exists(DatabasePath())) << "the load created the database below the system folder";
        EXPECT_EQ(sink->closeMe, 0);

        ClickExit(win);
        EXPECT_EQ(sink->closeMe, 1);
        EXPECT_FALSE(win->IsLoaded());
    }
    EXPECT_EQ(ZoZudoroz_CreateObject("ZoZudoroz.Nothing"), nullptr);
}

TEST_F(MappingHost, ShowPlacesTheTopLeftCornerInTwips) {
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    Call(mapping, dispid::SetSystemName, {systemName});
    window::frmMapping* win = WindowOf(mapping);
    struct Row { const char* what; std::function<void()> show; double left, top; };
    auto& typed = dynamic_cast<Mapping&>(*mapping);
    // The rows run in order on the same window, so those with an omitted coordinate also show that
    // it takes 3000 and not the last position: "X only" comes after a top of 750 and must still
    // give 3000.
    const Row rows[] = {
        {"no arguments: 3000, 3000", [&] { Call(mapping, dispid::Show); }, 3000, 3000},
        {"the screen's corner", [&] { Call(mapping, dispid::Show, {std::int16_t(0), std::int16_t(0)}); }, 0, 0},
        {"typed defaults", [&] { typed.Show(); }, 3000, 3000},
        {"typed explicit", [&] { typed.Show(1500, 750); }, 1500, 750},
        {"X only", [&] { Call(mapping, dispid::Show, {std::int16_t(4500)}); }, 4500, 3000},
        {"X omitted, Y given", [&] { Call(mapping, dispid::Show, {Variant::Missing(), std::int16_t(1500)}); }, 3000, 1500},
        {"text coerced", [&] { Call(mapping, dispid::Show, {QStringLiteral("600"), 1200.0}); }, 600, 1200},
    };
    for (const Row& r : rows) {
        r.show();
        ASSERT_TRUE(win->IsLoaded()) << r.what;
        const QPoint at = win->Dialog()->pos();
        // The comparison is exact, which works when the rows fall on whole pixels: at 96 dots per
        // inch a pixel is 1440 / 96 = 15 twips, and 750 twips are 50 pixels.
        EXPECT_EQ(forms::PixelsToTwipsX(at.x()), r.left) << r.what;
        EXPECT_EQ(forms::PixelsToTwipsY(at.y()), r.top) << r.what;
        EXPECT_TRUE(win->Dialog()->isVisible()) << r.what;
    }
    ClickExit(win);
}

TEST_F(MappingHost, TheFlagFollowsCreationLoadAndFlagType) {
    // The flag is a global that outlives the objects, so it is set to true first; otherwise
    // reading false after the creation would prove nothing.
    component::g_bMappingFlag = automation::VTrue;
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    auto GetFlag = [&](std::int16_t type) { return Call(mapping, dispid::GetFlag, {type}); };
    EXPECT_TRUE(GetFlag(0) == Variant::FromVBool(automation::VFalse)) << "creation clears the flag";

    Call(mapping, dispid::SetFlagAll, {Variant::Bool(true)});
    EXPECT_TRUE(GetFlag(component::Event_Mapping) == Variant::FromVBool(automation::VTrue));
    EXPECT_EQ(component::g_bMappingFlag, automation::VTrue);

    Call(mapping, dispid::SetSystemName, {systemName});
    // A flag set earlier is lost when Show loads the window, so a host that wants it set must do
    // so after the load.
    Call(mapping, dispid::Show);
    EXPECT_TRUE(GetFlag(0) == Variant::FromVBool(automation::VFalse)) << "the load clears the flag";

    Call(mapping, dispid::SetFlag, {std::int16_t(0), Variant::Bool(true)});
    EXPECT_EQ(component::g_bMappingFlag, automation::VTrue);
    // Type 0 works on the global. Type 1 is ignored on writing, and reading it gives false
    // although the global is true at this point.
    Call(mapping, dispid::SetFlag, {std::int16_t(1), Variant::Bool(false)});
    EXPECT_EQ(component::g_bMappingFlag, automation::VTrue) << "another flag type changes nothing";
    EXPECT_TRUE(GetFlag(1) == Variant::FromVBool(automation::VFalse)) << "another flag type reads false";
    EXPECT_TRUE(GetFlag(-1) == Variant::FromVBool(automation::VFalse));
    EXPECT_FALSE(WindowOf(mapping)->chkIdentify->isChecked()) << "the host's flag calls leave the check box alone";

    auto& typed = dynamic_cast<Mapping&>(*mapping);
    typed.SetFlag(0, 1); // a nonzero Boolean is stored as true, -1
    EXPECT_EQ(typed.GetFlag(0), automation::VTrue);
    typed.SetFlagAll(automation::VFalse);
    EXPECT_EQ(typed.GetFlag(0), automation::VFalse);

    // Set again just before the exit, so that the false read afterwards comes from the unload.
    typed.SetFlagAll(automation::VTrue);
    ClickExit(WindowOf(mapping));
    EXPECT_EQ(typed.GetFlag(0), automation::VFalse) << "the unload clears the flag";
}

TEST_F(MappingHost, SettersOnlyStoreAndTheUnloadDropsTheTrackingLayer) {
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    window::frmMapping* win = WindowOf(mapping);
    Ref<Object> layer = automation::MakeRef<Object>();
    Call(mapping, dispid::SetMap, {layer});
    Call(mapping, dispid::SetProjCSType, {std::int32_t(4326)});
    Call(mapping, dispid::SetSystemName, {systemName});
    EXPECT_FALSE(win->IsLoaded());
    EXPECT_FALSE(QFileInfo::exists(systemFolder + QStringLiteral("/MappingDatabase")));
    EXPECT_EQ(win->m_objTrackingLayer, layer);
    // One reference is the test's and one the window's. The Variants that carried the argument are
    // gone by the end of the call.
    EXPECT_EQ(layer->RefCount(), 2);
    EXPECT_EQ(win->m_lProjCSType, 4326);
    EXPECT_EQ(win->m_strSystemName, systemName);

    Call(mapping, dispid::Show);
    ClickExit(win);
    EXPECT_EQ(layer->RefCount(), 1) << "the unload released the tracking layer";
    EXPECT_EQ(win->m_strSystemName, systemName) << "the window keeps its settings across an unload";
    EXPECT_EQ(win->m_lProjCSType, 4326);
}

namespace {
// Just enough of a map controller for SetMapController to accept: coordinates and distances pass
// unchanged and the object results are empty. The test looks only at its identity and reference
// count.
struct FakeController : companions::IMapController {
    std::int16_t ConvertCoordinates(double x, double y, double& xOut, double& yOut) override {
        xOut = x;
        yOut = y;
        return 0;
    }
    double ConvertDistance(double twips) override { return twips; }
    Ref<Object> ClickToMapPoint(float, float) override { return {}; }
    Variant HighlightShape(const Ref<Object>&, std::int16_t) override { return {}; }
};
} // namespace

TEST_F(MappingHost, SetMapControllerKeepsOneCountedReference) {
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    Ref<FakeController> first = automation::MakeRef<FakeController>();
    Ref<FakeController> second = automation::MakeRef<FakeController>();
    Call(mapping, dispid::SetMapController, {first});
    EXPECT_EQ(component::g_objMapController.get(), first.get());
    // The global holds the second reference; replacing it below must release first, or the count
    // would stay at 2.
    EXPECT_EQ(first->RefCount(), 2);
    Call(mapping, dispid::SetMapController, {second});
    EXPECT_EQ(first->RefCount(), 1) << "the earlier controller is released";
    EXPECT_EQ(component::g_objMapController.get(), second.get());
    mapping.reset();
    EXPECT_EQ(component::g_objMapController.get(), second.get()) << "nothing clears it, not even the object's release";
    component::g_objMapController.reset(); // this process's other tests start without one
}

TEST_F(MappingHost, LateBoundErrorsCarryTheirNumbers) {
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    EXPECT_EQ(mapping->IdOfName(QStringLiteral("show")), dispid::Show);
    EXPECT_EQ(mapping->IdOfName(QStringLiteral("DISPATTRIBUTES")), dispid::DispAttributes);
    struct Row { const char* what; std::function<void()> call; int error; };
    // Each row pairs a call with the one error number it must raise. X is a 16-bit integer with
    // 32767 as its largest value, so 40000 overflows.
    const Row rows[] = {
        {"unknown dispatch id", [&] { Call(mapping, 0x60030003); }, automation::err::MemberNotSupported},
        {"the event is not a member", [&] { mapping->IdOfName(QStringLiteral("CloseMe")); }, automation::err::MemberNotSupported},
        {"property put on a method", [&] { automation::PutProperty(mapping, dispid::SetFlagAll, Variant::Bool(true)); },
         automation::err::MemberNotSupported},
        {"too many arguments", [&] { Call(mapping, dispid::Show, {std::int16_t(1), std::int16_t(2), std::int16_t(3)}); },
         automation::err::WrongArgumentCount},
        {"required argument omitted", [&] { Call(mapping, dispid::DispAttributes); }, automation::err::ArgumentNotOptional},
        {"text that is no number", [&] { Call(mapping, dispid::Show, {QStringLiteral("left")}); }, automation::err::TypeMismatch},
        {"X beyond 16 bits", [&] { Call(mapping, dispid::Show, {std::int32_t(40000)}); }, automation::err::Overflow},
        {"Null as the system name", [&] { Call(mapping, dispid::SetSystemName, {Variant::Null()}); }, automation::err::TypeMismatch},
        {"a number as the tracking layer", [&] { Call(mapping, dispid::SetMap, {std::int16_t(1)}); }, automation::err::TypeMismatch},
        {"an object that is no map controller",
         [&] { Call(mapping, dispid::SetMapController, {automation::MakeRef<Object>()}); }, automation::err::TypeMismatch},
        {"an event interface it does not have",
         [&] { auto c = dynamic_cast<automation::IConnectable&>(*mapping).Advise(QUuid::createUuid(), automation::MakeRef<CloseMeSink>()); },
         automation::err::MemberNotSupported},
    };
    for (const Row& r : rows) {
        try {
            r.call();
            ADD_FAILURE() << r.what << ": no error";
        } catch (const automation::AutomationError& e) {
            EXPECT_EQ(e.number(), r.error) << r.what << ": " << e.what();
        }
    }
    // Three of the rows call Show with bad arguments; this check shows that they are refused
    // before the window is touched.
    EXPECT_FALSE(WindowOf(mapping)->IsLoaded()) << "no failed Show loaded the window";
}

TEST_F(MappingHost, DispAttributesWithoutPointsAnswersFalse) {
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    Call(mapping, dispid::SetSystemName, {systemName});
    Call(mapping, dispid::Show);
    // The comparison also demands a Boolean: Variant equality keeps types apart, so Empty or an
    // integer 0 would fail.
    EXPECT_TRUE(Call(mapping, dispid::DispAttributes, {1000.0f, 2000.0f}) == Variant::FromVBool(automation::VFalse));
    ClickExit(WindowOf(mapping));
}

TEST_F(MappingHost, CloseShowCloseRaisesCloseMeTwiceAndReloads) {
    Ref<Object> mapping = CreateMapping(Creation::Dlopen);
    Ref<CloseMeSink> sink = automation::MakeRef<CloseMeSink>();
    Connection events = ConnectEvents(mapping, sink);
    Call(mapping, dispid::SetSystemName, {systemName});
    // The form behind win survives the unloads in this test and is loaded again by the next Show,
    // so win stays usable, while Dialog() is read again after the load.
    window::frmMapping* win = WindowOf(mapping);

    Call(mapping, dispid::Show);
    ClickExit(win);
    EXPECT_EQ(sink->closeMe, 1);
    Call(mapping, dispid::Show, {std::int16_t(1500), std::int16_t(1500)});
    ASSERT_TRUE(win->IsLoaded()) << "Show after the close loads the window again";
    EXPECT_EQ(forms::PixelsToTwipsX(win->Dialog()->pos().x()), 1500);
    EXPECT_EQ(sink->closeMe, 1);
    // This is another way in than the Exit button, but it must end in the same unload and a single
    // CloseMe.
    win->Dialog()->close(); // the close box
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sink->closeMe, 2);

    // Disconnect also gives up the reference to the sink, which the count of 1 at the end
    // confirms.
    events.Disconnect();
    Call(mapping, dispid::Show);
    ClickExit(win);
    EXPECT_EQ(sink->closeMe, 2) << "a disconnected sink hears nothing";
    EXPECT_EQ(sink->RefCount(), 1);
}

TEST_F(MappingHost, TheHostMayReleaseTheObjectInsideCloseMe) {
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    Ref<CloseMeSink> sink = automation::MakeRef<CloseMeSink>();
    Connection events = ConnectEvents(mapping, sink);
    // This drops the test's only reference while the object is still raising CloseMe, so the
    // object is destroyed with its own call on the stack.
    sink->onCloseMe = [&] { mapping.reset(); };
    Call(mapping, dispid::SetSystemName, {systemName});
    Call(mapping, dispid::Show);
    // A QPointer turns null when the dialog is deleted, so it can be tested afterwards; a raw
    // pointer could not.
    QPointer<QDialog> dialog = ShownDialog();
    ASSERT_TRUE(dialog);
    // Taken now because mapping is empty after the click. From then on win may point to a freed
    // window and serves only as a key for IsKeptLoaded.
    window::frmMapping* win = WindowOf(mapping);

    ClickExit(win); // the object dies inside the relay; the unload and the relay finish unharmed
    EXPECT_EQ(sink->closeMe, 1);
    EXPECT_FALSE(mapping);
    EXPECT_FALSE(dialog) << "the dialog is gone";
    EXPECT_FALSE(forms::IsKeptLoaded(win)) << "nothing keeps the window any more";
}

TEST_F(MappingHost, ReleasingTheObjectWhileShownLeavesTheWindowOpen) {
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    Ref<CloseMeSink> sink = automation::MakeRef<CloseMeSink>();
    Connection events = ConnectEvents(mapping, sink);
    Call(mapping, dispid::SetSystemName, {systemName});
    Call(mapping, dispid::Show);
    const window::frmMapping* win = WindowOf(mapping);

    mapping.reset();
    QPointer<QDialog> dialog = ShownDialog();
    ASSERT_TRUE(dialog) << "the window stays open";
    EXPECT_TRUE(forms::IsKeptLoaded(win));
    // The Connection in events is still alive here, so it was the object's destruction that let
    // the sink go. That Connection then outlives its source and must cope with it.
    EXPECT_EQ(sink->RefCount(), 1) << "the object's release dropped the sink";

    auto* exit = dialog->findChild<QPushButton*>(QStringLiteral("cmdExit"));
    ASSERT_TRUE(exit);
    exit->click(); // the user closes it later
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sink->closeMe, 0) << "the closing reaches no host";
    EXPECT_FALSE(dialog);
    EXPECT_FALSE(forms::IsKeptLoaded(win)) << "the window was freed (the sanitizer build checks for leaks)";
}

TEST_F(MappingHost, ASystemNameGivenWhileLoadedTakesEffectAtTheNextLoad) {
    // The second folder lies beside the first and not in it, so TearDown does not remove it and
    // the test does so itself at the end.
    const QString otherName = systemName + QStringLiteral("-b");
    const QString otherFolder = systemFolder + QStringLiteral("-b");
    ASSERT_TRUE(QDir().mkdir(otherFolder));
    Ref<Object> mapping = CreateMapping(Creation::ProgId);
    window::frmMapping* win = WindowOf(mapping);
    Call(mapping, dispid::SetSystemName, {systemName});
    Call(mapping, dispid::Show);
    // The window is loaded, so this only stores the name: the path in use stays the first one, and
    // nothing is created in the second folder until the window loads again.
    Call(mapping, dispid::SetSystemName, {otherName});
    EXPECT_EQ(win->m_strDatabasePath, DatabasePath());
    EXPECT_FALSE(QFileInfo::exists(otherFolder + QStringLiteral("/MappingDatabase")));
    ClickExit(win);
    Call(mapping, dispid::Show);
    EXPECT_TRUE(QFileInfo::exists(otherFolder + QStringLiteral("/MappingDatabase/Mapping.mdb")));
    ClickExit(win);
    QDir(otherFolder).removeRecursively();
}
