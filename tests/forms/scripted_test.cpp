// The scripted windowing services: answers in order, a transcript, and a
// failure for every prompt the script did not expect or that never came.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "platform/automation/error.h"
#include "platform/automation/yield.h"
#include "platform/forms/scripted.h"

using namespace zz;
using forms::Prompt;
using forms::PromptKind;
using forms::ScriptedUi;
namespace mb = forms::mb;

namespace {

// Records failures instead of failing, so that a test can look at them.
struct Failures {
    std::vector<QString> messages;
    ScriptedUi::FailureHook Hook() {
        return [this](const QString& m) { messages.push_back(m); };
    }
};

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

TEST(ScriptedUi, AnswersInOrderAndKeepsATranscript) {
    Failures failures;
    {
        ScriptedUi ui(failures.Hook());
        ui.ExpectMsgBox(" Do you really want to delete it ?", mb::YesNo, "Question", mb::Yes)
            .ExpectInputBox("The column 'T.C'" + kCrLf + " please change", "Column Header Error !", "column3", "Temp")
            .ExpectOpenFile("/data/wells.csv")
            .ExpectMsgBox("Done ", mb::Information, "Information");

        EXPECT_EQ(ui.MsgBox(" Do you really want to delete it ?", mb::YesNo, "Question"), mb::Yes);
        EXPECT_EQ(ui.InputBox("The column 'T.C'" + kCrLf + " please change", "Column Header Error !", "column3"),
                  QStringLiteral("Temp"));
        // Made by the Qt services before the swap: ShowOpen asks the services
        // current when it runs.
        auto dlg = forms::QtUi().CreateOpenFileDialog();
        dlg->CancelError = true;
        dlg->Filter = QStringLiteral("CSV (*.csv)|*.csv");
        {
            forms::ScopedUi scope(ui);
            dlg->ShowOpen();
        }
        EXPECT_EQ(dlg->FileName, QStringLiteral("/data/wells.csv"));
        EXPECT_EQ(ui.MsgBox("Done ", mb::Information, "Information"), mb::Ok);

        const auto& t = ui.Transcript();
        ASSERT_EQ(t.size(), 4u);
        EXPECT_EQ(t[0].kind, PromptKind::MsgBox);
        EXPECT_EQ(t[0].style, mb::YesNo);
        EXPECT_EQ(t[0].title, QStringLiteral("Question"));
        EXPECT_EQ(t[1].kind, PromptKind::InputBox);
        EXPECT_EQ(t[1].defaultText, QStringLiteral("column3"));
        EXPECT_EQ(t[2].kind, PromptKind::OpenFile);
        EXPECT_EQ(t[2].text, QStringLiteral("CSV (*.csv)|*.csv"));
        EXPECT_EQ(t[3].text, QStringLiteral("Done "));
    }
    EXPECT_TRUE(failures.messages.empty()) << failures.messages.front().toStdString();
}

// Each row: what the script expects, what comes, and how the failure reads.
TEST(ScriptedUi, FailsOnAPromptItDidNotExpect) {
    struct Row {
        const char* name;
        std::function<void(ScriptedUi&)> script;
        std::function<void(ScriptedUi&)> run;
        QString mentions; // a piece the failure message must hold
        QString mentions2;
    };
    int answer = 0;
    const std::vector<Row> rows = {
        {"nothing expected",
         [](ScriptedUi&) {},
         [&](ScriptedUi& ui) { answer = ui.MsgBox(" Do you really want to delete it ?", mb::YesNo, "Question"); },
         QStringLiteral("Unexpected message box \" Do you really want to delete it ?\", style 4, title \"Question\""),
         QStringLiteral("no more prompts")},
        {"a blank too many",
         [](ScriptedUi& ui) { ui.ExpectMsgBox("Information", mb::Information, "Information", mb::Ok); },
         [&](ScriptedUi& ui) { answer = ui.MsgBox("Information ", mb::Information, "Information"); },
         QStringLiteral("\"Information \""), QStringLiteral("expected message box \"Information\"")},
        {"another style",
         [](ScriptedUi& ui) { ui.ExpectMsgBox("Level?", mb::Critical, "Information", mb::Ok); },
         [&](ScriptedUi& ui) { answer = ui.MsgBox("Level?", mb::Information, "Information"); },
         QStringLiteral("style 64"), QStringLiteral("style 16")},
        {"another default text",
         [](ScriptedUi& ui) { ui.ExpectInputBox("p", "t", "Dataset0", "x"); },
         [&](ScriptedUi& ui) { answer = ui.InputBox("p", "t", "column1").size(); },
         QStringLiteral("default \"column1\""), QStringLiteral("default \"Dataset0\"")},
        {"another kind",
         [](ScriptedUi& ui) { ui.ExpectOpenFile("/a.csv"); },
         [&](ScriptedUi& ui) { answer = ui.MsgBox("q", mb::YesNo, "Question"); },
         QStringLiteral("Unexpected message box \"q\""), QStringLiteral("expected open-file dialog")},
        {"line ends shown",
         [](ScriptedUi& ui) { ui.ExpectInputBox("a b", "t", "d", "x"); },
         [&](ScriptedUi& ui) { answer = ui.InputBox("a\r\nb", "t", "d").size(); },
         QStringLiteral("\"a\\r\\nb\""), QStringLiteral("\"a b\"")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Failures failures;
        {
            ScriptedUi ui(failures.Hook());
            row.script(ui);
            row.run(ui);
            EXPECT_EQ(ui.Transcript().size(), 1u);
        }
        ASSERT_EQ(failures.messages.size(), 1u);
        EXPECT_TRUE(failures.messages[0].contains(row.mentions)) << failures.messages[0].toStdString();
        EXPECT_TRUE(failures.messages[0].contains(row.mentions2)) << failures.messages[0].toStdString();
    }
}

TEST(ScriptedUi, UnexpectedPromptsAnswerAsACancel) {
    Failures failures;
    ScriptedUi ui(failures.Hook());
    EXPECT_EQ(ui.MsgBox("q", mb::YesNo, "Question"), mb::No);
    EXPECT_EQ(ui.MsgBox("i", mb::Information, "Information"), mb::Ok);
    EXPECT_EQ(ui.InputBox("p", "t", "d"), QString());
    ui.ExpectInputBox("p", "t", "d", "answer");
    EXPECT_EQ(ui.MsgBox("q", mb::YesNo, "Question"), mb::No) << "a box of another kind gets no script answer";
    ui.ExpectMsgBox("q", mb::YesNo, "Question", mb::Yes);
    EXPECT_EQ(ui.MsgBox("q ", mb::YesNo, "Question"), mb::Yes) << "same kind: the script's answer";
    EXPECT_EQ(failures.messages.size(), 5u);
}

TEST(ScriptedUi, FailsForEveryExpectedPromptThatNeverCame) {
    Failures failures;
    {
        ScriptedUi ui(failures.Hook());
        ui.ExpectMsgBox("Successfully import data source ! /a.csv", mb::Information, "Information")
            .ExpectOpenFile("/b.csv");
        ui.VerifyAllConsumed();
        ASSERT_EQ(failures.messages.size(), 2u);
        EXPECT_TRUE(failures.messages[0].contains(
            QStringLiteral("Expected message box \"Successfully import data source ! /a.csv\"")));
        EXPECT_TRUE(failures.messages[1].contains(QStringLiteral("never came")));
        ui.ExpectInputBox("p", "t", "d", "x"); // left for the destructor
    }
    ASSERT_EQ(failures.messages.size(), 3u);
    EXPECT_TRUE(failures.messages[2].contains(QStringLiteral("Expected input box \"p\"")));
}

TEST(ScriptedUi, OpenFileCancel) {
    Failures failures;
    ScriptedUi ui(failures.Hook());
    forms::ScopedUi scope(ui);
    auto dlg = ui.CreateOpenFileDialog();
    dlg->FileName = QStringLiteral("/old.csv");

    ui.ExpectOpenFile(QString());
    dlg->CancelError = true;
    int error = 0;
    try {
        dlg->ShowOpen();
    } catch (const automation::AutomationError& e) {
        error = e.number();
    }
    EXPECT_EQ(error, automation::err::DialogCancelled);
    EXPECT_TRUE(dlg->FileName.isEmpty());

    ui.ExpectOpenFile(QString());
    dlg->CancelError = false;
    EXPECT_NO_THROW(dlg->ShowOpen());
    EXPECT_TRUE(dlg->FileName.isEmpty());
    EXPECT_TRUE(failures.messages.empty());
}

TEST(ScriptedUi, ExpectMsgBoxThenRunsTheActionForItsAnswer) {
    Failures failures;
    ScriptedUi ui(failures.Hook());
    int ran = 0;
    ui.ExpectMsgBoxThen("q", mb::YesNo, "Question", [&] {
        ++ran;
        return mb::No;
    });
    EXPECT_EQ(ui.MsgBox("q", mb::YesNo, "Question"), mb::No);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(failures.messages.empty());
}

namespace {
class Receiver : public QObject {
public:
    bool got = false;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) got = true;
        return QObject::event(e);
    }
};
} // namespace

// The scripted yield runs OnDoEvents once per call, after the yield hooks,
// and still delivers Qt's own events (for real companion windows in tests).
TEST(ScriptedUi, DoEventsRunsTheStepAfterTheHooksAndDeliversQtEvents) {
    Failures failures;
    ScriptedUi ui(failures.Hook());
    std::vector<QString> order;
    const auto hook = automation::AddBeforeDeliveryHook([&] { order.push_back(QStringLiteral("hook")); });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    ui.OnDoEvents = [&] {
        order.push_back(QStringLiteral("step"));
        ui.OnDoEvents = nullptr; // a step may clear itself while it runs
    };
    Receiver r;
    QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
    ui.DoEvents();
    EXPECT_TRUE(r.got);
    EXPECT_EQ(order, (std::vector<QString>{"hook", "step"})) << "hooks run once per yield";

    order.clear();
    ui.DoEvents(); // no step, nothing posted
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(ui.DoEventsCount(), 2);
    automation::RemoveBeforeDeliveryHook(hook);
}
