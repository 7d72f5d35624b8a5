// The legend window's classing panel offscreen: Apply fills the table from
// the field's values, the store keeps how the legend was built (and opens
// older schemes as before), and a bound dragged in the histogram with the
// mouse, or moved with the arrow keys, moves its neighbour's bound and the
// counts with it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "legend/classingpanel.h"
#include "legend/legendwindow.h"
#include "legend/schemestore.h"
#include "platform/automation/convert.h"

using namespace zz;
using automation::Ref;
using automation::TextArray;
using legend::LegendWindow;

namespace {

// A mapping database whose table t holds zinc 1..20 and a Null.
QString TwentyValues(const QTemporaryDir& dir) {
    const QString db = dir.filePath(QStringLiteral("Mapping.mdb"));
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    QByteArray sql = "CREATE TABLE t(dX REAL, dY REAL, zinc REAL); INSERT INTO t(zinc) VALUES (NULL)";
    for (int v = 1; v <= 20; ++v) sql += ",(" + QByteArray::number(v) + ")";
    EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    return db;
}

Ref<LegendWindow> Legend(const QString& db) {
    auto w = automation::MakeRef<LegendWindow>();
    w->SetLevels(3, 3, 0, -1, 0);
    TextArray ranges = TextArray::Dim2(2, 1);
    const char* b[] = {"-99", "1", "10", "20"};
    for (int r = 0; r < 3; ++r) ranges.At(r, 0) = QString::fromLatin1(b[r]), ranges.At(r, 1) = QString::fromLatin1(b[r + 1]);
    w->SetRanges(ranges);
    w->SetColorSettings(2, 65280, 16711680, 0, 0, 20);
    w->SetLegendSource(db, QStringLiteral("t"), QStringLiteral("zinc"));
    w->ShowLegend(automation::VTrue, 1000, 1000);
    return w;
}

QStringList Ranges(LegendWindow& w) {
    TextArray a;
    w.GetRanges(a);
    QStringList out;
    for (int r = 0; r <= a.UBound(1); ++r) out << a.At(r, 0) + QStringLiteral(" - ") + a.At(r, 1);
    return out;
}

template <class T>
T* Child(LegendWindow& w, const char* name) {
    T* c = w.Widget()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Chooses quantile, 4 classes, 1 decimal and viridis, and presses Apply.
void ApplyQuantile(LegendWindow& w) {
    auto* method = Child<QComboBox>(w, "method");
    method->setCurrentIndex(method->findData(QStringLiteral("quantile")));
    Child<QSpinBox>(w, "classes")->setValue(4);
    Child<QComboBox>(w, "precision")->setCurrentIndex(1);
    auto* ramp = Child<QComboBox>(w, "ramp");
    ramp->setCurrentIndex(ramp->findData(QStringLiteral("viridis")));
    QTest::mouseClick(Child<QPushButton>(w, "apply"), Qt::LeftButton);
}

} // namespace

TEST(ClassingPanel, ApplyFillsTheTableAndTheStoreKeepsHowItWasBuilt) {
    QTemporaryDir dir;
    const QString db = TwentyValues(dir);
    auto w = Legend(db);
    int values = 0, colors = 0;
    const auto c1 = w->ValueChange.Connect([&](const QString&) { ++values; });
    const auto c2 = w->ColorChange.Connect([&](const QString&) { ++colors; });
    ApplyQuantile(*w);
    // Five of the twenty per class; the first bound just below the minimum.
    EXPECT_EQ(Ranges(*w), (QStringList{"0.9 - 5.0", "5.0 - 10.0", "10.0 - 15.0", "15.0 - 20.0"}));
    EXPECT_EQ(w->ClassCounts(), (std::vector<std::int64_t>{5, 5, 5, 5}));
    EXPECT_EQ(w->OutsideCount(), 0);
    EXPECT_EQ(values, 1);
    EXPECT_EQ(colors, 1);
    TextArray c;
    w->GetColors(c);
    const std::vector<QColor> viridis = legend::RampColors(QStringLiteral("viridis"), 4, false);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(c.At(r), QString::number(automation::BgrFromColor(viridis[static_cast<std::size_t>(r)]))) << r;

    // Kept with the scheme, and shown again by the window that loads it.
    legend::SchemeStore store(dir.filePath(QStringLiteral("schemes.json")));
    store.SaveScheme(w, QStringLiteral("Mapping0"), automation::VTrue, automation::VFalse);
    auto loaded = automation::MakeRef<LegendWindow>();
    store.LoadScheme(QStringLiteral("Mapping0"), loaded, automation::VFalse, automation::VFalse);
    ASSERT_TRUE(loaded->GetClassing());
    EXPECT_EQ(*loaded->GetClassing(), (legend::Classing{legend::Method::Quantile, 1, QStringLiteral("viridis"), false}));
    EXPECT_EQ(Child<QComboBox>(*loaded, "method")->currentData().toString(), QStringLiteral("quantile"));
    EXPECT_EQ(Child<QComboBox>(*loaded, "precision")->currentText(), QStringLiteral("1 decimal"));
    EXPECT_EQ(Child<QComboBox>(*loaded, "ramp")->currentData().toString(), QStringLiteral("viridis"));
    EXPECT_EQ(Child<QSpinBox>(*loaded, "classes")->value(), 4);

    // A legend that no method built (Reset's, or one saved before the key
    // existed) is stored and opened as before, without the key.
    auto plain = Legend(db);
    store.SaveScheme(plain, QStringLiteral("Mapping1"), automation::VTrue, automation::VFalse);
    QFile f(store.FilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count("\"classing\""), 1);
    store.LoadScheme(QStringLiteral("Mapping1"), loaded, automation::VFalse, automation::VFalse);
    EXPECT_FALSE(loaded->GetClassing());
    EXPECT_EQ(Ranges(*loaded), (QStringList{"-99 - 1", "1 - 10", "10 - 20"}));
    EXPECT_EQ(Child<QComboBox>(*loaded, "method")->currentData().toString(), QStringLiteral("band"));

    // A field without numbers: nothing changes and the panel says why.
    auto none = Legend(db);
    none->SetLegendSource(db, QStringLiteral("t"), QStringLiteral("dX"));
    EXPECT_FALSE(none->ApplyClassing({legend::Method::Natural, 0, {}, false}, 5));
    EXPECT_EQ(Ranges(*none), (QStringList{"-99 - 1", "1 - 10", "10 - 20"}));
    EXPECT_TRUE(Child<QLabel>(*none, "classingNote")->text().contains(QStringLiteral("no numbers")));

    // Applied by a call, the panel shows what was applied.
    EXPECT_TRUE(w->ApplyClassing({legend::Method::Pretty, 0, QStringLiteral("blues"), true}, 3));
    EXPECT_EQ(Child<QComboBox>(*w, "method")->currentData().toString(), QStringLiteral("pretty"));
    EXPECT_EQ(Child<QComboBox>(*w, "ramp")->currentData().toString(), QStringLiteral("blues"));
    EXPECT_TRUE(Child<QCheckBox>(*w, "reverseRamp")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(*w, "classes")->value(), 3);
}

TEST(ClassingPanel, ABoundDraggedInTheHistogramMovesItsNeighbourAndTheCounts) {
    QTemporaryDir dir;
    auto w = Legend(TwentyValues(dir));
    w->Widget()->resize(800, 500);
    ApplyQuantile(*w); // 0.9, 5.0, 10.0, 15.0, 20.0
    auto* h = Child<legend::Histogram>(*w, "histogram");
    ASSERT_EQ(h->Bins(), 128);
    std::int64_t binned = 0;
    for (const std::int64_t n : h->BinCounts()) binned += n;
    EXPECT_EQ(binned, 20);
    QStringList events;
    const auto c = w->ValueChange.Connect([&](const QString& s) { events << s; });

    const int y = h->height() / 2;
    const int from = qRound(h->XOf(10.0)), to = qRound(h->XOf(12.0));
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(from, y));
    QTest::mouseMove(h, QPoint((from + to) / 2, y));
    QTest::mouseMove(h, QPoint(to, y));
    const QString moved = legend::DecimalText(std::round(h->ValueAt(to) * 10) / 10, 1);
    EXPECT_EQ(moved, QStringLiteral("12.0"));
    // While the mouse is down: the table and the counts follow, nothing is saved yet.
    EXPECT_EQ(Ranges(*w), (QStringList{"0.9 - 5.0", "5.0 - " + moved, moved + " - 15.0", "15.0 - 20.0"}));
    EXPECT_EQ(w->ClassCounts(), (std::vector<std::int64_t>{5, 7, 3, 5}));
    EXPECT_TRUE(events.isEmpty());
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(to, y));
    EXPECT_EQ(events.size(), 1);

    // The selected line moves by one step of the precision per arrow key, ten with Shift.
    QTest::keyClick(h, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(Ranges(*w)[1], QStringLiteral("5.0 - 13.0"));
    EXPECT_EQ(w->ClassCounts(), (std::vector<std::int64_t>{5, 8, 2, 5}));
    QTest::keyClick(h, Qt::Key_Left);
    EXPECT_EQ(Ranges(*w)[2], QStringLiteral("12.9 - 15.0"));
    EXPECT_EQ(events.size(), 3);

    // A line never passes its neighbour: dragged far right it stops a step short.
    const int at = qRound(h->XOf(12.9));
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(at, y));
    QTest::mouseMove(h, QPoint(h->width() - 2, y));
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(h->width() - 2, y));
    EXPECT_EQ(Ranges(*w)[1], QStringLiteral("5.0 - 14.9"));
    EXPECT_EQ(Ranges(*w)[2], QStringLiteral("14.9 - 15.0"));
    EXPECT_EQ(w->OutsideCount(), 0);
}

// Every colour ramp's name shows whole in its box ("Green - blue (the tool's
// own)", "Orange - purple (diverging)"), and the legend window still fits a
// screen 800 pixels wide.
TEST(ClassingPanel, EveryRampNameFitsItsBoxInAWindowForASmallScreen) {
    QTemporaryDir dir;
    auto w = Legend(TwentyValues(dir));
    QWidget* window = w->Widget()->window();
    EXPECT_LE(window->minimumSizeHint().width(), 800);
    window->resize(std::min(800, window->sizeHint().width()), window->sizeHint().height());
    QApplication::processEvents();
    auto* ramp = Child<QComboBox>(*w, "ramp");
    ASSERT_GT(ramp->count(), 1);
    for (int i = 0; i < ramp->count(); ++i) {
        SCOPED_TRACE(ramp->itemText(i).toStdString());
        // The text beside the icon, with the frame and arrow of the box.
        const int needed = ramp->fontMetrics().horizontalAdvance(ramp->itemText(i)) + ramp->iconSize().width() + 4;
        EXPECT_LE(needed, ramp->width() - 20);
    }
    EXPECT_LE(window->width(), 800);
}
