#include "platform/automation/skip.h"

Q_LOGGING_CATEGORY(lcSkip, "zz.skip")

namespace zz::automation {

void SkipOnError::Note(const AutomationError& e) {
    ++m_failures;
    m_lastNumber = e.number();
    qCDebug(lcSkip, "%s: skipped error %d from %s: %s", m_procedure, e.number(),
            qUtf8Printable(e.source()), qUtf8Printable(e.description()));
}

} // namespace zz::automation
