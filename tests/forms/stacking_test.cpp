// The host's main window that the tool's and companions' windows stay above,
// and the free place for a new window (offscreen: frames are the client areas;
// tests/e2e/stacking_x11.sh checks the stacking on a real X display).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QDockWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include "platform/forms/forms.h"

using namespace zz;

namespace {

// A host like the map host: title, menu and tool bars above its central widget.
struct Host {
    QMainWindow window;
    Host() {
        window.menuBar()->addMenu(QStringLiteral("&File"));
        window.addToolBar(QStringLiteral("Map"))->addAction(QStringLiteral("Zoom"));
        window.setCentralWidget(new QWidget);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        window.setGeometry(area.left() + 20, area.top() + 20, area.width() * 3 / 4, area.height() * 3 / 4);
        window.show();
        forms::SetHostMainWindow(&window);
    }
    ~Host() { forms::SetHostMainWindow(nullptr); }
    QRect Bars() const {
        const int top = window.centralWidget()->mapToGlobal(QPoint(0, 0)).y();
        return QRect(QPoint(window.frameGeometry().left(), window.frameGeometry().top()),
                     QPoint(window.frameGeometry().right(), top - 1));
    }
};

} // namespace

// Transient for the host, each window keeps its own lifetime: neither is a
// QWidget parent of the other, and either may go first.
TEST(Stacking, OurWindowsAreTransientForTheHostAndKeepTheirOwnLifetime) {
    QWidget before;
    forms::KeepAboveHost(&before); // no host named yet: nothing changes
    EXPECT_EQ(before.windowType(), Qt::Window);

    auto host = std::make_unique<Host>();
    QPointer<QWidget> plain = new QWidget; // a viewer, the legend, the progress window
    auto* tool = new QWidget(nullptr, Qt::Tool);
    forms::KeepAboveHost(plain);
    forms::KeepAboveHost(tool);
    forms::KeepAboveHost(&host->window); // the host itself stays as it is
    ASSERT_TRUE(plain->windowHandle() && tool->windowHandle());
    EXPECT_EQ(plain->windowHandle()->transientParent(), host->window.windowHandle());
    EXPECT_EQ(tool->windowHandle()->transientParent(), host->window.windowHandle());
    // The window manager keeps only dialog-like windows above their transient parent.
    EXPECT_EQ(plain->windowType(), Qt::Dialog);
    EXPECT_EQ(tool->windowType(), Qt::Tool);
    EXPECT_EQ(plain->windowModality(), Qt::NonModal);
    EXPECT_EQ(host->window.windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(plain->parentWidget(), nullptr);
    plain->show();

    host.reset(); // the host goes first: our windows stay, their link ends
    EXPECT_EQ(forms::HostMainWindow(), nullptr);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(plain->windowHandle()->transientParent(), nullptr);
    delete plain.data();
    delete tool;
}

// A message box with no active window to sit on goes above the host.
TEST(Stacking, APromptWithNoActiveWindowIsParentedToTheHost) {
    Host host;
    QApplication::setActiveWindow(nullptr);
    QPointer<QWidget> seenParent;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seenParent = box->parentWidget();
                box->done(0);
            }
    });
    forms::QtUi().MsgBox(QStringLiteral("text"), forms::mb::OkOnly, QStringLiteral("Information"));
    EXPECT_EQ(seenParent.data(), &host.window);
}

// Placement: where asked when that is free; else the nearest place that
// covers neither the host's bars nor another of our windows; only the bars
// for the tool itself; only title bars when nothing else is free.
TEST(Stacking, PlaceFreeKeepsTheHostsBarsAndOurWindowsFree) {
    Host host;
    const QRect area = host.window.screen()->availableGeometry();
    QWidget tool(nullptr, Qt::Tool);
    tool.resize(327, 251);

    const QPoint overBars = host.Bars().topLeft() + QPoint(30, 10);
    forms::PlaceFree(&tool, overBars, false); // over the host's title, menu and tool bars
    EXPECT_FALSE(tool.frameGeometry().intersects(host.Bars()));
    EXPECT_GT(tool.y(), host.Bars().bottom());
    EXPECT_EQ(tool.x(), overBars.x()) << "moved down, not across";
    tool.show();

    QWidget legend;
    legend.resize(200, 180);
    forms::PlaceFree(&legend, overBars); // over the bars and the tool
    EXPECT_FALSE(legend.frameGeometry().intersects(host.Bars()));
    EXPECT_FALSE(legend.frameGeometry().intersects(tool.frameGeometry()));
    EXPECT_TRUE(area.contains(legend.frameGeometry()));

    const QPoint free = area.bottomRight() - QPoint(250, 250);
    forms::PlaceFree(&legend, free); // free: where asked
    EXPECT_EQ(legend.pos(), free);
    forms::PlaceFree(&legend, QPoint(area.right() + 500, area.bottom() + 500)); // off the screen: kept on it
    EXPECT_TRUE(area.contains(legend.frameGeometry()));

    // A window as large as the screen cannot miss the others: it only keeps their title bars free.
    QWidget big;
    big.resize(area.width(), area.height() - 200);
    forms::PlaceFree(&big, area.topLeft());
    EXPECT_FALSE(big.frameGeometry().intersects(host.Bars()));
    EXPECT_TRUE(area.contains(big.frameGeometry()));
}

// A companion's default place leaves the host's status bar free too, when it
// fits; a place the host asks for (the tool's Move) may cover it.
TEST(Stacking, PlaceFreeKeepsTheHostsStatusBarFreeForADefaultPlace) {
    Host host;
    host.window.statusBar()->showMessage(QStringLiteral("Ready"));
    auto* dock = new QDockWidget(QStringLiteral("Layers"), &host.window);
    dock->setWidget(new QWidget);
    host.window.addDockWidget(Qt::LeftDockWidgetArea, dock);
    dock->show();
    QApplication::processEvents();
    const QRect area = host.window.screen()->availableGeometry();
    const QRect frame = host.window.frameGeometry();
    const QRect status(QPoint(frame.left(), host.window.statusBar()->mapToGlobal(QPoint(0, 0)).y()), frame.bottomRight());
    const std::vector<QRect> panels = forms::HostBarsAndPanels(host.window);
    EXPECT_NE(std::find(panels.begin(), panels.end(), status), panels.end());
    EXPECT_NE(std::find(panels.begin(), panels.end(), QRect(dock->mapToGlobal(QPoint(0, 0)), dock->size())), panels.end());

    QWidget legend;
    legend.resize(200, 150);
    const struct {
        QPoint wanted;
        const char* what;
    } rows[] = {
        {QPoint(frame.left() + 40, status.top() - 60), "its bottom over the status bar"},
        {QPoint(frame.left() + 40, status.top()), "on the status bar"},
        {QPoint(frame.right() - 100, frame.bottom() - 20), "over the status bar's end and the host's corner"},
    };
    for (const auto& row : rows) {
        forms::PlaceFree(&legend, row.wanted);
        EXPECT_FALSE(legend.frameGeometry().intersects(status)) << row.what;
        EXPECT_FALSE(legend.frameGeometry().intersects(host.Bars())) << row.what;
        EXPECT_TRUE(area.contains(legend.frameGeometry())) << row.what;
    }
    QWidget tool(nullptr, Qt::Tool);
    tool.resize(200, 150);
    forms::PlaceFree(&tool, rows[0].wanted, false); // asked for: stays
    EXPECT_EQ(tool.pos(), rows[0].wanted);
}

// The tool's default place near the host: beside it on the right, else on the
// left, else the nearest place that covers none of its bars and panels, else
// none (the caller keeps its default).
TEST(Stacking, PlaceBesideHostCoversNoneOfTheHostsBarsAndPanels) {
    const QSize tool(329, 285);
    const QPoint wanted(200, 200);
    // A host framed at `host` with a left dock, bars at the top and a status bar at the bottom.
    const auto panelsOf = [](const QRect& host) {
        return std::vector<QRect>{QRect(host.left(), host.top(), host.width(), 53),
                                  QRect(host.left(), host.top() + 53, 363, host.height() - 80),
                                  QRect(host.left(), host.bottom() - 26, host.width(), 27)};
    };
    const struct {
        QRect area, host;
        std::optional<QPoint> expected; // nullopt: any free place
        bool found;
        const char* what;
    } rows[] = {
        {QRect(0, 0, 1600, 1000), QRect(349, 162, 902, 675), QPoint(1259, 162), true, "room on the right"},
        {QRect(0, 0, 1600, 1000), QRect(600, 162, 902, 675), QPoint(263, 162), true, "room on the left only"},
        {QRect(0, 0, 1600, 1000), QRect(600, 900, 902, 675), QPoint(263, 715), true, "left, kept on the screen"},
        {QRect(0, 0, 1024, 768), QRect(61, 46, 902, 675), std::nullopt, true, "no room beside: over the map"},
        {QRect(0, 0, 1280, 1024), QRect(189, 174, 902, 675), std::nullopt, true, "no room beside, 1280x1024"},
        {QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), std::nullopt, false, "the host fills the screen, map too small"},
    };
    for (const auto& row : rows) {
        std::vector<QRect> panels = panelsOf(row.host);
        if (!row.found) panels.push_back(row.host.adjusted(363, 53, 0, -27)); // a wide panel over the map too
        const auto at = forms::PlaceBesideHost(tool, wanted, row.area, row.host, panels);
        ASSERT_EQ(at.has_value(), row.found) << row.what;
        if (!at) continue;
        if (row.expected) {
            EXPECT_EQ(*at, *row.expected) << row.what;
        }
        const QRect frame(*at, tool);
        EXPECT_TRUE(row.area.contains(frame)) << row.what;
        for (const QRect& r : panels) EXPECT_FALSE(frame.intersects(r)) << row.what;
    }
}

// Remembered places: the host's memory answers per kind; a place whose title
// bar is on no screen now is no place (the caller uses its default), and a
// window gives back where its frame is when it goes.
TEST(Places, AKeptPlaceOffEveryScreenGivesTheDefault) {
    std::map<QString, QPoint> kept;
    forms::PlaceMemory previous = forms::SetPlaceMemory(
        {[&](const QString& kind) -> std::optional<QPoint> {
             const auto it = kept.find(kind);
             return it == kept.end() ? std::nullopt : std::optional<QPoint>(it->second);
         },
         [&](const QString& kind, QPoint at) { kept[kind] = at; }});
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize frame(300, 200);
    EXPECT_FALSE(forms::RememberedPlace(QStringLiteral("Legend"), frame)); // nothing kept yet
    const struct {
        QPoint at;
        bool usable;
    } rows[] = {
        {area.topLeft() + QPoint(40, 30), true},
        {QPoint(area.right() - 60, area.bottom() - 30), true},  // mostly off, its title bar still reachable
        {QPoint(area.right() + 10, area.top() + 10), false},    // right of the screen
        {QPoint(area.left() + 10, area.bottom() + 5), false},   // below it
        {QPoint(area.left() - 100, area.top() + 10), false},    // its title bar's start off the left edge
        {QPoint(area.left() + 10, area.top() - 10), false},     // title bar above the top
    };
    for (const auto& row : rows) {
        kept[QStringLiteral("Legend")] = row.at;
        const auto got = forms::RememberedPlace(QStringLiteral("Legend"), frame);
        EXPECT_EQ(got.has_value(), row.usable) << row.at.x() << "," << row.at.y();
        if (got) {
            EXPECT_EQ(*got, row.at);
        }
    }
    EXPECT_FALSE(forms::RememberedPlace(QStringLiteral("Progress"), frame)); // per kind

    QWidget w;
    forms::KeepPlace(QStringLiteral("Progress"), &w); // never shown: nothing to keep
    EXPECT_EQ(kept.count(QStringLiteral("Progress")), 0u);
    w.move(area.topLeft() + QPoint(70, 60));
    w.show();
    forms::KeepPlace(QStringLiteral("Progress"), &w);
    EXPECT_EQ(kept[QStringLiteral("Progress")], w.frameGeometry().topLeft());
    forms::SetPlaceMemory(std::move(previous));
    EXPECT_FALSE(forms::RememberedPlace(QStringLiteral("Legend"), frame)); // no memory installed
}
