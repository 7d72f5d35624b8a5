#pragma once
// Scripted windowing services for tests: every prompt must be expected, in
// order; the answer comes from the script. Every prompt is recorded in a
// transcript. An unexpected prompt, or an expected one that never came, fails
// the current test (through the failure hook, GoogleTest's ADD_FAILURE in tests).
//
// A prompt is matched against the next expectation: kind, text, title and
// style (message box) or default text (input box) must be equal code unit by
// code unit; an open-file dialog matches on its kind only. A prompt that does
// not match still consumes the expectation; it answers with the script's
// answer when the kinds agree, otherwise as a cancel would (No for a Yes/No
// box, OK, the empty text, a cancelled dialog).
//
// Yield: DoEvents counts the call, runs OnDoEvents (when set) and then lets
// pending Qt events run (QCoreApplication::processEvents), so real companion
// windows keep working in tests. As with the Qt services, the yield hooks run
// once, before the first thing delivered: before OnDoEvents when it is set,
// otherwise before the first Qt event, and not at all when nothing came.
// Every prompt, like a modal Qt dialog, runs the yield hooks first.
#include <deque>
#include <functional>
#include <vector>

#include "platform/forms/forms.h"

namespace zz::forms {

enum class PromptKind { MsgBox, InputBox, OpenFile };

struct Prompt {
    PromptKind kind;
    QString text;   // prompt text; for OpenFile the filter
    QString title;
    int style = 0;  // MsgBox style; unused otherwise
    QString defaultText; // InputBox default
};

class ScriptedUi : public UiServices {
public:
    using FailureHook = std::function<void(const QString& message)>;
    explicit ScriptedUi(FailureHook onFailure);
    // Reports expectations that never came, and uninstalls itself when it is
    // still the current services. The failure hook must not throw.
    ~ScriptedUi() override;

    // Expectations, answered in order. Empty text/title in an expectation still must match exactly.
    ScriptedUi& ExpectMsgBox(const QString& text, int style, const QString& title, int answer = mb::Ok);
    ScriptedUi& ExpectInputBox(const QString& prompt, const QString& title, const QString& defaultText,
                               const QString& answer);
    // The next open-file dialog: a path to choose, or cancel when `path` is empty.
    ScriptedUi& ExpectOpenFile(const QString& path);
    // Runs `action` instead of answering at once, e.g. to click during a modal prompt; returns the answer.
    ScriptedUi& ExpectMsgBoxThen(const QString& text, int style, const QString& title, std::function<int()> action);

    void VerifyAllConsumed(); // fails for each expectation that did not come, then clears them
    const std::vector<Prompt>& Transcript() const { return m_transcript; }

    // DoEvents hook: runs once per yield (tests use it to click, stop or unload during an import).
    std::function<void()> OnDoEvents;
    int DoEventsCount() const { return m_doEvents; }
    double twipsPerPixel = 15.0;

    int MsgBox(const QString& prompt, int style, const QString& title) override;
    QString InputBox(const QString& prompt, const QString& title, const QString& defaultText) override;
    Ref<CommonDialog> CreateOpenFileDialog() override;
    int MousePointer() const override { return m_pointer; }
    void SetMousePointer(int code) override { m_pointer = code; }
    double TwipsPerPixelX() const override { return twipsPerPixel; }
    double TwipsPerPixelY() const override { return twipsPerPixel; }
    void DoEvents() override;
    // Answers from ExpectOpenFile; a cancel with CancelError raises 32755.
    void ShowOpenDialog(CommonDialog& dialog) override;

    // Used by the scripted dialog: the next path, or `cancelled`.
    QString NextOpenFile(const QString& filter, bool& cancelled);

private:
    struct Expectation {
        Prompt prompt;
        int answer = 0;
        QString textAnswer;
        std::function<int()> action;
    };
    Expectation Take(const Prompt& got);
    QString NextOpenFile(const Prompt& got, bool& cancelled);
    FailureHook m_fail;
    std::deque<Expectation> m_expected;
    std::vector<Prompt> m_transcript;
    int m_pointer = 0;
    int m_doEvents = 0;
};

// Installs a ScriptedUi for the scope of a test and restores the previous services.
class ScopedUi {
public:
    explicit ScopedUi(UiServices& ui) : m_previous(SetUi(&ui)) {}
    ~ScopedUi() { SetUi(m_previous); }

private:
    UiServices* m_previous;
};

} // namespace zz::forms
