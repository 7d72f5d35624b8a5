// The progress window: what the import relies on (shown at a position in
// twips, StopProcess from the Stop button and the close box, FinishProcess at
// 101 even when its handler drops the last reference) and the repaint rule.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "platform/automation/registry.h"
#include "platform/forms/scripted.h"
#include "progress/progresswindow.h"
#include "progress/register.h"

namespace {

using zz::automation::Connection;
using zz::automation::Ref;
using zz::automation::VBool;
using zz::companions::IProgressWindow;
using zz::progress::ProgressForm;
using zz::progress::ProgressWindow;

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

QProgressBar* Bar(ProgressForm* f) { return f->findChild<QProgressBar*>(QStringLiteral("barProgress")); }
QString PercentText(ProgressForm* f) { return f->findChild<QLabel*>(QStringLiteral("lblPercent"))->text(); }

void DeleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class ProgressTest : public ::testing::Test {
protected:
    zz::forms::ScriptedUi ui{[](const QString& m) { ADD_FAILURE() << m.toStdString(); }};
    zz::forms::ScopedUi scope{ui};
};

TEST_F(ProgressTest, ShowProgressPlacesTheWindowInTwipsAndStartsAtZero) {
    ui.twipsPerPixel = 15;
    Ref<ProgressWindow> p(new ProgressWindow);
    EXPECT_EQ(p->ShowProgress(2000, 2000), zz::automation::VTrue);
    ASSERT_TRUE(p->Form()->isVisible());
    EXPECT_EQ(p->Form()->pos(), QPoint(133, 133)); // 2000 twips at 15 twips per pixel
    EXPECT_EQ(Bar(p->Form())->value(), 0);
    EXPECT_EQ(PercentText(p->Form()), QStringLiteral("0%"));
}

TEST_F(ProgressTest, ValuesAreClampedAndOnly101Ends) {
    struct Case { std::int16_t value; int shown; std::int16_t result; };
    const Case cases[] = {
        {0, 0, 0}, {57, 57, 57}, {100, 100, 100}, {-1, 0, 0}, {-32768, 0, 0}, {102, 100, 100}, {32767, 100, 100},
    };
    Ref<ProgressWindow> p(new ProgressWindow);
    int finishes = 0;
    Connection c = p->FinishProcess.Connect([&](VBool) { ++finishes; });
    p->ShowProgress(0, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        EXPECT_EQ(p->SetProgress(k.value), k.result);
        EXPECT_EQ(Bar(p->Form())->value(), k.shown);
        EXPECT_EQ(PercentText(p->Form()), QStringLiteral("%1%").arg(k.shown));
    }
    EXPECT_EQ(finishes, 0);
    EXPECT_TRUE(p->Form()->isVisible());
}

TEST_F(ProgressTest, RepaintsOnlyWhenThePercentageChanges) {
    Ref<ProgressWindow> p(new ProgressWindow);
    p->ShowProgress(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p->Form()));
    QTest::qWait(50);
    PaintCounter counter;
    Bar(p->Form())->installEventFilter(&counter); // the bar and its percentage
    p->Form()->findChild<QLabel*>(QStringLiteral("lblPercent"))->installEventFilter(&counter);
    const auto paintedAgain = [&](int before) { return QTest::qWaitFor([&] { return counter.paints > before; }, 2000); };

    p->SetProgress(5);
    ASSERT_TRUE(paintedAgain(0));
    QTest::qWait(100); // both have painted 5
    const int afterFirst = counter.paints;
    for (int i = 0; i < 200; ++i) { // what an import of many short lines sends
        p->SetProgress(5);
        QCoreApplication::processEvents();
    }
    QTest::qWait(100);
    EXPECT_EQ(counter.paints, afterFirst);
    p->SetProgress(6);
    EXPECT_TRUE(paintedAgain(afterFirst));
}

TEST_F(ProgressTest, Value101RaisesFinishOnceAndHides) {
    Ref<ProgressWindow> p(new ProgressWindow);
    std::vector<VBool> got;
    Connection c = p->FinishProcess.Connect([&](VBool b) { got.push_back(b); });
    p->ShowProgress(2000, 2000);
    p->SetProgress(40);
    EXPECT_EQ(p->SetProgress(101), 101);
    EXPECT_EQ(got, std::vector<VBool>{zz::automation::VTrue});
    EXPECT_FALSE(p->Form()->isVisible());
    EXPECT_EQ(Bar(p->Form())->value(), 100);
    p->SetProgress(101);
    p->SetProgress(50); // after the end nothing changes until the next ShowProgress
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(Bar(p->Form())->value(), 100);

    p->ShowProgress(2000, 2000); // reused for the next import: a new run
    EXPECT_EQ(Bar(p->Form())->value(), 0);
    p->SetProgress(101);
    EXPECT_EQ(got.size(), 2u);
}

// The import's FinishProcess handler releases the window's last reference
// from inside the event; the window must not touch itself afterwards.
TEST_F(ProgressTest, FinishHandlerMayReleaseTheLastReference) {
    Ref<IProgressWindow> holder(new ProgressWindow);
    QPointer<ProgressForm> form = static_cast<ProgressWindow*>(holder.get())->Form();
    bool finished = false;
    Connection c = holder->FinishProcess.Connect([&](VBool) {
        finished = true;
        holder.reset();
    });
    holder->ShowProgress(2000, 2000);
    IProgressWindow* raw = holder.get();
    raw->SetProgress(101);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(holder);
    EXPECT_TRUE(form.isNull()); // destroyed with the last reference
}

TEST_F(ProgressTest, StopButtonEscAndCloseBoxRaiseStopProcess) {
    const std::pair<const char*, std::function<void(ProgressForm*)>> ways[] = {
        {"Stop button", [](ProgressForm* f) { QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("cmdStop")), Qt::LeftButton); }},
        {"close box", [](ProgressForm* f) { f->close(); }},
        // Esc where the focus is (the Stop button), and on the window itself.
        {"Esc", [](ProgressForm* f) { QTest::keyClick(f->findChild<QPushButton*>(QStringLiteral("cmdStop")), Qt::Key_Escape); }},
        {"Esc on the window", [](ProgressForm* f) { QTest::keyClick(f, Qt::Key_Escape); }},
    };
    for (const auto& [name, ask] : ways) {
        SCOPED_TRACE(name);
        Ref<ProgressWindow> p(new ProgressWindow);
        int stops = 0;
        Connection c = p->StopProcess.Connect([&] { ++stops; });
        p->ShowProgress(0, 0);
        ask(p->Form());
        ask(p->Form());
        EXPECT_EQ(stops, 2);
        EXPECT_TRUE(p->Form()->isVisible()); // stays until the import reports its end
        p->SetProgress(101);
        EXPECT_FALSE(p->Form()->isVisible());
    }
}

TEST_F(ProgressTest, CloseBoxAfterTheEndClosesWithoutStop) {
    Ref<ProgressWindow> p(new ProgressWindow);
    int stops = 0;
    Connection c = p->StopProcess.Connect([&] { ++stops; });
    p->ShowProgress(0, 0);
    p->SetProgress(101);
    p->Form()->show();
    EXPECT_TRUE(p->Form()->close());
    EXPECT_EQ(stops, 0);
}

TEST_F(ProgressTest, StopHandlerMayReleaseTheLastReference) {
    Ref<IProgressWindow> holder(new ProgressWindow);
    QPointer<ProgressForm> form = static_cast<ProgressWindow*>(holder.get())->Form();
    Connection c = holder->StopProcess.Connect([&] { holder.reset(); });
    holder->ShowProgress(0, 0);
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("cmdStop")), Qt::LeftButton);
    EXPECT_FALSE(holder);
    DeleteDeferred();
    EXPECT_TRUE(form.isNull());
}

// The window names the file it reads and counts the lines read; the time
// left shows once the run is a second old and 1% done, and a new run starts
// without the last one's detail.
TEST_F(ProgressTest, NamesTheFileAndCountsTheLinesRead) {
    Ref<ProgressWindow> p(new ProgressWindow);
    p->ShowProgress(2000, 2000);
    auto* file = p->Form()->findChild<QLabel*>(QStringLiteral("lblFile"));
    auto* lines = p->Form()->findChild<QLabel*>(QStringLiteral("lblLines"));
    ASSERT_TRUE(file && lines);
    EXPECT_TRUE(file->isHidden());
    p->SetProgressDetail(QStringLiteral("/data/wells/meuse.csv"), 1);
    EXPECT_EQ(file->text(), QStringLiteral("Reading meuse.csv"));
    EXPECT_EQ(file->toolTip(), QStringLiteral("/data/wells/meuse.csv"));
    EXPECT_EQ(lines->text(), QStringLiteral("1 lines read"));
    p->SetProgressDetail(QStringLiteral("/data/wells/meuse.csv"), 40);
    p->SetProgress(20);
    EXPECT_EQ(lines->text(), QStringLiteral("40 lines read")); // too early to tell the time left
    QTest::qWait(1100);
    p->SetProgressDetail(QStringLiteral("/data/wells/meuse.csv"), 80);
    p->SetProgress(25);
    EXPECT_TRUE(lines->text().startsWith(QStringLiteral("80 lines read, about 0:0"))) << lines->text().toStdString();
    EXPECT_TRUE(lines->text().endsWith(QStringLiteral(" left")));
    p->SetProgress(101);
    p->ShowProgress(2000, 2000);
    EXPECT_TRUE(file->isHidden());
    EXPECT_TRUE(lines->isHidden());
}

// The window is placed at its size when shown: the file's name and the
// lines read that come later must not make it taller or wider (it would grow
// over what its place kept clear, such as the host's tool bar).
TEST_F(ProgressTest, KeepsItsSizeWhenTheDetailComes) {
    Ref<ProgressWindow> p(new ProgressWindow);
    p->ShowProgress(2000, 2000);
    QWidget* form = p->Form();
    QCoreApplication::processEvents();
    const QSize shown = form->size();
    p->SetProgressDetail(QStringLiteral("/data/a folder with a long name/stations of the whole state.csv"), 1234567);
    p->SetProgress(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), shown);
    EXPECT_EQ(form->sizeHint(), shown);
}

TEST(ProgressLibrary, CreatesTheWindowByProgIdAndClsid) {
    for (const QString& key : {zz::companions::kProgressWindowProgId, QStringLiteral("vorozudaze.progresswindow"),
                               zz::progress::kProgressWindowClsid}) {
        SCOPED_TRACE(key.toStdString());
        zz::automation::Object* raw = VoRozudaze_CreateObject(key.toUtf8().constData());
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->RefCount(), 1);
        EXPECT_NE(dynamic_cast<IProgressWindow*>(raw), nullptr);
        raw->Release();
    }
    EXPECT_EQ(VoRozudaze_CreateObject("VoRozudaze.NoSuchClass"), nullptr);
    zz::progress::RegisterClasses();
    EXPECT_TRUE(zz::automation::CreateObject<IProgressWindow>(zz::companions::kProgressWindowProgId));
}

} // namespace
