#include "platform/forms/scripted.h"

#include "platform/automation/error.h"
#include "platform/automation/yield.h"
#include "platform/forms/internal.h"

namespace zz::forms {

namespace {

// Shows a text with its blanks and line ends visible: "a\r\n b".
QString Quoted(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    s.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString Describe(const Prompt& p) {
    switch (p.kind) {
    case PromptKind::MsgBox:
        return QStringLiteral("message box %1, style %2, title %3").arg(Quoted(p.text)).arg(p.style).arg(Quoted(p.title));
    case PromptKind::InputBox:
        return QStringLiteral("input box %1, title %2, default %3")
            .arg(Quoted(p.text), Quoted(p.title), Quoted(p.defaultText));
    case PromptKind::OpenFile:
        return QStringLiteral("open-file dialog, filter %1").arg(Quoted(p.text));
    }
    return {};
}

bool Matches(const Prompt& want, const Prompt& got) {
    if (want.kind != got.kind) return false;
    switch (got.kind) {
    case PromptKind::MsgBox: return want.text == got.text && want.style == got.style && want.title == got.title;
    case PromptKind::InputBox:
        return want.text == got.text && want.title == got.title && want.defaultText == got.defaultText;
    case PromptKind::OpenFile: return true;
    }
    return false;
}

} // namespace

ScriptedUi::ScriptedUi(FailureHook onFailure) : m_fail(std::move(onFailure)) {}

ScriptedUi::~ScriptedUi() {
    VerifyAllConsumed();
    if (&Ui() == this) SetUi(nullptr);
}

ScriptedUi& ScriptedUi::ExpectMsgBox(const QString& text, int style, const QString& title, int answer) {
    m_expected.push_back({Prompt{PromptKind::MsgBox, text, title, style, {}}, answer, {}, {}});
    return *this;
}

ScriptedUi& ScriptedUi::ExpectMsgBoxThen(const QString& text, int style, const QString& title,
                                         std::function<int()> action) {
    m_expected.push_back({Prompt{PromptKind::MsgBox, text, title, style, {}}, mb::Ok, {}, std::move(action)});
    return *this;
}

ScriptedUi& ScriptedUi::ExpectInputBox(const QString& prompt, const QString& title, const QString& defaultText,
                                       const QString& answer) {
    m_expected.push_back({Prompt{PromptKind::InputBox, prompt, title, 0, defaultText}, 0, answer, {}});
    return *this;
}

ScriptedUi& ScriptedUi::ExpectOpenFile(const QString& path) {
    m_expected.push_back({Prompt{PromptKind::OpenFile, {}, {}, 0, {}}, 0, path, {}});
    return *this;
}

void ScriptedUi::VerifyAllConsumed() {
    std::deque<Expectation> left;
    left.swap(m_expected);
    for (const Expectation& e : left)
        if (m_fail) m_fail(QStringLiteral("Expected %1, but it never came").arg(Describe(e.prompt)));
}

// Records `got`, takes the next expectation and reports a mismatch. The
// returned expectation carries the answer to give (see the header).
ScriptedUi::Expectation ScriptedUi::Take(const Prompt& got) {
    m_transcript.push_back(got);
    automation::RunBeforeDeliveryHooks(); // as before a modal Qt dialog
    Expectation neutral{got, got.kind == PromptKind::MsgBox && (got.style & 0x0F) == mb::YesNo ? mb::No : mb::Ok,
                        {}, {}};
    if (m_expected.empty()) {
        if (m_fail) m_fail(QStringLiteral("Unexpected %1; the script expected no more prompts").arg(Describe(got)));
        return neutral;
    }
    Expectation next = std::move(m_expected.front());
    m_expected.pop_front();
    if (!Matches(next.prompt, got)) {
        if (m_fail)
            m_fail(QStringLiteral("Unexpected %1; the script expected %2").arg(Describe(got), Describe(next.prompt)));
        if (next.prompt.kind != got.kind) return neutral;
    }
    return next;
}

int ScriptedUi::MsgBox(const QString& prompt, int style, const QString& title) {
    Expectation e = Take(Prompt{PromptKind::MsgBox, prompt, title, style, {}});
    return e.action ? e.action() : e.answer;
}

QString ScriptedUi::InputBox(const QString& prompt, const QString& title, const QString& defaultText) {
    return Take(Prompt{PromptKind::InputBox, prompt, title, 0, defaultText}).textAnswer;
}

Ref<CommonDialog> ScriptedUi::CreateOpenFileDialog() { return internal::NewOpenFileDialog(); }

QString ScriptedUi::NextOpenFile(const Prompt& got, bool& cancelled) {
    QString path = Take(got).textAnswer;
    cancelled = path.isEmpty();
    return path;
}

QString ScriptedUi::NextOpenFile(const QString& filter, bool& cancelled) {
    return NextOpenFile(Prompt{PromptKind::OpenFile, filter, {}, 0, {}}, cancelled);
}

void ScriptedUi::ShowOpenDialog(CommonDialog& dialog) {
    bool cancelled = false;
    const QString path = NextOpenFile(Prompt{PromptKind::OpenFile, dialog.Filter, dialog.DialogTitle, 0, {}}, cancelled);
    if (!cancelled) {
        dialog.FileName = path;
        return;
    }
    dialog.FileName.clear();
    if (dialog.CancelError)
        automation::Raise(automation::err::DialogCancelled, QStringLiteral("Cancel was selected."),
                          QStringLiteral("CommonDialog"));
}

void ScriptedUi::DoEvents() {
    ++m_doEvents;
    bool hooksRun = false;
    if (OnDoEvents) {
        automation::RunBeforeDeliveryHooks();
        hooksRun = true;
        const auto step = OnDoEvents; // the step may replace or clear OnDoEvents
        step();
    }
    internal::ProcessPendingEvents(!hooksRun);
}

} // namespace zz::forms
