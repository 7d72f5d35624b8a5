// Legends in the mapping window: the class-break table, the Reset button, the
// five legend slots with their shown flags, and the schemes they leave in the
// scheme store. The store's per-user folder is a temporary one per test.
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QApplication>
#include <QKeyEvent>
#include <QToolButton>

#include "legend/legendwindow.h"
#include "platform/automation/registry.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

using automation::TextArray;
using automation::VBool;
using automation::VFalse;
using automation::VTrue;
using companions::ILegendWindow;
using companions::ISchemeStore;
using Rows = std::vector<std::pair<QString, QString>>;

// The expectations below hand these texts to the scripted UI, so they mirror the window's wording
// down to the line break and the blank before a comma. A change of wording in the window has to be
// made here too.
const QString kResetPrompt = QStringLiteral("Do you really want to reset level of legends?\r\nIf yes, please input level number :");
const QString kLevelMessage = QStringLiteral("The level number should be from 2 to 7");
const QString kNoLegend = QStringLiteral("There is no legend for this data source , please reset legend to generate it !");

// UBound(1) is the highest row index, not a row count, hence the `<=`. Column 0 holds a class's
// lower bound and column 1 its upper bound, both as text.
Rows RowsOf(const TextArray& t) {
    Rows out;
    for (int r = 0; r <= t.UBound(1); ++r) out.emplace_back(t.At(r, 0), t.At(r, 1));
    return out;
}

// Used for failure messages only, where a table appears as "[-90 10][10 50]".
std::string Show(const Rows& rows) {
    std::string s;
    for (const auto& [lo, hi] : rows) s += "[" + lo.toStdString() + " " + hi.toStdString() + "]";
    return s;
}

TEST(ClassBreaks, TableOfBoundsFromTheFieldRange) {
    struct Case {
        double low, high;
        int n;
        Rows rows;
    };
    const QString e; // a bound outside the 16-bit range stays empty
    auto q = [](int v) { return QString::number(v); };
    const Case cases[] = {
        {10, 50, 2, {{q(-90), q(10)}, {q(10), q(50)}}},
        {10, 50, 5, {{q(-90), q(10)}, {q(10), q(20)}, {q(20), q(30)}, {q(30), q(40)}, {q(40), q(50)}}},
        {0, 60, 7, {{q(-100), q(0)}, {q(0), q(10)}, {q(10), q(20)}, {q(20), q(30)}, {q(30), q(40)}, {q(40), q(50)}, {q(50), q(60)}}},
        {3.7, 10.2, 2, {{q(-96), q(4)}, {q(4), q(10)}}},
        {-5.5, 4.5, 3, {{q(-106), q(-6)}, {q(-6), q(0)}, {q(0), q(4)}}},
        {12, 12, 4, {{q(-88), q(12)}, {q(12), q(12)}, {q(12), q(12)}, {q(12), q(12)}}},
        {0.2, 1.4, 4, {{q(-100), q(0)}, {q(0), q(1)}, {q(1), q(1)}, {q(1), q(1)}}},
        {32000, 33000, 3, {{q(31900), q(32000)}, {q(32000), q(32500)}, {q(32500), e}}},
        {40000, 50000, 3, {{e, e}, {e, e}, {e, e}}},
        {0, 0, 3, {{q(-100), q(0)}, {q(0), q(0)}, {q(0), q(0)}}},
        // The one-decimal text decides the rounding: 3.46 reads 3.5 and rounds
        // to 4 (not 3); -96.54 reads -96.5 and 13.46 reads 13.5, halves to even.
        {3.46, 13.46, 2, {{q(-96), q(4)}, {q(4), q(14)}}},
        {2.5, 3.5, 2, {{q(-98), q(2)}, {q(2), q(4)}}},
        {-32700, -32600, 2, {{e, q(-32700)}, {q(-32700), q(-32600)}}},
    };
    for (const Case& k : cases) {
        // Each case also runs with its two bounds exchanged. The table must come out the same,
        // because the function puts the bounds in order first.
        for (bool swapped : {false, true}) {
            // Fresh copies for each run: BuildClassBreaks takes the bounds by reference and
            // exchanges them in the caller's variables when they arrive in the wrong order, which
            // the last two checks rely on.
            double low = swapped ? k.high : k.low, high = swapped ? k.low : k.high;
            // The caller sizes the table and thereby sets the number of classes. The arguments are
            // upper bounds, so n - 1 and 1 make n rows of two columns.
            TextArray table = TextArray::Dim2(k.n - 1, 1);
            window::frmMapping::BuildClassBreaks(low, high, table);
            EXPECT_EQ(RowsOf(table), k.rows) << k.low << ".." << k.high << " n " << k.n << (swapped ? " swapped" : "")
                                             << ": " << Show(RowsOf(table));
            EXPECT_EQ(low, k.low) << "the caller's low is the smaller value";
            EXPECT_EQ(high, k.high);
        }
    }
}

// A window with three data sources (fields dX, dY, X, Y, v) and a scheme store
// in a folder of its own.
class LegendsTest : public WindowTest {
protected:
    // The variable has to point to the temporary folder before the base class sets up, so that
    // nothing done there or later in the test reaches the real per-user schemes.
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        m_previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        WindowTest::SetUp();
    }
    // The reverse order of SetUp: whatever the base class still runs while tearing down sees the
    // temporary folder, and only then does the old value return.
    void TearDown() override {
        WindowTest::TearDown();
        qputenv("XDG_DATA_HOME", m_previousData);
    }

    // Only "v" carries data; the other four columns are null throughout but equally long, since
    // they share the rows. `none` takes its size from `values` before that vector is moved away.
    void CreateSource(const QString& name, std::vector<std::optional<double>> values) {
        const std::vector<std::optional<double>> none(values.size());
        CreateTable(name, {{QStringLiteral("dX"), none}, {QStringLiteral("dY"), none}, {QStringLiteral("X"), none},
                           {QStringLiteral("Y"), none}, {QStringLiteral("v"), std::move(values)}});
    }
    // The order of creation is the order of positions the tests count on: A is 0 with range
    // 10..50, B is 1 with 0..60, C is 2 with -5.5..4.5. A's largest value is deliberately not its
    // last one. The assertion stops a test's premise from drifting if the combo box ever lists the
    // sources differently.
    void ShowWithSources() {
        CreateSource(QStringLiteral("A"), {10, 50, 30});
        CreateSource(QStringLiteral("B"), {0, 60});
        CreateSource(QStringLiteral("C"), {-5.5, 4.5});
        ShowWindow();
        ASSERT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    }
    // The click handler is called directly after the index is set. The field is looked up last, so
    // that a field list changed by the handler is searched in its final state. Positions count
    // from 0 while the members count from 1: position 0 belongs to m_objLegend1, position 2 to
    // m_objLegend3.
    void Select(int i) {
        window->cboDataSource->setCurrentIndex(i);
        window->cboDataSource_Click();
        window->cboDataField->setCurrentIndex(window->cboDataField->findText(QStringLiteral("v")));
    }
    // The expected dialogs are queued before the click because the handler runs them
    // synchronously. With `levelMessage` the prompt is followed by the critical message, in that
    // order.
    void Reset(const QString& answer, bool levelMessage = false) {
        ui->ExpectInputBox(kResetPrompt, QStringLiteral("Reset Legend"), QStringLiteral("7"), answer);
        if (levelMessage) ui->ExpectMsgBox(kLevelMessage, forms::mb::Critical, QStringLiteral("Information"));
        window->cmdResetLegend_Click();
    }

    // What a fresh store object finds under `name` (nullopt: no scheme).
    std::optional<Rows> Stored(const QString& name) const {
        // The store is created anew for each query instead of taken from the window. The result
        // therefore shows what was really saved, even to a later window, and not what the window's
        // own store object may remember.
        auto store = automation::CreateObject<ISchemeStore>(companions::kSchemeStoreProgId);
        if (!store->SchemeExists(name)) return std::nullopt;
        TextArray t;
        store->GetSchemeRanges(name, t);
        return RowsOf(t);
    }
    // Makes no existence check, unlike Stored, so call it only for a scheme known to be there.
    // Colours form a one-dimensional list with one decimal number per class.
    QStringList StoredColors(const QString& name) const {
        auto store = automation::CreateObject<ISchemeStore>(companions::kSchemeStoreProgId);
        TextArray t;
        store->GetSchemeColors(name, t);
        QStringList out;
        for (int i = 0; i <= t.UBound(1); ++i) out << t.At(i);
        return out;
    }
    // Gives null both for an empty slot and for a slot holding another ILegendWindow
    // implementation, such as the logging one below. Callers that dereference the result directly
    // need a slot filled with the real window.
    QWidget* Widget(int position) const {
        auto* w = dynamic_cast<legend::LegendWindow*>(window->LegendSlot(position).get());
        return w ? w->Widget() : nullptr;
    }

    // Lives as long as the fixture object, so the folder outlasts TearDown and is removed with its
    // schemes afterwards.
    QTemporaryDir m_data;
    QByteArray m_previousData;
};

TEST_F(LegendsTest, ResetAnswersGiveLevelsAMessageOrNothing) {
    ShowWithSources();
    Select(0);
    struct Case {
        const char* answer;
        int levels;   // 0: no new legend
        bool message; // the level-number message with the stop icon
    };
    const Case cases[] = {
        {"7", 7, false},   {"2.5", 2, false}, {"6.5", 6, false}, {"7.4", 7, false}, {" 5", 5, false},
        {"5x", 5, false},  {"7.6", 0, true},  {"8", 0, true},    {"1.9", 0, true},  {"-3", 0, true},
        {"0", 0, false},   {"", 0, false},    {"abc", 0, false},
    };
    for (const Case& k : cases) {
        const Ref<ILegendWindow> before = window->m_objLegend1; // held, so a new one has another address
        // The cases share one window, so an earlier case may have left a scheme behind. A refused
        // answer must keep exactly that state, not merely leave the store empty.
        const std::optional<Rows> storedBefore = Stored(QStringLiteral("Mapping0"));
        Reset(QString::fromUtf8(k.answer), k.message);
        // Catches a message that was expected but did not appear; the counterpart, a dialog nobody
        // queued, is for the scripted UI to report.
        ui->VerifyAllConsumed();
        const std::optional<Rows> stored = Stored(QStringLiteral("Mapping0"));
        if (k.levels) {
            EXPECT_NE(window->m_objLegend1, before) << k.answer << ": a new window in the slot";
            ASSERT_TRUE(stored) << k.answer;
            EXPECT_EQ(static_cast<int>(stored->size()), k.levels) << k.answer;
            // Source A has the range 10..50, so whatever the level count, the first class is 10 -
            // 100 = -90 to 10 and the last one ends at 50. Only the classes between them vary.
            EXPECT_EQ(stored->front(), (std::pair{QStringLiteral("-90"), QStringLiteral("10")})) << k.answer;
            EXPECT_EQ(stored->back().second, QStringLiteral("50")) << k.answer;
            const QStringList colors = StoredColors(QStringLiteral("Mapping0"));
            // Colours are stored with red in the lowest byte: 65280 is 255 * 256, pure green, and
            // 16711680 is 255 * 65536, pure blue. The classes run from the one to the other.
            EXPECT_EQ(colors.first(), QStringLiteral("65280"));
            EXPECT_EQ(colors.last(), QStringLiteral("16711680"));
            EXPECT_FALSE(Widget(0)->isVisible()) << "a reset legend is not shown";
        } else {
            EXPECT_EQ(window->m_objLegend1, before) << k.answer;
            EXPECT_EQ(stored, storedBefore) << k.answer;
        }
        EXPECT_EQ(window->m_bLegendShown[0], VFalse) << k.answer;
    }
}

TEST_F(LegendsTest, ResetWithoutSelectionAsksNothingAndResetWhileShownClosesTheLegend) {
    ShowWithSources();
    // With index -1 no source is selected, and the reset must return before it asks for a level.
    window->cboDataSource->setCurrentIndex(-1);
    window->cmdResetLegend_Click(); // no prompt expected
    EXPECT_FALSE(Stored(QStringLiteral("Mapping0")));

    Select(1);
    Reset(QStringLiteral("7"));
    window->cmdLegend_Click();
    // A QPointer turns null when its widget is destroyed. The check after the second reset can
    // thus accept both ways of closing, destroying the old window or hiding it, without touching a
    // dangling pointer.
    QPointer<QWidget> shown = Widget(1);
    ASSERT_TRUE(shown && shown->isVisible());
    EXPECT_EQ(window->m_bLegendShown[1], VTrue);

    Reset(QStringLiteral("3"));
    EXPECT_TRUE(shown.isNull() || !shown->isVisible()) << "the shown legend is closed";
    EXPECT_EQ(window->m_bLegendShown[1], VFalse);
    // The slot was refilled by the reset, so this looks at the new window and not at the one held
    // in `shown`.
    EXPECT_FALSE(Widget(1)->isVisible()) << "and stays closed until Show";
    // Source B spans 0..60; three levels leave two classes for that range, hence the step of 30.
    EXPECT_EQ(Stored(QStringLiteral("Mapping1")),
              (Rows{{QStringLiteral("-100"), QStringLiteral("0")}, {QStringLiteral("0"), QStringLiteral("30")},
                    {QStringLiteral("30"), QStringLiteral("60")}}));
}

// Scripted services whose input box first runs an action, as a user acting
// while the prompt is open would.
class InputBoxThen : public forms::ScriptedUi {
public:
    // The callback passed to the base class turns whatever the scripted UI complains about into a
    // test failure, so a dialog other than the overridden input box does not go unnoticed.
    InputBoxThen(QString answer, std::function<void()> action)
        : ScriptedUi([](const QString& m) { ADD_FAILURE() << m.toStdString(); }), m_answer(std::move(answer)),
          m_action(std::move(action)) {}
    QString InputBox(const QString& prompt, const QString&, const QString&) override {
        EXPECT_EQ(prompt, kResetPrompt);
        // The action runs before the answer is returned, so the window's handler resumes with a
        // selection that differs from the one it started with.
        m_action();
        return m_answer;
    }

private:
    QString m_answer;
    std::function<void()> m_action;
};

// The position is read again after the prompt: a selection gone meanwhile
// stops the reset, another one is the position reset.
TEST_F(LegendsTest, ResetTakesThePositionSelectedWhenThePromptIsAnswered) {
    ShowWithSources();
    Select(0);
    {
        // The inner block limits the replacement: when it ends, ScopedUi gives up these services
        // and the following steps work with the fixture's UI again.
        InputBoxThen services(QStringLiteral("4"), [this] { window->cboDataSource->setCurrentIndex(-1); });
        forms::ScopedUi scoped(services);
        window->cmdResetLegend_Click();
    }
    for (int p = 0; p < 3; ++p) EXPECT_FALSE(Stored(window->SchemeName(p))) << p;
    EXPECT_FALSE(window->m_objLegend1);

    Select(0);
    {
        InputBoxThen services(QStringLiteral("4"), [this] { window->cboDataSource->setCurrentIndex(2); });
        forms::ScopedUi scoped(services);
        window->cmdResetLegend_Click();
    }
    // Position 0 was selected when the prompt opened, position 2 when it was answered. Only the
    // latter may receive a scheme and a window.
    EXPECT_FALSE(Stored(QStringLiteral("Mapping0")));
    ASSERT_TRUE(Stored(QStringLiteral("Mapping2")));
    EXPECT_EQ(Stored(QStringLiteral("Mapping2"))->size(), 4u);
    EXPECT_TRUE(window->m_objLegend3);
}

// When no minimum and maximum can be read, both bounds stay 0 and the reset still goes through.
// With three levels that gives -100..0, 0..0 and 0..0. The third source has quotation marks in its
// name and must still yield its real range, -5.5..4.5.
TEST_F(LegendsTest, FieldRangeOfAnEmptySourceNoFieldOrAnOddNameLeavesZeroBounds) {
    CreateSource(QStringLiteral("Empty"), {});
    CreateSource(QStringLiteral("Nulls"), {std::nullopt, std::nullopt});
    CreateSource(QStringLiteral("My \"Points\""), {-5.5, 4.5});
    ShowWindow();
    const Rows zero3{{QStringLiteral("-100"), QStringLiteral("0")}, {QStringLiteral("0"), QStringLiteral("0")},
                     {QStringLiteral("0"), QStringLiteral("0")}};
    struct Case {
        int source;
        const char* field; // nullptr: no field selected
        std::optional<Rows> rows;
    };
    const Case cases[] = {
        {0, "v", zero3},
        {1, "v", zero3},
        {0, nullptr, zero3},
        {2, "v", Rows{{QStringLiteral("-106"), QStringLiteral("-6")}, {QStringLiteral("-6"), QStringLiteral("0")},
                     {QStringLiteral("0"), QStringLiteral("4")}}},
        // A field text that would end the quoted name reads no column at all.
        {2, "v\"), max(1e4), min(\"v", zero3},
        {2, "v]), max(1e4), min([v", zero3},
    };
    // The two crafted field texts come after the good case on the same source, so the zero table
    // has to replace a stored -106..-6 first row. Had the text been taken as part of the query,
    // the 1e4 in it would show up in the bounds.
    for (const Case& k : cases) {
        Select(k.source);
        if (!k.field) {
            window->cboDataField->setCurrentIndex(-1);
        } else if (window->cboDataField->findText(QString::fromUtf8(k.field)) < 0) {
            // Such a text is no column of the table, so it has to be put into the combo box by
            // hand before it can be selected.
            window->cboDataField->addItem(QString::fromUtf8(k.field));
            window->cboDataField->setCurrentIndex(window->cboDataField->count() - 1);
        }
        Reset(QStringLiteral("3"));
        EXPECT_EQ(Stored(window->SchemeName(k.source)), k.rows) << k.source << " " << (k.field ? k.field : "(none)");
    }
}

// The state table of a legend slot, row by row, with the store after each event.
TEST_F(LegendsTest, SlotStatesFollowShowCloseChangeAndRelease) {
    ShowWithSources();
    Select(0);
    const QString m0 = QStringLiteral("Mapping0");

    // any, Show, no scheme stored -> unchanged, with the message.
    ui->ExpectMsgBox(kNoLegend, forms::mb::Information, QStringLiteral("Information"));
    window->cmdLegend_Click();
    EXPECT_FALSE(window->m_objLegend1);
    EXPECT_FALSE(Stored(m0));

    // any, reset -> hidden window, scheme saved, flag false.
    Reset(QStringLiteral("4"));
    // Kept as a bare pointer for comparing identity only; the slot holds the reference that keeps
    // the object alive.
    const ILegendWindow* created = window->m_objLegend1.get();
    ASSERT_TRUE(created);
    EXPECT_FALSE(Widget(0)->isVisible());
    const std::optional<Rows> reset = Stored(m0);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->size(), 4u);

    // hidden window, Show, scheme stored -> on screen, the same window.
    window->cmdLegend_Click();
    EXPECT_EQ(window->m_objLegend1.get(), created);
    EXPECT_TRUE(Widget(0)->isVisible());
    EXPECT_EQ(window->m_bLegendShown[0], VTrue);
    EXPECT_EQ(Stored(m0), reset);

    // on screen, Show -> nothing.
    window->cmdLegend_Click();
    EXPECT_EQ(window->m_objLegend1.get(), created);
    EXPECT_EQ(window->m_bLegendShown[0], VTrue);

    // on screen, the user closes it -> hidden window, flag false, nothing saved.
    Widget(0)->close();
    EXPECT_EQ(window->m_objLegend1.get(), created);
    EXPECT_FALSE(Widget(0)->isVisible());
    EXPECT_EQ(window->m_bLegendShown[0], VFalse);
    EXPECT_EQ(Stored(m0), reset);

    // Show again: the same object, loaded from the store, on screen.
    window->cmdLegend_Click();
    EXPECT_EQ(window->m_objLegend1.get(), created);
    EXPECT_TRUE(Widget(0)->isVisible());
    EXPECT_EQ(window->m_bLegendShown[0], VTrue);

    // on screen, the user changes a bound -> scheme saved at once.
    auto* upper = Widget(0)->findChild<QLineEdit*>(QStringLiteral("upper1"));
    // Setting the text alone does not count as finished input. The Return key sent afterwards
    // does, and since sendEvent is synchronous the scheme is already saved when the next check
    // reads it.
    upper->setText(QStringLiteral("25"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(upper, &enter);
    // Four levels over 10..50 give a step of 13.33 and the classes -90..10, 10..23, 23..37 and
    // 37..50. "upper1" is the upper bound of row 1, counted from 0, so the 23 becomes 25 there and
    // in the lower bound of row 2.
    Rows edited = *reset;
    edited[1].second = QStringLiteral("25");
    edited[2].first = QStringLiteral("25"); // the next class's lower bound follows
    EXPECT_EQ(Stored(m0), edited);

    // ... and a colour.
    auto previous = legend::SetColorPicker([](const QColor&, QWidget*) { return QColor(255, 0, 0); });
    Widget(0)->findChild<QToolButton*>(QStringLiteral("swatch3"))->click();
    legend::SetColorPicker(previous);
    // Red sits in the lowest byte, so QColor(255, 0, 0) is stored as 255.
    EXPECT_EQ(StoredColors(m0).at(3), QStringLiteral("255"));
    EXPECT_EQ(window->m_bLegendShown[0], VTrue);

    // any, CloseLegend -> no window, flag false, the scheme stays.
    QPointer<QWidget> closing = Widget(0);
    window->CloseLegend(0);
    EXPECT_FALSE(window->m_objLegend1);
    EXPECT_TRUE(closing.isNull());
    EXPECT_EQ(window->m_bLegendShown[0], VFalse);
    EXPECT_EQ(Stored(m0), edited);

    // no window, Show, scheme stored -> a new window with the edited legend, on screen.
    window->cmdLegend_Click();
    ASSERT_TRUE(window->m_objLegend1);
    TextArray ranges;
    window->m_objLegend1->GetRanges(ranges);
    EXPECT_EQ(RowsOf(ranges), edited);
    EXPECT_TRUE(Widget(0)->isVisible());
    EXPECT_EQ(window->m_bLegendShown[0], VTrue);

    // the mapping window unloads -> all five released; a new load, a new
    // store object, and Show finds the edited legend again.
    Select(2);
    // Gives the unload two kinds of slot to release: slot 0 with a legend on screen and slot 2
    // with one that is still hidden.
    Reset(QStringLiteral("2"));
    UnloadWindow();
    for (int p = 0; p < 5; ++p) {
        EXPECT_FALSE(window->LegendSlot(p)) << p;
        EXPECT_EQ(window->m_bLegendShown[static_cast<std::size_t>(p)], VFalse) << p << ": no window, not shown";
    }
    ShowWindow();
    Select(0);
    window->cmdLegend_Click();
    ASSERT_TRUE(window->m_objLegend1);
    window->m_objLegend1->GetRanges(ranges);
    EXPECT_EQ(RowsOf(ranges), edited);
    EXPECT_TRUE(Stored(QStringLiteral("Mapping2")));
}

// The name that comes with the event must not decide where the scheme goes; the slot's position
// does. The cases carry another slot's name, an unknown name, an empty one and the right one, for
// both events.
TEST_F(LegendsTest, ChangeHandlersSaveUnderTheSlotsNameWhateverTheEventCarries) {
    ShowWithSources();
    Select(2);
    Reset(QStringLiteral("3"));
    ASSERT_TRUE(window->m_objLegend3);
    struct Case {
        bool color;
        const char* carried;
    };
    const Case cases[] = {{true, "Mapping0"}, {false, "Other"}, {false, ""}, {true, "Mapping2"}};
    int k = 0;
    for (const Case& c : cases) {
        TextArray t;
        window->m_objLegend3->GetRanges(t);
        // A new lower bound in each round (-1000, -1001 and so on) proves that the stored value
        // stems from this event's save and not from an earlier round.
        t.At(0, 0) = QString::number(-1000 - k++);
        window->m_objLegend3->SetRanges(t);
        const QString carried = QString::fromUtf8(c.carried);
        if (c.color) window->m_objLegend3->ColorChange.Raise(carried);
        else window->m_objLegend3->ValueChange.Raise(carried);
        EXPECT_EQ(Stored(QStringLiteral("Mapping2"))->front().first, t.At(0, 0)) << c.carried;
        EXPECT_FALSE(Stored(QStringLiteral("Mapping0"))) << c.carried;
        EXPECT_FALSE(Stored(QStringLiteral("Other"))) << c.carried;
    }
}

// A store that cannot write: each failing save is shown once, and the legend
// window that raised the event is not handed the error.
class FailingStore : public ISchemeStore {
public:
    automation::VBool SchemeExists(const QString&) override { return VTrue; }
    // Raise throws, so no return value is needed. The counter goes up first and therefore counts
    // attempts, not successes.
    std::int16_t SaveScheme(const Ref<ILegendWindow>&, const QString&, VBool, VBool) override {
        ++saves;
        automation::Raise(automation::err::PermissionDenied, QStringLiteral("disk full"));
    }
    std::int16_t GetSchemeColors(const QString&, TextArray&) override { return 0; }
    std::int16_t GetSchemeRanges(const QString&, TextArray&) override { return 0; }
    std::int16_t LoadScheme(const QString&, const Ref<ILegendWindow>&, VBool, VBool) override { return 0; }
    int saves = 0;
};

TEST_F(LegendsTest, AFailingSaveInALegendEventIsShownOnce) {
    ShowWithSources();
    Select(2);
    Reset(QStringLiteral("3"));
    auto failing = automation::MakeRef<FailingStore>();
    // Swapped in only after the reset, whose own save has to succeed to fill the slot. The local
    // reference stays so that `saves` can be read at the end.
    window->m_objSchemeStore = failing;
    const QString message = QStringLiteral("The legend of Mapping2 could not be saved: disk full");
    ui->ExpectMsgBox(message, forms::mb::Critical, QStringLiteral("Information"));
    // The handler has to catch the store's error itself, show it with the scheme's name and the
    // error text, and return normally to the window that raised the event.
    EXPECT_NO_THROW(window->m_objLegend3->ValueChange.Raise(QStringLiteral("Mapping2")));
    ui->VerifyAllConsumed();
    ui->ExpectMsgBox(message, forms::mb::Critical, QStringLiteral("Information"));
    EXPECT_NO_THROW(window->m_objLegend3->ColorChange.Raise(QStringLiteral("Mapping2")));
    EXPECT_EQ(failing->saves, 2);
}

// A legend window and a scheme store that write every call, with its
// arguments, into one log; the store can fail its existence test or its load.
struct LegendLog {
    QStringList calls;
    bool existsFails = false, loadFails = false, stored = false;
};

class LoggingLegend : public ILegendWindow {
public:
    explicit LoggingLegend(std::shared_ptr<LegendLog> log) : m_log(std::move(log)) {}
    std::int16_t SetLevels(std::int16_t n, std::int16_t shown, std::int16_t a, std::int16_t b, std::int16_t c) override {
        return Log(QStringLiteral("SetLevels(%1,%2,%3,%4,%5)").arg(n).arg(shown).arg(a).arg(b).arg(c));
    }
    std::int16_t SetColorSettings(std::int16_t mode, std::int32_t c1, std::int32_t c2, std::int16_t a, std::int16_t b,
                                  std::int16_t c) override {
        return Log(QStringLiteral("SetColorSettings(%1,%2,%3,%4,%5,%6)").arg(mode).arg(c1).arg(c2).arg(a).arg(b).arg(c));
    }
    // Flattens the table to one line, for example "-90 10|10 20", so that a whole call can be
    // compared as a single string.
    std::int16_t SetRanges(const TextArray& ranges) override {
        QStringList cells;
        for (int r = 0; r <= ranges.UBound(1); ++r) cells << ranges.At(r, 0) + u' ' + ranges.At(r, 1);
        return Log(QStringLiteral("SetRanges(%1)").arg(cells.join(u'|')));
    }
    std::int16_t GetColors(TextArray&) override { return Log(QStringLiteral("GetColors")); }
    std::int16_t GetRanges(TextArray&) override { return Log(QStringLiteral("GetRanges")); }
    void ShowLegend(VBool show, std::int16_t x, std::int16_t y) override {
        Log(QStringLiteral("ShowLegend(%1,%2,%3)").arg(show).arg(x).arg(y));
    }

private:
    std::int16_t Log(const QString& call) {
        m_log->calls << call;
        return 0;
    }
    std::shared_ptr<LegendLog> m_log;
};

class LoggingStore : public ISchemeStore {
public:
    explicit LoggingStore(std::shared_ptr<LegendLog> log) : m_log(std::move(log)) {}
    VBool SchemeExists(const QString& name) override {
        // Logged before the possible error, so a call that fails still appears in the sequence.
        m_log->calls << QStringLiteral("SchemeExists(%1)").arg(name);
        if (m_log->existsFails) automation::Raise(automation::err::PermissionDenied, QStringLiteral("unreadable"));
        return automation::ToVBool(m_log->stored);
    }
    std::int16_t SaveScheme(const Ref<ILegendWindow>& legend, const QString& name, VBool a, VBool b) override {
        m_log->calls << QStringLiteral("SaveScheme(%1,%2,%3,%4)").arg(legend ? "window" : "none", name).arg(a).arg(b);
        // A save makes the later existence test succeed, as a real store would; this is what lets
        // Show proceed after a reset.
        m_log->stored = true;
        return 0;
    }
    std::int16_t GetSchemeColors(const QString&, TextArray&) override { return 0; }
    std::int16_t GetSchemeRanges(const QString&, TextArray&) override { return 0; }
    std::int16_t LoadScheme(const QString& name, const Ref<ILegendWindow>& legend, VBool a, VBool b) override {
        m_log->calls << QStringLiteral("LoadScheme(%1,%2,%3,%4)").arg(name, legend ? "window" : "none").arg(a).arg(b);
        if (m_log->loadFails) automation::Raise(automation::err::PermissionDenied, QStringLiteral("unreadable"));
        return 0;
    }

private:
    std::shared_ptr<LegendLog> m_log;
};

TEST_F(LegendsTest, ResetAndShowMakeTheContractsCallsWithItsArguments) {
    auto log = std::make_shared<LegendLog>();
    int created = 0;
    // While this object lives, creating the legend class by its ProgID yields the logging version.
    // It is set up before the window loads and counts how many legends the window asks for.
    automation::ScopedClassOverride legends(companions::kLegendWindowProgId, [&] {
        ++created;
        return Ref<automation::Object>(automation::MakeRef<LoggingLegend>(log));
    });
    ShowWithSources();
    // Replaced after the window is shown, so the logging store is the one in use from the reset
    // on.
    window->m_objSchemeStore = automation::MakeRef<LoggingStore>(log);
    Select(0);
    Reset(QStringLiteral("5"));
    // The save comes last because the store takes the scheme from the legend window, which must
    // have its levels, ranges and colours by then. A true VBool is -1 in the log.
    EXPECT_EQ(log->calls, (QStringList{"SetLevels(5,5,0,-1,0)", "SetRanges(-90 10|10 20|20 30|30 40|40 50)",
                                       "SetColorSettings(2,65280,16711680,0,0,20)", "SaveScheme(window,Mapping0,-1,0)"}));
    EXPECT_EQ(created, 1);

    log->calls.clear();
    window->cmdLegend_Click();
    // Load precedes show, so the legend already has its stored content when it appears.
    EXPECT_EQ(log->calls,
              (QStringList{"SchemeExists(Mapping0)", "LoadScheme(Mapping0,window,0,0)", "ShowLegend(-1,1000,1000)"}));
    EXPECT_EQ(created, 1) << "the reset's window is the one shown";
    EXPECT_EQ(window->m_bLegendShown[0], VTrue);

    log->calls.clear();
    window->cmdLegend_Click(); // on screen already: neither loaded again nor shown again
    EXPECT_EQ(log->calls, QStringList{"SchemeExists(Mapping0)"});
}

// Show goes on as if the scheme existed when the existence test itself fails,
// and a failing load is skipped: the window is created, shown and flagged.
TEST_F(LegendsTest, ShowGoesOnWhenTheExistenceTestOrTheLoadFails) {
    auto log = std::make_shared<LegendLog>();
    automation::ScopedClassOverride legends(companions::kLegendWindowProgId, [&] {
        return Ref<automation::Object>(automation::MakeRef<LoggingLegend>(log));
    });
    ShowWithSources();
    window->m_objSchemeStore = automation::MakeRef<LoggingStore>(log);
    const struct {
        bool existsFails, loadFails;
    } rows[] = {{true, false}, {true, true}, {false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "exists fails " << r.existsFails << ", load fails " << r.loadFails);
        // Empties the slot so that every round has to create its window; for a legend already on
        // screen Show would stop after the existence test. In the first round the slot is still
        // empty, which CloseLegend accepts.
        window->CloseLegend(1);
        Select(1);
        log->calls.clear();
        // When the existence test fails, the store also holds no scheme, so going on cannot be
        // explained by a scheme being there.
        log->stored = !r.existsFails;
        log->existsFails = r.existsFails;
        log->loadFails = r.loadFails;
        window->cmdLegend_Click(); // no message expected
        EXPECT_EQ(log->calls,
                  (QStringList{"SchemeExists(Mapping1)", "LoadScheme(Mapping1,window,0,0)", "ShowLegend(-1,1000,1000)"}));
        EXPECT_TRUE(window->m_objLegend2);
        EXPECT_EQ(window->m_bLegendShown[1], VTrue);
    }
    window->CloseLegend(1);
}

TEST_F(LegendsTest, CloseLegendTrapsNothingAndPositionsBeyondFiveHaveNoSlot) {
    ShowWithSources();
    // One position past the last slot and one before the first. The error has to reach the caller,
    // so returning normally counts as a failure.
    for (std::int16_t bad : {std::int16_t{5}, std::int16_t{-1}}) {
        try {
            window->CloseLegend(bad);
            ADD_FAILURE() << bad << ": no error";
        } catch (const automation::AutomationError& e) {
            EXPECT_EQ(e.number(), automation::err::SubscriptOutOfRange);
        }
    }
    // Position 5: the table is computed, but nothing is created or saved.
    window->ResetLegend(5, 3);
    EXPECT_FALSE(Stored(QStringLiteral("Mapping5")));
    for (int p = 0; p < 5; ++p) EXPECT_FALSE(window->LegendSlot(p)) << p;
}

TEST_F(LegendsTest, SchemesBelongToPositionsWhenASourceIsDeleted) {
    ShowWithSources();
    for (int i = 0; i < 3; ++i) {
        Select(i);
        // Levels 2, 3 and 4 for positions 0, 1 and 2: the number of classes later tells whose
        // legend a scheme is.
        Reset(QString::number(i + 2));
    }
    Select(1);
    window->cmdLegend_Click();
    ASSERT_EQ(window->m_bLegendShown[1], VTrue);
    ui->ExpectMsgBox(QStringLiteral(" Do you really want to delete it ?"), forms::mb::YesNo, QStringLiteral("Question"),
                     forms::mb::Yes);
    window->cmdDelete_Click();
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_FALSE(window->m_objLegend2) << "slot 1 closed";
    EXPECT_EQ(window->m_bLegendShown[1], VFalse);
    EXPECT_TRUE(window->m_objLegend1) << "other slots untouched";
    EXPECT_TRUE(window->m_objLegend3);
    ASSERT_TRUE(Stored(QStringLiteral("Mapping1")));
    EXPECT_EQ(Stored(QStringLiteral("Mapping1"))->size(), 3u) << "the deleted source's legend stays";
    ASSERT_TRUE(Stored(QStringLiteral("Mapping2")));
    EXPECT_EQ(Stored(QStringLiteral("Mapping2"))->size(), 4u);

    // The source that moved up to position 1 is shown with "Mapping1".
    Select(1);
    window->cmdLegend_Click();
    ASSERT_TRUE(window->m_objLegend2);
    TextArray ranges;
    window->m_objLegend2->GetRanges(ranges);
    // C had four classes at position 2 but is now at position 1, so it shows the three classes
    // once made for B. Schemes are not renamed when positions shift.
    EXPECT_EQ(RowsOf(ranges), *Stored(QStringLiteral("Mapping1")));
}

} // namespace
} // namespace zz::testing
