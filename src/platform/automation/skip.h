#pragma once
// The skip-on-error convention: a procedure runs each statement through one
// SkipOnError; an AutomationError thrown by the statement is logged to the
// debug category "zz.skip" (never shown to the user) and the next statement
// runs. This is the only place in the code base that swallows errors.
#include <QLoggingCategory>

#include "platform/automation/error.h"

Q_DECLARE_LOGGING_CATEGORY(lcSkip)

namespace zz::automation {

class SkipOnError {
public:
    explicit SkipOnError(const char* procedure) : m_procedure(procedure) {}

    // Runs f; returns true when it completed, false when it failed and was skipped.
    template <class F>
    bool operator()(F&& f) {
        try {
            f();
            return true;
        } catch (const AutomationError& e) {
            Note(e);
            return false;
        }
    }
    // A guarded test, as in `If test Then step`: the step runs when the test is
    // true, and also when evaluating the test failed (the failing statement is
    // skipped and execution goes on into the guarded step).
    template <class F>
    bool If(F&& test) {
        try {
            return static_cast<bool>(test());
        } catch (const AutomationError& e) {
            Note(e);
            return true;
        }
    }
    int Failures() const noexcept { return m_failures; }
    int LastNumber() const noexcept { return m_lastNumber; }

private:
    void Note(const AutomationError& e);
    const char* m_procedure;
    int m_failures = 0;
    int m_lastNumber = 0;
};

} // namespace zz::automation
