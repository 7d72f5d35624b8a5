// The legend window offscreen: its colour ramp, the user's edits and their
// events, closing and releasing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include "legend/legendwindow.h"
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

TEST(LegendWindow, RampFromGreenToBlueIsDistinctForEveryLevelCount) {
    for (int n = 2; n <= 7; ++n) {
        auto w = MakeLegend(n);
        const QStringList c = Colors(*w);
        ASSERT_EQ(c.size(), n);
        EXPECT_EQ(c.first(), QStringLiteral("65280")) << n;     // green
        EXPECT_EQ(c.last(), QStringLiteral("16711680")) << n;   // blue
        EXPECT_EQ(QSet<QString>(c.begin(), c.end()).size(), n) << c.join(u' ').toStdString();
    }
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

TEST(LegendWindow, EditedBoundIsStoredAndRaisesValueChangeOrIsRefusedWithAHint) {
    struct Case {
        const char* typed;
        const char* stored; // nullptr: refused
    };
    const Case cases[] = {
        {"25", "25"}, {" 30 ", "30"}, {"-5.5", "-5.5"}, {"1e2", "1e2"},
        {"abc", nullptr}, {"", nullptr}, {"5x", nullptr}, {"1,5", nullptr}, {"inf", nullptr},
    };
    for (const Case& k : cases) {
        auto w = MakeLegend(3);
        w->SetSchemeName(QStringLiteral("Mapping2"));
        Counter events(*w);
        Type(w->Widget(), QStringLiteral("upper1"), QString::fromUtf8(k.typed));
        auto* hint = w->Widget()->findChild<QLabel*>(QStringLiteral("hint"));
        if (k.stored) {
            EXPECT_EQ(Bound(*w, 1, 1), QString::fromUtf8(k.stored)) << k.typed;
            EXPECT_EQ(events.values, QStringList{QStringLiteral("Mapping2")}) << k.typed;
            EXPECT_TRUE(hint->text().isEmpty()) << k.typed;
        } else {
            EXPECT_EQ(Bound(*w, 1, 1), QStringLiteral("20")) << k.typed;
            EXPECT_TRUE(events.values.isEmpty()) << k.typed;
            EXPECT_TRUE(hint->text().contains(QStringLiteral("not a number"))) << k.typed;
            EXPECT_EQ(w->Widget()->findChild<QLineEdit*>(QStringLiteral("upper1"))->text(), QStringLiteral("20"));
        }
        EXPECT_EQ(Bound(*w, 2, 0), QStringLiteral("20")) << "other cells unchanged";
    }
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
