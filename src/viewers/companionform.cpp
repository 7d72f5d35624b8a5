#include "viewers/companionform.h"

#include <QCloseEvent>

#include "platform/forms/forms.h"

namespace zz::viewers {

CompanionForm::CompanionForm(std::function<void()> onClose) : m_onClose(std::move(onClose)) {
    setWindowFlag(Qt::Window);
}

void CompanionForm::ShowAt(std::int16_t left, std::int16_t top) {
    if (left != 0 || top != 0) forms::PlaceInTwips(this, left, top);
    show();
    raise();
    activateWindow();
}

void CompanionForm::closeEvent(QCloseEvent* event) {
    event->accept();
    auto onClose = m_onClose; // the owner may go, and Dispose clear m_onClose, while it runs
    if (!onClose) return;
    ++m_inCallback;
    onClose();
    --m_inCallback;
}

void CompanionForm::Dispose() {
    m_onClose = nullptr;
    hide();
    if (m_inCallback > 0)
        deleteLater(); // inside our own close handler: QWidget::close still uses us
    else
        delete this;
}

} // namespace zz::viewers
