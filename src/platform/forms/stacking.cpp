// Stacking and placement: the host's main window that every window of the
// tool and its companions stays above, and the free place for a new window.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QDockWidget>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/forms/forms.h"

namespace zz::forms {

namespace {

QPointer<QWidget>& Host() {
    static QPointer<QWidget> host;
    return host;
}

constexpr int kGap = 8;          // between a placed window and what it avoids
constexpr int kTitleGuess = 32;  // a title bar's height before the window manager framed the window

// The host's strip that a window must leave free: its frame's top down to the
// top of its central widget (title, menu and tool bars), or down to the end
// of its menu bar when it has no central widget.
QRect HostStrip(const QWidget& host) {
    const QRect frame = host.frameGeometry();
    int bottom = host.geometry().top();
    if (const auto* main = qobject_cast<const QMainWindow*>(&host); main && main->centralWidget())
        bottom = main->centralWidget()->mapToGlobal(QPoint(0, 0)).y();
    else if (const auto* menu = host.findChild<QMenuBar*>(); menu && menu->isVisible())
        bottom = menu->mapToGlobal(QPoint(0, menu->height())).y();
    return QRect(QPoint(frame.left(), frame.top()), QPoint(frame.right(), std::max(frame.top(), bottom)));
}

// The host's strip at the bottom that a companion's default place leaves
// free: the top of its visible status bar down to the frame's bottom.
std::optional<QRect> HostBottomStrip(const QWidget& host) {
    const auto* main = qobject_cast<const QMainWindow*>(&host);
    const QStatusBar* bar = main ? main->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!bar || !bar->isVisible()) return std::nullopt;
    const QRect frame = host.frameGeometry();
    const int top = bar->mapToGlobal(QPoint(0, 0)).y();
    return QRect(QPoint(frame.left(), std::min(top, frame.bottom())), frame.bottomRight());
}

QRect TitleBar(const QWidget& w) {
    const QRect frame = w.frameGeometry();
    const int bottom = std::max(w.geometry().top(), frame.top() + (frame == w.geometry() ? kTitleGuess : 0));
    return QRect(QPoint(frame.left(), frame.top()), QPoint(frame.right(), bottom));
}

bool IsOrdinaryWindow(const QWidget* w) {
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Tool: return true;
    default: return false; // popups, tool tips, splash screens
    }
}

// The frame's size that `w` will have on the screen.
QSize FrameSize(const QWidget& w) {
    const QRect frame = w.frameGeometry();
    if (w.isVisible() && frame != w.geometry()) return frame.size();
    return w.size() + QSize(2, kTitleGuess + 2); // not framed yet: a title bar and thin borders
}

double Distance(QPoint a, QPoint b) { return std::hypot(double(a.x() - b.x()), double(a.y() - b.y())); }

} // namespace

std::optional<QPoint> NearestFree(QPoint wanted, QSize size, const QRect& area, const std::vector<QRect>& obstacles) {
    // Corners worth trying: the wanted one and those that put the frame just
    // beside an obstacle, on each side, in every combination of the two axes.
    std::vector<int> xs{wanted.x()}, ys{wanted.y()};
    for (const QRect& r : obstacles) {
        xs.push_back(r.right() + 1 + kGap);
        xs.push_back(r.left() - kGap - size.width());
        xs.push_back(r.left());
        ys.push_back(r.bottom() + 1 + kGap);
        ys.push_back(r.top() - kGap - size.height());
        ys.push_back(r.top());
    }
    const int maxX = std::max(area.left(), area.right() + 1 - size.width());
    const int maxY = std::max(area.top(), area.bottom() + 1 - size.height());
    std::optional<QPoint> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const int x0 : xs) {
        for (const int y0 : ys) {
            const QPoint p(std::clamp(x0, area.left(), maxX), std::clamp(y0, area.top(), maxY));
            const QRect frame(p, size);
            if (std::any_of(obstacles.begin(), obstacles.end(), [&](const QRect& r) { return r.intersects(frame); }))
                continue;
            if (const double d = Distance(p, wanted); d < bestDistance) {
                bestDistance = d;
                best = p;
            }
        }
    }
    return best;
}

std::vector<QRect> HostBarsAndPanels(const QWidget& host) {
    std::vector<QRect> rects{HostStrip(host)};
    if (const auto bottom = HostBottomStrip(host)) rects.push_back(*bottom);
    for (const QDockWidget* dock : host.findChildren<QDockWidget*>())
        if (dock->isVisible())
            rects.push_back(dock->isWindow() ? dock->frameGeometry() : QRect(dock->mapToGlobal(QPoint(0, 0)), dock->size()));
    return rects;
}

std::optional<QPoint> PlaceBesideHost(QSize size, QPoint wanted, const QRect& area, const QRect& hostFrame,
                                      const std::vector<QRect>& barsAndPanels) {
    const int maxY = std::max(area.top(), area.bottom() + 1 - size.height());
    for (const int x : {hostFrame.right() + 1 + kGap, hostFrame.left() - kGap - size.width()}) {
        const QRect frame(QPoint(x, std::clamp(hostFrame.top(), area.top(), maxY)), size);
        if (area.contains(frame)) return frame.topLeft();
    }
    return NearestFree(wanted, size, area, barsAndPanels);
}

void SetHostMainWindow(QWidget* window) {
    Host() = window ? window->window() : nullptr;
    WorkWindow(); // follows the active window from now on, so the first prompt knows where the user was
}

QWidget* HostMainWindow() { return Host().data(); }

void KeepAboveHost(QWidget* window) {
    QWidget* host = HostMainWindow();
    if (!window || !host || !window->isWindow() || window == host || window->parentWidget()) return;
    // X11 window managers learn the transient parent from WM_TRANSIENT_FOR,
    // which Qt writes only for dialog-like window types: a plain window
    // becomes a dialog-type window (modeless still, its own buttons kept).
    // Changing the type hides the window, so only a window not yet shown
    // as a dialog is changed.
    if (window->windowType() == Qt::Window) {
        const bool shown = window->isVisible();
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
        if (shown) window->show();
    }
    // Both need their QWindow; creating it does not show anything.
    host->winId();
    window->winId();
    if (QWindow* handle = window->windowHandle(); handle && host->windowHandle())
        handle->setTransientParent(host->windowHandle());
}

void PlaceFree(QWidget* window, QPoint wanted, bool avoidOurWindows) {
    if (!window) return;
    const QWidget* host = HostMainWindow();
    std::vector<QRect> whole, titles;
    if (host && host->isVisible() && host != window) {
        whole.push_back(HostStrip(*host));
        titles.push_back(HostStrip(*host));
        // A companion's own default place also leaves the status bar free; a
        // place the host asks for (the tool's Move) may cover it.
        if (const auto bottom = HostBottomStrip(*host); bottom && avoidOurWindows) {
            whole.push_back(*bottom);
            titles.push_back(*bottom);
        }
    }
    if (avoidOurWindows && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (const QWidget* w : QApplication::topLevelWidgets()) {
            if (w == window || w == host || !w->isVisible() || !IsOrdinaryWindow(w)) continue;
            whole.push_back(w->frameGeometry());
            titles.push_back(TitleBar(*w));
        }
    }
    const QScreen* screen = QGuiApplication::screenAt(wanted);
    if (!screen) screen = host ? host->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->move(wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = FrameSize(*window);
    std::optional<QPoint> at = NearestFree(wanted, size, area, whole);
    if (!at) at = NearestFree(wanted, size, area, titles);
    if (!at) at = QPoint(std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())),
                         std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    window->move(*at); // a window's move places its frame
}

void PlaceFreeInTwips(QWidget* window, double left, double top, bool avoidOurWindows) {
    PlaceFree(window, QPoint(TwipsToPixelsX(left), TwipsToPixelsY(top)), avoidOurWindows);
}

void ShowActive(QWidget* window) {
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {

bool IsPrompt(const QWidget* w) { return w->isModal() || w->windowModality() != Qt::NonModal; }

// The last window of ours the user worked in: a prompt does not count, and
// neither does the moment between two windows when none is active.
QPointer<QWidget>& LastWorkWindow() {
    static QPointer<QWidget> window;
    return window;
}

void FollowActiveWindow() {
    static bool following = false;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (following || !app) return;
    following = true;
    const auto follow = [] {
        // A window that shows without taking the focus (a progress window) is no place of work.
        if (QWidget* w = QApplication::activeWindow(); w && !IsPrompt(w) && !w->testAttribute(Qt::WA_ShowWithoutActivating))
            LastWorkWindow() = w;
    };
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, follow);
    follow();
}

} // namespace

QWidget* WorkWindow() {
    FollowActiveWindow();
    QWidget* last = LastWorkWindow().data();
    return last && last->isVisible() ? last : nullptr;
}

FocusReturn::FocusReturn(QWidget* window) {
    FollowActiveWindow();
    if (window) {
        m_window = window;
        return;
    }
    QWidget* w = QApplication::activeWindow();
    m_window = w && !IsPrompt(w) && !w->testAttribute(Qt::WA_ShowWithoutActivating) ? w : WorkWindow();
}

// After the window that goes has gone (the window manager hands the focus
// on when it unmaps), and not over a prompt that came up meanwhile.
void FocusReturn::Restore() const {
    auto* app = QCoreApplication::instance();
    if (!m_window || !app) return;
    QTimer::singleShot(0, app, [w = m_window] {
        if (!w || !w->isVisible() || QApplication::activeWindow() == w || QApplication::activeModalWidget()) return;
        w->raise();
        w->activateWindow();
    });
}

namespace {
PlaceMemory& Places() {
    static PlaceMemory memory;
    return memory;
}
constexpr int kTitleGrip = 24, kGripWidth = 48; // the part of a title bar a user must reach to move the window
} // namespace

PlaceMemory SetPlaceMemory(PlaceMemory memory) { return std::exchange(Places(), std::move(memory)); }

bool OnSomeScreen(QPoint topLeft, QSize frameSize) {
    const QRect grip(topLeft, QSize(std::min(kGripWidth, std::max(1, frameSize.width())), kTitleGrip));
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(grip)) return true;
    return false;
}

std::optional<QPoint> RememberedPlace(const QString& kind, QSize frameSize) {
    if (!Places().load) return std::nullopt;
    const std::optional<QPoint> at = Places().load(kind);
    if (!at || !OnSomeScreen(*at, frameSize)) return std::nullopt;
    return at;
}

void KeepPlace(const QString& kind, const QWidget* window) {
    if (!window || !Places().save || !window->testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
    Places().save(kind, window->frameGeometry().topLeft());
}

} // namespace zz::forms
