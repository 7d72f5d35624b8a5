// The legend window offscreen: its colour ramp, the user's edits and their
// events, closing and releasing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolBar>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>

#include <QTemporaryDir>

#include "legend/legendwindow.h"
#include "legend/schemestore.h"
#include "platform/automation/convert.h"
#include "platform/automation/error.h"
#include "platform/forms/forms.h"

using namespace zz;
using automation::Ref;
using automation::TextArray;
using legend::LegendWindow;

namespace {

Ref<LegendWindow> MakeLegend(int n) {
    auto w = automation::MakeRef<LegendWindow>();
    w->SetLevels(static_cast<std::int16_t>(n), static_cast<std::int16_t>(n), 0, -1, 0);
    TextArray ranges = TextArray::Dim2(n - 1, 1);
    for (int r = 0; r < n; ++r) {
        ranges.At(r, 0) = QString::number(r * 10);
        ranges.At(r, 1) = QString::number(r * 10 + 10);
    }
    w->SetRanges(ranges);
    w->SetColorSettings(2, 65280, 16711680, 0, 0, 20);
    return w;
}

QStringList Colors(LegendWindow& w) {
    TextArray a;
    w.GetColors(a);
    QStringList out;
    for (int i = 0; i <= a.UBound(1); ++i) out << a.At(i);
    return out;
}

QString Bound(LegendWindow& w, int row, int column) {
    TextArray a;
    w.GetRanges(a);
    return a.At(row, column);
}

void Type(QWidget* top, const QString& editName, const QString& text) {
    auto* edit = top->findChild<QLineEdit*>(editName);
    ASSERT_NE(edit, nullptr) << editName.toStdString();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

struct Counter {
    int closes = 0;
    QStringList values, colors;
    std::vector<automation::Connection> c;
    explicit Counter(LegendWindow& w) {
        c.push_back(w.CloseWindow.Connect([this] { ++closes; }));
        c.push_back(w.ValueChange.Connect([this](const QString& s) { values << s; }));
        c.push_back(w.ColorChange.Connect([this](const QString& s) { colors << s; }));
    }
};

} // namespace

// From the green and blue the tool passes: first and last exact, and every
// two classes as far apart to the eye as the ramp allows. Neighbours are
// equally far apart in OKLab, and for the tool's 2 to 7 classes no two come
// near the threshold of telling apart (about 0.02). Even steps of hue,
// saturation and value gave seven classes whose first two, #00FF00 and
// #00FF55, are 0.033 apart, and #00FF55 and #00FFAA 0.089.
TEST(LegendWindow, RampFromGreenToBlueIsEvenlyAndClearlyDistinct) {
    const double whole = legend::OkLabDistance(QColor(0, 255, 0), QColor(0, 0, 255));
    for (int n = 2; n <= 7; ++n) {
        SCOPED_TRACE(n);
        auto w = MakeLegend(n);
        const QStringList c = Colors(*w);
        ASSERT_EQ(c.size(), n);
        EXPECT_EQ(c.first(), QStringLiteral("65280"));   // green
        EXPECT_EQ(c.last(), QStringLiteral("16711680")); // blue
        std::vector<QColor> colors;
        for (const QString& t : c) colors.push_back(automation::ColorFromBgr(t.toInt()));
        double nearest = 1e9, smallestStep = 1e9, largestStep = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) nearest = std::min(nearest, legend::OkLabDistance(colors[i], colors[j]));
        for (int i = 0; i + 1 < n; ++i) {
            const double step = legend::OkLabDistance(colors[i], colors[i + 1]);
            smallestStep = std::min(smallestStep, step);
            largestStep = std::max(largestStep, step);
        }
        EXPECT_GE(nearest, 0.9 * whole / (n - 1)) << "two classes closer than an even step";
        EXPECT_GE(nearest, 0.11);
        EXPECT_LE(largestStep, 1.15 * smallestStep) << "uneven steps";
    }
    // Many classes stay distinct too.
    const std::vector<QColor> many = legend::ColorRamp(QColor(0, 255, 0), QColor(0, 0, 255), 32);
    for (std::size_t i = 0; i + 1 < many.size(); ++i) EXPECT_NE(many[i].rgb(), many[i + 1].rgb()) << i;
}

TEST(LegendWindow, LevelsAddedLaterTakeTheirRampColourAndKeepTheOthers) {
    auto w = MakeLegend(3);
    w->SetLevels(5, 5, 0, -1, 0);
    const QStringList c = Colors(*w);
    ASSERT_EQ(c.size(), 5);
    EXPECT_EQ(c[0], QStringLiteral("65280"));
    EXPECT_EQ(Bound(*w, 2, 1), QStringLiteral("30"));
    EXPECT_EQ(Bound(*w, 4, 0), QString()); // a new class has no bounds yet
    EXPECT_THROW(w->SetLevels(-1, -1, 0, -1, 0), automation::AutomationError);
    EXPECT_THROW(w->SetColorSettings(7, 0, 0, 0, 0, 20), automation::AutomationError);
}

// Classes 0..10, 10..20, 20..30. A bound shared by two classes is one value:
// an accepted edit of either side moves both, so no value falls between
// classes; an edit that is no number, or that would leave a class no range
// of its own, is refused with a hint and changes nothing.
TEST(LegendWindow, EditedBoundMovesTheNeighboursBoundOrIsRefusedWithAHint) {
    struct Case {
        const char* edit; // the field typed into
        const char* typed;
        const char* stored; // nullptr: refused
        const char* hint;   // part of the hint when refused
    };
    const Case cases[] = {
        {"upper1", "25", "25", nullptr},   {"upper1", " 15 ", "15", nullptr}, {"upper1", "1.25e1", "1.25e1", nullptr},
        {"lower2", "12.5", "12.5", nullptr}, {"lower1", "5", "5", nullptr},  {"upper0", "7", "7", nullptr},
        {"upper1", "abc", nullptr, "not a number"}, {"upper1", "", nullptr, "not a number"},
        {"upper1", "5x", nullptr, "not a number"},  {"upper1", "1,5", nullptr, "not a number"},
        {"upper1", "inf", nullptr, "not a number"},
        {"upper1", "30", nullptr, "below 30"},      {"upper1", "1e2", nullptr, "below 30"},
        {"lower2", "10", nullptr, "above 10"},      {"upper1", "-5.5", nullptr, "above 10"},
        {"upper0", "-1", nullptr, "above 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.edit) + " <- '" + k.typed + "'");
        auto w = MakeLegend(3);
        w->SetSchemeName(QStringLiteral("Mapping2"));
        Counter events(*w);
        const QString edit = QString::fromLatin1(k.edit);
        // The shared bound: upper of the class below it, lower of the class above it.
        const int below = edit.startsWith(u'u') ? edit.back().digitValue() : edit.back().digitValue() - 1;
        const QString before = Bound(*w, below, 1);
        Type(w->Widget(), edit, QString::fromUtf8(k.typed));
        auto* hint = w->Widget()->findChild<QLabel*>(QStringLiteral("hint"));
        const QString expected = k.stored ? QString::fromUtf8(k.stored) : before;
        EXPECT_EQ(Bound(*w, below, 1), expected);
        if (below + 1 < 3) {
            EXPECT_EQ(Bound(*w, below + 1, 0), expected) << "the classes stay contiguous";
        }
        if (k.stored) {
            EXPECT_EQ(events.values, QStringList{QStringLiteral("Mapping2")}) << "one event for both bounds";
            EXPECT_TRUE(hint->isHidden());
        } else {
            EXPECT_TRUE(events.values.isEmpty());
            EXPECT_TRUE(hint->text().contains(QString::fromUtf8(k.hint))) << hint->text().toStdString();
            EXPECT_EQ(w->Widget()->findChild<QLineEdit*>(edit)->text(), before);
        }
        EXPECT_EQ(Bound(*w, 0, 0), QStringLiteral("0")) << "bounds no edit shares stay";
        EXPECT_EQ(Bound(*w, 2, 1), QStringLiteral("30"));
    }
}

// An old error line goes with the next accepted entry, also one that leaves
// the bound as it was, and with a new legend put into the window.
TEST(LegendWindow, AnAcceptedEntryClearsTheOldHint) {
    auto w = MakeLegend(3);
    Counter events(*w);
    auto* hint = w->Widget()->findChild<QLabel*>(QStringLiteral("hint"));
    Type(w->Widget(), QStringLiteral("upper1"), QStringLiteral("x"));
    ASSERT_FALSE(hint->isHidden());
    Type(w->Widget(), QStringLiteral("upper1"), QStringLiteral("20")); // the same value, typed again
    EXPECT_TRUE(hint->isHidden());
    EXPECT_TRUE(events.values.isEmpty()) << "nothing changed, nothing to save";
    Type(w->Widget(), QStringLiteral("lower0"), QStringLiteral("40"));
    ASSERT_FALSE(hint->isHidden());
    TextArray ranges;
    w->GetRanges(ranges);
    w->SetRanges(ranges);
    EXPECT_TRUE(hint->isHidden());
}

// The red line of a refused edit goes with the next change the window shows
// (here a colour), and the height it took goes with it; Esc closes the
// window as its close box does.
TEST(LegendWindow, ARefusalsLineGoesWithTheNextChangeAndTheWindowShrinksBack) {
    auto w = MakeLegend(3);
    Counter events(*w);
    w->ShowLegend(automation::VTrue, 1000, 1000);
    QWidget* top = w->Widget();
    QCoreApplication::processEvents();
    const int height = top->height();
    auto* hint = top->findChild<QLabel*>(QStringLiteral("hint"));
    Type(top, QStringLiteral("lower0"), QStringLiteral("40"));
    QCoreApplication::processEvents();
    ASSERT_FALSE(hint->isHidden());
    EXPECT_GE(top->height(), height); // grown, unless the window had room for the line

    auto previous = legend::SetColorPicker([](const QColor&, QWidget*) { return std::optional<QColor>(QColor(9, 9, 9)); });
    top->findChild<QToolButton*>(QStringLiteral("swatch1"))->click();
    legend::SetColorPicker(previous);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hint->isHidden());
    EXPECT_EQ(top->height(), height);
    EXPECT_EQ(events.colors.size(), 1);

    QTest::keyClick(top, Qt::Key_Escape);
    EXPECT_FALSE(top->isVisible());
    EXPECT_EQ(events.closes, 1);
}

// The legend's default place leaves the host's title, menu and tool bars
// free, measured with the legend at the size it is shown at.
TEST(LegendWindow, TheDefaultPlaceLeavesTheHostsBarsFree) {
    QMainWindow host;
    host.menuBar()->addMenu(QStringLiteral("&File"));
    host.addToolBar(QStringLiteral("Map"))->addAction(QStringLiteral("Zoom in"));
    host.setCentralWidget(new QWidget);
    host.setGeometry(0, 0, 900, 650);
    host.show();
    forms::SetHostMainWindow(&host);
    auto w = MakeLegend(7);
    w->ShowLegend(automation::VTrue, 1000, 1000);
    QCoreApplication::processEvents();
    const QRect bars(host.frameGeometry().topLeft(), QPoint(host.frameGeometry().right(), host.centralWidget()->mapToGlobal(QPoint(0, 0)).y() - 1));
    EXPECT_FALSE(w->Widget()->frameGeometry().intersects(bars)) << w->Widget()->frameGeometry().y() << " " << bars.bottom();
    forms::SetHostMainWindow(nullptr);
}

TEST(LegendWindow, PickedColourIsStoredAndRaisesColorChange) {
    auto w = MakeLegend(4);
    w->SetSchemeName(QStringLiteral("Mapping0"));
    Counter events(*w);
    std::optional<QColor> answer = QColor(255, 0, 0);
    QColor offered;
    auto previous = legend::SetColorPicker([&](const QColor& initial, QWidget*) {
        offered = initial;
        return answer;
    });
    auto* swatch = w->Widget()->findChild<QToolButton*>(QStringLiteral("swatch0"));
    ASSERT_NE(swatch, nullptr);
    swatch->click();
    EXPECT_EQ(offered, QColor(0, 255, 0));
    EXPECT_EQ(Colors(*w)[0], QStringLiteral("255")); // red is 0x0000FF in BGR
    EXPECT_EQ(events.colors, QStringList{QStringLiteral("Mapping0")});

    answer = std::nullopt; // cancelled
    swatch->click();
    answer = QColor(255, 0, 0); // the same colour again
    swatch->click();
    EXPECT_EQ(events.colors.size(), 1);
    legend::SetColorPicker(previous);
}

TEST(LegendWindow, ClosingHidesRaisesCloseWindowAndCanBeShownAgain) {
    auto w = MakeLegend(3);
    Counter events(*w);
    w->ShowLegend(automation::VTrue, 1000, 1000);
    QWidget* top = w->Widget();
    EXPECT_TRUE(top->isVisible());
    EXPECT_EQ(top->pos(), QPoint(forms::TwipsToPixelsX(1000), forms::TwipsToPixelsY(1000)));
    top->close();
    EXPECT_FALSE(top->isVisible());
    EXPECT_EQ(events.closes, 1);
    w->ShowLegend(automation::VTrue, 1000, 1000);
    EXPECT_TRUE(top->isVisible());
    w->ShowLegend(automation::VFalse, 0, 0);
    EXPECT_FALSE(top->isVisible());
    EXPECT_EQ(events.closes, 1); // hiding by the caller is no close by the user
}

TEST(LegendWindow, ReleasingTheLastReferenceDestroysTheWindowEvenFromItsOwnEvent) {
    auto w = MakeLegend(3);
    w->ShowLegend(automation::VTrue, 0, 0);
    QPointer<QWidget> top = w->Widget();
    w.reset();
    EXPECT_TRUE(top.isNull());

    // A sink that drops the window while the window delivers its close.
    auto held = MakeLegend(3);
    held->ShowLegend(automation::VTrue, 0, 0);
    top = held->Widget();
    auto c = held->CloseWindow.Connect([&] { held.reset(); });
    top->close();
    EXPECT_FALSE(held);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(top.isNull());
}

TEST(LegendWindow, ColoursAndRangesCrossAsTexts) {
    auto w = MakeLegend(2);
    TextArray colors = TextArray::Dim1(1);
    colors.At(0) = QStringLiteral("255");
    colors.At(1) = QStringLiteral("16776960");
    w->SetColors(colors);
    EXPECT_EQ(Colors(*w), (QStringList{QStringLiteral("255"), QStringLiteral("16776960")}));
    colors.At(0) = QStringLiteral("red");
    EXPECT_THROW(w->SetColors(colors), automation::AutomationError);
    EXPECT_THROW(w->SetRanges(TextArray::Dim1(1)), automation::AutomationError);
}

// The legend names what it classes and counts the records of each class as
// the map points class them, from the database the tool hands over; the
// store keeps the source with the scheme. A source that cannot be read
// leaves the counts out and says why.
TEST(LegendWindow, TitleNamesSourceAndFieldAndRowsCountTheirRecords) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("Mapping.mdb"));
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE meuse(dX REAL, dY REAL, zinc REAL);"
                           "INSERT INTO meuse(zinc) VALUES (5),(10),(15),(20),(25),(30),(35),(NULL),(100);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);

    auto w = MakeLegend(3); // 0..10, 10..20, 20..30
    EXPECT_EQ(w->Widget()->windowTitle(), QStringLiteral("Legend"));
    w->SetSchemeName(QStringLiteral("Mapping0"));
    EXPECT_EQ(w->Widget()->windowTitle(), QStringLiteral("Legend")) << "the internal scheme name is no title";
    w->SetLegendSource(db, QStringLiteral("meuse"), QStringLiteral("zinc"));
    EXPECT_EQ(w->Widget()->windowTitle(), QStringLiteral("Legend - meuse : zinc"));
    w->ShowLegend(automation::VTrue, 1000, 1000);
    EXPECT_EQ(w->ClassCounts(), (std::vector<std::int64_t>{2, 2, 2}));
    EXPECT_EQ(w->OutsideCount(), 2);
    EXPECT_EQ(w->Widget()->findChild<QLabel*>(QStringLiteral("count1"))->text(), QStringLiteral("2"));
    auto* note = w->Widget()->findChild<QLabel*>(QStringLiteral("note"));
    EXPECT_TRUE(note->text().contains(QStringLiteral("2 of 8 records lie in no class"))) << note->text().toStdString();

    Type(w->Widget(), QStringLiteral("upper2"), QStringLiteral("40"));
    EXPECT_EQ(w->ClassCounts(), (std::vector<std::int64_t>{2, 2, 3})) << "an edit counts again";
    Type(w->Widget(), QStringLiteral("upper2"), QStringLiteral("100"));
    EXPECT_EQ(w->OutsideCount(), 0);
    EXPECT_TRUE(note->isHidden());

    legend::SchemeStore store(dir.filePath(QStringLiteral("schemes.json")));
    store.SaveScheme(w, QStringLiteral("Mapping0"), automation::VTrue, automation::VFalse);
    auto loaded = automation::MakeRef<legend::LegendWindow>();
    store.LoadScheme(QStringLiteral("Mapping0"), loaded, automation::VFalse, automation::VFalse);
    loaded->ShowLegend(automation::VTrue, 1000, 1000);
    EXPECT_EQ(loaded->Widget()->windowTitle(), QStringLiteral("Legend - meuse : zinc"));
    EXPECT_EQ(loaded->ClassCounts(), (std::vector<std::int64_t>{2, 2, 4}));

    // The data source is gone (deleted, or another one moved to its place).
    loaded->SetLegendSource(db, QStringLiteral("gone"), QStringLiteral("zinc"));
    EXPECT_TRUE(loaded->ClassCounts().empty());
    EXPECT_TRUE(loaded->Widget()->findChild<QLabel*>(QStringLiteral("count0"))->isHidden());
    EXPECT_TRUE(loaded->Widget()->findChild<QLabel*>(QStringLiteral("note"))->text().contains(
        QStringLiteral("The records of gone cannot be counted")));
}
