// The Qt windowing services, driven offscreen: each modal dialog is found
// through a timer once it is up, checked, and answered with a click.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "platform/automation/error.h"
#include "platform/automation/yield.h"
#include "platform/forms/forms.h"

using namespace zz;
namespace mb = forms::mb;

namespace {

// Runs `answer` on the modal dialog of type T once it is shown. A dialog that
// the answer leaves open is rejected after a while, so a failing test ends.
template <class T>
void WhenModal(std::function<void(T*)> answer, int tries = 0) {
    // The timer fires inside the loop the dialog runs, so WhenModal must be called before the
    // blocking call that opens the dialog. The first look comes after 0 ms and up to 300 more
    // follow 10 ms apart, which gives the dialog about 3 seconds to appear.
    QTimer::singleShot(tries == 0 ? 0 : 10, [answer = std::move(answer), tries]() mutable {
        // qobject_cast gives null both when no modal widget is up and when it is of another type,
        // so either case counts as not there yet and is tried again.
        T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) {
            if (tries < 300) WhenModal<T>(std::move(answer), tries + 1);
            else ADD_FAILURE() << "no modal dialog came";
            return;
        }
        QPointer<T> guard(dlg); // the answer may destroy the dialog
        answer(dlg);
        // Started after the answer has returned. If the dialog was destroyed the QPointer is null
        // by then, and if it was closed it is no longer visible, so in both cases the timer does
        // nothing.
        QTimer::singleShot(3000, [guard] {
            if (guard && guard->isVisible()) {
                ADD_FAILURE() << "the dialog was left open";
                guard->reject();
            }
        });
    });
}

// Turns a thrown AutomationError into its number so that a test can compare it; 0 means that f
// returned normally. Exceptions of other types pass through to the test.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const automation::AutomationError& e) {
        return e.number();
    }
    return 0;
}

} // namespace

TEST(QtUi, MessageBoxShowsTheExactTextTitleIconAndButtons) {
    // text, style and title go into MsgBox; icon and buttons are what the box must then show;
    // click is the button to press and result the value MsgBox must return for it.
    struct Row {
        const char* name;
        QString text;
        int style;
        QString title;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton click;
        int result;
    };
    // An icon style on its own still expects an Ok button, and mb::YesNo on its own expects no
    // icon.
    const std::vector<Row> rows = {
        {"notice", " The maximum datasource is 5 ! Please delete some old one and then add new datasource !",
         mb::Information, "Information", QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, mb::Ok},
        {"stop icon", "Level?", mb::Critical, "Information", QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok,
         mb::Ok},
        {"question, Yes", " The datasource has already existed, Do you want to overwrite it ?", mb::YesNo, "Question",
         QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, mb::Yes},
        {"question, No", " Do you really want to delete it ?", mb::YesNo, "Question", QMessageBox::NoIcon,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No, mb::No},
        {"markup and line ends stay text", "<b>a</b>\r\n b ", mb::OkOnly, "", QMessageBox::NoIcon, QMessageBox::Ok,
         QMessageBox::Ok, mb::Ok},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), row.title);
            EXPECT_EQ(box->text(), row.text);
            // text() gives back the same string whether or not it is rendered as markup, so the
            // format has to be checked separately for the "<b>a</b>" row to prove anything.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->icon(), row.icon);
            EXPECT_EQ(box->standardButtons(), row.buttons);
            // button() gives null if the box lacks that button. Nothing is clicked then, and the
            // timeout in WhenModal rejects the box so that MsgBox can return.
            if (QAbstractButton* b = box->button(row.click)) b->click();
        });
        // Blocks in the box's own event loop, where the timer armed above runs the checks and the
        // click.
        EXPECT_EQ(forms::QtUi().MsgBox(row.text, row.style, row.title), row.result);
    }
}

TEST(QtUi, MessageBoxEscapeAnswersNoToAQuestion) {
    // reject() closes the box without a click on either button, so the No expected here does not
    // come from a pressed button.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->reject(); });
    EXPECT_EQ(forms::QtUi().MsgBox("q", mb::YesNo, "Question"), mb::No);
}

TEST(QtUi, InputBoxShowsPromptTitleAndDefaultAndGivesTheEmptyTextWhenCancelled) {
    const QString prompt = QStringLiteral("   The dataset 'site-A' includes abnormal chars such as blank,' - ' ' . ' etc. "
                                          "\r\n please change the dataset name : ");
    WhenModal<QInputDialog>([&](QInputDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Dataset Name Error !"));
        EXPECT_EQ(dlg->labelText(), prompt);
        const QLabel* label = dlg->findChild<QLabel*>();
        // A failing ASSERT returns from this lambda, not from the test. The dialog then stays open
        // until WhenModal rejects it, and the comparison with "site A" fails as well.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(dlg->textValue(), QStringLiteral("Dataset0"));
        dlg->findChild<QLineEdit*>()->setText(QStringLiteral("site A"));
        dlg->accept();
    });
    EXPECT_EQ(forms::QtUi().InputBox(prompt, "Dataset Name Error !", "Dataset0"), QStringLiteral("site A"));

    WhenModal<QInputDialog>([](QInputDialog* dlg) { dlg->reject(); });
    // QString compares null and empty as equal, so this accepts either form of the empty text.
    EXPECT_EQ(forms::QtUi().InputBox("p", "t", "Dataset0"), QString());
}

// A handler that runs in a dialog's loop may destroy the window the dialog
// belongs to, and the dialog with it: the call then ends as a cancel would.
TEST(QtUi, ADialogDestroyedWithItsWindowEndsAsACancel) {
    struct Row {
        const char* name;
        // Holds the expectation too, because a cancel looks different for each dialog: mb::No, an
        // empty text or an error number.
        std::function<void()> show;
    };
    const std::vector<Row> rows = {
        {"message box", [] { EXPECT_EQ(forms::QtUi().MsgBox("q", mb::YesNo, "Question"), mb::No); }},
        {"input box", [] { EXPECT_EQ(forms::QtUi().InputBox("p", "t", "d"), QString()); }},
        {"open-file dialog",
         [] {
             auto dlg = forms::QtUi().CreateOpenFileDialog();
             // Without this a cancelled ShowOpen returns normally and ErrorOf would give 0, which
             // would not show that the call ended as a cancel.
             dlg->CancelError = true;
             EXPECT_EQ(ErrorOf([&] { dlg->ShowOpen(); }), automation::err::DialogCancelled);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A plain pointer, because the answer below deletes the window while the dialog is still
        // running.
        auto* window = new QWidget;
        window->show();
        QApplication::setActiveWindow(window);
        // Lets a pending activation take effect before it is checked. The dialog is expected to
        // take the active window as its parent, so the row means nothing without one.
        QCoreApplication::processEvents();
        if (QApplication::activeWindow() != window) {
            delete window;
            GTEST_SKIP() << "the platform does not activate windows";
        }
        QPointer<QWidget> watch(window);
        // Deleting the window deletes its child dialog from within that dialog's own loop.
        // WhenModal keeps its QPointer for this case and does not touch dlg afterwards.
        WhenModal<QDialog>([window](QDialog* dlg) {
            EXPECT_EQ(dlg->parentWidget(), window);
            delete window;
        });
        row.show();
        // Shows that the answer really ran and the window went away during the call, not that the
        // dialog ended for some other reason.
        EXPECT_TRUE(watch.isNull());
    }
}

TEST(QtUi, NameFiltersFromTheClassicFilter) {
    // The classic form alternates descriptions and pattern lists, split by '|'. "Text| *.txt ;
    // ;*.csv " expects "Text (*.txt *.csv)": patterns are split at ';', trimmed, and empty ones
    // dropped. "*.*" becomes "*", an empty description is replaced by its patterns, and a
    // description without patterns gives no entry.
    const std::vector<std::pair<QString, QStringList>> rows = {
        {"Comma delimited files (*.csv)|*.csv|All files (*.*)|*.*",
         {"Comma delimited files (*.csv) (*.csv)", "All files (*.*) (*)"}},
        {"Text|*.txt;*.csv", {"Text (*.txt *.csv)"}},
        {"Text| *.txt ; ;*.csv ", {"Text (*.txt *.csv)"}},
        {"|*.csv", {"*.csv (*.csv)"}},
        {"Lonely description", {}},
        {"CSV|*.csv|Dangling", {"CSV (*.csv)"}},
        {"Nothing|", {}},
        {"", {}},
    };
    for (const auto& [classic, qt] : rows) EXPECT_EQ(forms::QtNameFilters(classic), qt) << classic.toStdString();
}

TEST(QtUi, OpenFileDialogShowsTheDescriptionsAndReturnsThePath) {
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("wells.csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An empty file is enough, as the test looks at its path and not at its content.
    f.close();

    auto dlg = forms::QtUi().CreateOpenFileDialog();
    dlg->CancelError = true;
    dlg->Filter = QStringLiteral("Comma delimited files (*.csv)|*.csv|All files (*.*)|*.*");
    WhenModal<QFileDialog>([&](QFileDialog* fd) {
        // The combo box is looked up by the object name it has in Qt's own dialog; a native dialog
        // would offer no such widget to inspect.
        EXPECT_TRUE(fd->testOption(QFileDialog::DontUseNativeDialog));
        const QComboBox* types = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        ASSERT_EQ(types->count(), 2);
        // The name filter behind this entry is "Comma delimited files (*.csv) (*.csv)". The list
        // must show it without the last group, so the description appears just as the caller wrote
        // it.
        EXPECT_EQ(types->itemText(0), QStringLiteral("Comma delimited files (*.csv)"));
        EXPECT_EQ(types->itemText(1), QStringLiteral("All files (*.*)"));
        fd->setDirectory(dir.path());
        fd->selectFile(csv);
        // accept() is virtual, so the call through the base class still runs the file dialog's own
        // version.
        static_cast<QDialog*>(fd)->accept(); // QFileDialog::accept is protected
    });
    dlg->ShowOpen();
    EXPECT_EQ(dlg->FileName, csv);

    WhenModal<QFileDialog>([](QFileDialog* fd) { fd->reject(); });
    EXPECT_EQ(ErrorOf([&] { dlg->ShowOpen(); }), automation::err::DialogCancelled);
    // FileName still held the path from the first ShowOpen, so this shows that a cancel clears the
    // earlier choice.
    EXPECT_TRUE(dlg->FileName.isEmpty());

    dlg->CancelError = false;
    WhenModal<QFileDialog>([](QFileDialog* fd) { fd->reject(); });
    EXPECT_EQ(ErrorOf([&] { dlg->ShowOpen(); }), 0);
}

// The host keeps the last folder between runs: the dialog starts there, and
// a chosen file's folder is handed back; a cancel hands back nothing.
TEST(QtUi, OpenFileDialogStartsInTheRememberedFolderAndHandsBackTheChosenFilesFolder) {
    // Two separate folders, so that the starting folder and the one handed back cannot be mistaken
    // for each other.
    QTemporaryDir last, other;
    const QString csv = other.filePath(QStringLiteral("wells.csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QStringList saved;
    // The two functions refer to locals of this test, so the previous memory is kept here and put
    // back at the end, before those locals go.
    const forms::FolderMemory previous = forms::SetOpenFileFolderMemory(
        {[&] { return last.path(); }, [&](const QString& folder) { saved << folder; }});

    auto dlg = forms::QtUi().CreateOpenFileDialog();
    WhenModal<QFileDialog>([&](QFileDialog* fd) {
        // Both sides go through QDir, so the comparison is between paths in the same form.
        EXPECT_EQ(fd->directory().absolutePath(), QDir(last.path()).absolutePath());
        fd->setDirectory(other.path());
        fd->selectFile(csv);
        static_cast<QDialog*>(fd)->accept();
    });
    dlg->ShowOpen();
    EXPECT_EQ(dlg->FileName, csv);
    EXPECT_EQ(saved, QStringList{QDir(other.path()).absolutePath()});

    dlg->FileName.clear();
    WhenModal<QFileDialog>([](QFileDialog* fd) { fd->reject(); });
    // Called without ErrorOf: CancelError is not set in this test, and its default has to let a
    // cancel return normally.
    dlg->ShowOpen();
    // The one entry is from the first ShowOpen; the cancel added none.
    EXPECT_EQ(saved.size(), 1);
    forms::SetOpenFileFolderMemory(previous);
}

TEST(QtUi, HourglassIsTheWaitCursorAndReadsBack) {
    auto& ui = forms::QtUi();
    // An override cursor left over from elsewhere would make the null checks below meaningless, so
    // the test stops here if there is one.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ui.SetMousePointer(forms::pointer::Hourglass);
    // Qt keeps override cursors on a stack. If both calls pushed one, the single Default below
    // would uncover a second wait cursor instead of clearing it.
    ui.SetMousePointer(forms::pointer::Hourglass); // twice still takes one 0 to undo
    EXPECT_EQ(ui.MousePointer(), forms::pointer::Hourglass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.SetMousePointer(forms::pointer::Default);
    EXPECT_EQ(ui.MousePointer(), forms::pointer::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Going back to Default with no override in place must be harmless too.
    ui.SetMousePointer(forms::pointer::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // A refused value raises error 380 and leaves the pointer as it was, which the next line
    // checks.
    EXPECT_EQ(ErrorOf([&] { ui.SetMousePointer(7); }), 380);
    EXPECT_EQ(ui.MousePointer(), forms::pointer::Default);
}

TEST(QtUi, TwipsFollowTheScreensLogicalResolution) {
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
    // An inch has 1440 twips. At 96 dots per inch that makes 15 twips per pixel, so 4905 twips are
    // 327 pixels and 10 pixels are 150 twips.
    EXPECT_DOUBLE_EQ(forms::QtUi().TwipsPerPixelX(), 1440.0 / dpi);
    // The expected values below use QtUi's factors, so the current Ui() has to be that same
    // object.
    ASSERT_EQ(&forms::Ui(), &forms::QtUi());
    const double tpp = forms::QtUi().TwipsPerPixelX();
    EXPECT_EQ(forms::TwipsToPixelsX(4905), qRound(4905 / tpp));
    EXPECT_DOUBLE_EQ(forms::PixelsToTwipsX(10), 10 * tpp);

    QWidget w;
    // At 96 dots per inch this means position (100, 200) and size 327 by 251. Horizontal and
    // vertical values are converted with their own factors, since the two resolutions may differ.
    forms::PlaceInTwips(&w, 1500, 3000, 4905, 3765);
    EXPECT_EQ(w.pos(), QPoint(qRound(1500 / tpp), qRound(3000 / forms::QtUi().TwipsPerPixelY())));
    EXPECT_EQ(w.size(), QSize(qRound(4905 / tpp), qRound(3765 / forms::QtUi().TwipsPerPixelY())));
    const QSize before = w.size();
    forms::PlaceInTwips(&w, 0, 0); // position only
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_EQ(w.size(), before);
}

namespace {
// Counts the User events it receives and can run a handler for them. The count goes up before the
// handler runs, so whatever the handler triggers already sees the current event as counted.
class Receiver : public QObject {
public:
    std::function<void()> onUser;
    int got = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++got;
        if (onUser) onUser();
        return true;
    }
};
} // namespace

// The yield runs the hooks just before the first event it delivers, once,
// and not at all when there is nothing to deliver. A nested yield is a yield
// of its own.
TEST(QtUi, DoEventsRunsTheHooksBeforeTheFirstDeliveredEventOnly) {
    Receiver r;
    std::vector<int> seenWhenHookRan;
    // Records how many events r had received when the hook ran, so the list shows both how often
    // the hook ran and at what point.
    const auto hook = automation::AddBeforeDeliveryHook([&] { seenWhenHookRan.push_back(r.got); });
    // Empties the queue of events left by earlier tests, which would otherwise count as something
    // to deliver. Hook runs caused by this are cleared away next.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    seenWhenHookRan.clear();

    forms::QtUi().DoEvents();
    EXPECT_TRUE(seenWhenHookRan.empty()) << "an empty yield runs no hook";

    // postEvent takes ownership of the event, so the test does not delete it.
    QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
    forms::QtUi().DoEvents();
    EXPECT_EQ(r.got, 2);
    EXPECT_EQ(seenWhenHookRan, std::vector<int>{0}) << "once, before the first event";

    seenWhenHookRan.clear();
    Receiver inner;
    r.onUser = [&] {
        r.onUser = nullptr;
        QCoreApplication::postEvent(&inner, new QEvent(QEvent::User));
        forms::QtUi().DoEvents(); // a handler that yields again
    };
    // r.got is 2 when the outer yield's hook runs. The first event raises it to 3, and its handler
    // yields again, so the nested yield's hook records 3. That gives {2, 3}, and both of r's
    // events end up delivered.
    QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
    forms::QtUi().DoEvents();
    EXPECT_EQ(inner.got, 1);
    EXPECT_EQ(r.got, 4);
    EXPECT_EQ(seenWhenHookRan, (std::vector<int>{2, 3})) << "outer yield once, nested yield once";

    seenWhenHookRan.clear();
    forms::QtUi().DoEvents();
    EXPECT_TRUE(seenWhenHookRan.empty()) << "the filter is gone after the yields";
    // The hook refers to locals of this test, so it has to be removed before they go out of scope.
    automation::RemoveBeforeDeliveryHook(hook);
}

// A yield delivers every posted event, but asks the event dispatcher for
// timers and window-system input at most every 0.5 ms: a timer that falls due
// just after a poll waits for the first yield 0.5 ms after that poll, and no
// longer. Timed with a busy wait; a try that the machine interrupts for too
// long is repeated, since the check needs the yields close together.
TEST(QtUi, DoEventsPollsForTimersAndInputAtMostEveryHalfMillisecond) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    // Spins instead of sleeping, because a sleep can overshoot by more than the few hundred
    // microseconds that matter here.
    const auto spinUntil = [](Clock::time_point t) {
        while (Clock::now() < t) {}
    };
    Receiver posted;
    bool sawTheGap = false;
    for (int attempt = 0; attempt < 50 && !sawTheGap; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the last poll is long ago
        int fired = 0;
        QTimer timer;
        timer.setSingleShot(true);
        // Qt's default coarse timers may fire somewhat early or late; the steps below need the 1
        // ms to be kept closely.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
        // Read before the timer starts, so the timer is due no earlier than 1000 microseconds
        // after this. The yields are planned at about 700, before it is due, at 1050, after it is
        // due but some 350 after the poll, and at least 520 after the poll.
        const Clock::time_point started = Clock::now();
        timer.start(1);
        spinUntil(started + microseconds(700));
        forms::QtUi().DoEvents(); // polls: the timer is not due yet
        // Read after the yield returns, so the poll itself was slightly earlier. The limits of 450
        // and 520 microseconds leave room on both sides of the 500.
        const Clock::time_point polled = Clock::now();
        if (fired) continue;      // the machine stalled past the timer's time
        spinUntil(started + microseconds(1050)); // now it is due
        QCoreApplication::postEvent(&posted, new QEvent(QEvent::User));
        // The receiver is shared by all tries, so its count is compared with the value before this
        // yield and not with zero.
        const int before = posted.got;
        forms::QtUi().DoEvents();
        // Measured after the yield, so if it holds, the yield ran entirely within the interval. If
        // not, the yield may rightly have polled, and the check for no firing is left out for this
        // try.
        const bool withinTheInterval = Clock::now() - polled < microseconds(450);
        EXPECT_EQ(posted.got, before + 1) << "a posted event runs at every yield";
        if (withinTheInterval) {
            EXPECT_EQ(fired, 0) << "no poll within 0.5 ms of the last";
            sawTheGap = true;
        }
        spinUntil(polled + microseconds(520));
        forms::QtUi().DoEvents();
        // Holds for a slow try as well: if the second yield already polled, the single-shot timer
        // has fired once and does not fire again.
        EXPECT_EQ(fired, 1) << "the first yield 0.5 ms after the last poll polls";
    }
    EXPECT_TRUE(sawTheGap) << "no try ran its yields within 0.5 ms of each other";
}

namespace {
// Reports its own destruction through a flag owned by the test, which has to outlive the object.
// Its destructor calls back into the set of loaded windows while ReleaseLoaded is still running.
class Form : public automation::Object {
public:
    explicit Form(bool* destroyed) : m_destroyed(destroyed) {}
    ~Form() override {
        *m_destroyed = true;
        // A window's destructor may look at the set again.
        EXPECT_FALSE(forms::IsKeptLoaded(this));
        forms::ReleaseLoaded(this);
    }

private:
    bool* m_destroyed;
};
} // namespace

TEST(LoadedWindows, StayAliveUntilReleased) {
    bool destroyed = false;
    // A plain pointer, since a counted reference held by the test would itself keep the form alive
    // and hide what the set does.
    const automation::Object* raw = nullptr;
    {
        auto form = automation::MakeRef<Form>(&destroyed);
        raw = form.get();
        forms::KeepLoaded(form);
        // If this added a second entry or reference, the single release below would not destroy
        // the form.
        forms::KeepLoaded(form); // twice is still one entry
    }
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(forms::IsKeptLoaded(raw));
    forms::ReleaseLoaded(raw);
    EXPECT_TRUE(destroyed);
    // The form no longer exists, so raw serves here as a mere address to look up.
    forms::ReleaseLoaded(raw); // a second release does nothing
}
