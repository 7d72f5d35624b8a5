#include "viewers/companionform.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>

#include "platform/forms/forms.h"

namespace zz::viewers {

CompanionForm::CompanionForm(QString kind, std::function<void()> onClose)
    : m_kind(std::move(kind)), m_onClose(std::move(onClose)) {
    setWindowFlag(Qt::Window);
}

QString CompanionForm::SizeKey() const {
    if (QCoreApplication::organizationName().isEmpty()) return {};
    return QStringLiteral("viewers/%1/size").arg(m_kind);
}

void CompanionForm::RememberSize() const {
    const QString key = SizeKey();
    if (key.isEmpty() || !isVisible()) return;
    QSettings().setValue(key, size());
}

void CompanionForm::RestoreSize() {
    const QString key = SizeKey();
    if (key.isEmpty()) return;
    const QSize remembered = QSettings().value(key).toSize();
    if (!remembered.isValid()) return;
    QSize s = remembered.expandedTo(minimumSizeHint()).boundedTo(maximumSize());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) s = s.boundedTo(screen->availableGeometry().size());
    resize(s);
}

void CompanionForm::ShowAt(std::int16_t left, std::int16_t top) {
    if (!m_placed) RestoreSize(); // before placing: the place depends on the size
    // The first showing goes where the user left the last viewer of this kind.
    const std::optional<QPoint> remembered =
        m_placed ? std::nullopt : forms::RememberedPlace(m_kind, size() + QSize(2, 34));
    if (remembered) {
        move(*remembered);
    } else if (left != 0 || top != 0) {
        forms::PlaceFreeInTwips(this, left, top);
    } else if (!m_placed) {
        PlaceBesidePointer();
        forms::PlaceFree(this, pos()); // and off the tool's and the other windows' frames
    }
    m_placed = true;
    forms::KeepAboveHost(this);
    if (!isVisible()) m_focusBack = forms::FocusReturn();
    forms::ShowActive(this);
}

// Below and to the right of the pointer, or on the side where the screen has
// room: the pointer is where the user just clicked (the identified point, the
// button that opened the viewer), and the window then hides neither that nor
// the host's menu bar, where a window nobody places would sit.
void CompanionForm::PlaceBesidePointer() {
    const QPoint pointer = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const int gap = 16;
    const QSize frame = size() + QSize(0, 32); // the title bar is not known before the first show
    int x = pointer.x() + gap;
    if (x + frame.width() > area.right()) x = pointer.x() - gap - frame.width();
    int y = pointer.y() + gap;
    if (y + frame.height() > area.bottom()) y = pointer.y() - gap - frame.height();
    move(std::clamp(x, area.left(), std::max(area.left(), area.right() - frame.width())),
         std::clamp(y, area.top(), std::max(area.top(), area.bottom() - frame.height())));
}

void CompanionForm::keyPressEvent(QKeyEvent* event) {
    // Keys the lists and tables leave alone come up to the window.
    const bool ctrlW = event->key() == Qt::Key_W && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    if ((event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) || ctrlW ||
        event->matches(QKeySequence::Close)) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CompanionForm::closeEvent(QCloseEvent* event) {
    event->accept();
    RememberSize();
    if (isVisible()) forms::KeepPlace(m_kind, this);
    m_focusBack.Restore(); // back to the window the viewer was opened from
    auto onClose = m_onClose; // the owner may go, and Dispose clear m_onClose, while it runs
    if (!onClose) return;
    m_inCallback.Run(onClose);
}

void CompanionForm::Dispose() {
    m_onClose = nullptr;
    RememberSize();
    if (isVisible()) forms::KeepPlace(m_kind, this);
    hide();
    forms::DeleteNowOrLater(this, m_inCallback); // inside our own close handler, QWidget::close still uses us
}

} // namespace zz::viewers
