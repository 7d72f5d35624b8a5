#include "platform/automation/skip.h"

#include <cstdio>
#include <new>

Q_LOGGING_CATEGORY(lcSkip, "zz.skip")

namespace zz::automation {

namespace {
constexpr int kInternalError = 51; // the classic "Internal error"
}

void SkipOnError::Note(const AutomationError& e) {
    ++m_failures;
    m_lastNumber = e.number();
    qCDebug(lcSkip, "%s: skipped error %d from %s: %s", m_procedure, e.number(),
            qUtf8Printable(e.source()), qUtf8Printable(e.description()));
}

void SkipOnError::Note(const std::exception& e) {
    ++m_failures;
    m_lastNumber = dynamic_cast<const std::bad_alloc*>(&e) ? err::OutOfMemory : kInternalError;
    qCWarning(lcSkip, "%s: skipped a failure: %s", m_procedure, qUtf8Printable(EscapedFailureText(&e)));
}

QString EscapedFailureText(const std::exception* e) {
    if (!e) return QStringLiteral("an unknown failure");
    if (dynamic_cast<const std::bad_alloc*>(e)) return QStringLiteral("there is not enough memory");
    return QString::fromLocal8Bit(e->what());
}

QString ReportEscaped(const char* entry, const QString& text) {
    std::fprintf(stderr, "%s failed: %s\n", entry, text.toLocal8Bit().constData());
    return text;
}

} // namespace zz::automation
