#include "viewers/companionform.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

#include "platform/forms/forms.h"

namespace zz::viewers {

CompanionForm::CompanionForm(std::function<void()> onClose) : m_onClose(std::move(onClose)) {
    setWindowFlag(Qt::Window);
}

void CompanionForm::ShowAt(std::int16_t left, std::int16_t top) {
    if (left != 0 || top != 0) {
        forms::PlaceInTwips(this, left, top);
    } else if (!m_placed) {
        const QWidget* active = QApplication::activeWindow();
        if (const QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(std::max(area.left(), area.center().x() - width() / 2),
                 std::max(area.top(), area.center().y() - height() / 2));
        }
    }
    m_placed = true;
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
