#include "platform/automation/error.h"

namespace zz::automation {

AutomationError::AutomationError(int number, QString description, QString source)
    : m_number(number), m_description(std::move(description)), m_source(std::move(source)) {
    m_what = QStringLiteral("error %1 (%2): %3").arg(m_number).arg(m_source, m_description).toStdString();
}

void Raise(int number, const QString& description, const QString& source) {
    throw AutomationError(number, description, source);
}

} // namespace zz::automation
