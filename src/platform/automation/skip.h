#pragma once
// The skip-on-error convention: a procedure runs each statement through one
// SkipOnError; an AutomationError thrown by the statement is logged to the
// debug category "zz.skip" (never shown to the user) and the next statement
// runs. Any other std::exception (a failed allocation) is skipped the same
// way and logged as a warning. This is the only place in the code base that
// swallows errors, with RunAtEntry below, the boundary between the event
// loop and our code.
#include <exception>
#include <optional>

#include <QLoggingCategory>
#include <QString>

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
        } catch (const std::exception& e) {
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
        } catch (const std::exception& e) {
            Note(e);
            return true;
        }
    }
    int Failures() const noexcept { return m_failures; }
    int LastNumber() const noexcept { return m_lastNumber; }

private:
    void Note(const AutomationError& e);
    void Note(const std::exception& e);
    const char* m_procedure;
    int m_failures = 0;
    int m_lastNumber = 0;
};

// What a failure other than an AutomationError is, in plain words: "there is
// not enough memory" for std::bad_alloc, the exception's own text otherwise.
QString EscapedFailureText(const std::exception* e);

// Writes "<entry> failed: <text>" to standard error; returns text.
QString ReportEscaped(const char* entry, const QString& text);

// The one boundary for every entry from the event loop into our code (an
// event handler, a slot, a timer, a yield's callback): runs f and lets
// nothing escape. An AutomationError that f let through is skipped as
// SkipOnError does (the procedure's own convention); anything else (a
// std::exception such as std::bad_alloc, or another type) is written to
// standard error naming `entry`, and its text is returned so that the caller
// can report it as the handler's failure. nullopt when f completed or failed
// with an AutomationError. Counters that f raises must be restored by a
// scoped guard of the caller, which unwinding runs before this returns.
template <class F>
std::optional<QString> RunAtEntry(const char* entry, F&& f) noexcept {
    try {
        try {
            f();
            return std::nullopt;
        } catch (const AutomationError& e) {
            SkipOnError{entry}([&] { throw e; });
            return std::nullopt;
        } catch (const std::exception& e) {
            return ReportEscaped(entry, EscapedFailureText(&e));
        } catch (...) {
            return ReportEscaped(entry, EscapedFailureText(nullptr));
        }
    } catch (...) { // the report itself failed (no memory left for its text)
        return QString();
    }
}

} // namespace zz::automation
