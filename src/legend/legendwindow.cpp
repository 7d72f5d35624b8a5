#include "legend/legendwindow.h"

#include "legend/classingpanel.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/automation/convert.h"
#include "platform/dao/dao.h"
#include "platform/forms/callbacks.h"
#include "platform/forms/forms.h"

namespace zz::legend {

using automation::Raise;
using automation::Ref;
using automation::TextArray;
namespace err = automation::err;

namespace {

constexpr int kMaxLevels = 32;

std::optional<QColor> DialogColor(const QColor& initial, QWidget* parent) {
    const QColor c = QColorDialog::getColor(initial, parent, QStringLiteral("Class Colour"),
                                            QColorDialog::DontUseNativeDialog);
    if (!c.isValid()) return std::nullopt;
    return c;
}

ColorPicker& Picker() {
    static ColorPicker picker;
    return picker;
}

// A bound as the user typed it reads as a number when the whole text, blanks
// around it aside, is one finite number with "." as the decimal point.
std::optional<double> ReadNumber(const QString& text) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace

ColorPicker SetColorPicker(ColorPicker picker) {
    return std::exchange(Picker(), std::move(picker));
}

// ---------------------------------------------------------------------------
// The widget. It keeps one row of controls per class it ever showed and hides
// the rows beyond the current count, so that no control is destroyed while it
// may be delivering a signal. It calls its owner only through Call(), which
// keeps the owner alive for the call and lets the owner's destructor tell
// whether the view is still on the call stack.

class LegendView : public QWidget {
public:
    explicit LegendView(LegendWindow* owner) : m_owner(owner) {
        setWindowTitle(QStringLiteral("Legend"));
        setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
        auto* layout = new QVBoxLayout;
        auto* beside = new QHBoxLayout(this);
        beside->addLayout(layout);
        beside->addWidget(m_panel = NewPanel(), 1);
        m_grid = new QGridLayout;
        m_grid->addWidget(new QLabel(QStringLiteral("Colour")), 0, 0);
        m_grid->addWidget(new QLabel(QStringLiteral("From")), 0, 1);
        m_grid->addWidget(new QLabel(QStringLiteral("To")), 0, 2);
        m_countHeader = new QLabel(QStringLiteral("Records"));
        m_countHeader->hide();
        m_grid->addWidget(m_countHeader, 0, 3);
        layout->addLayout(m_grid);
        m_note = new QLabel;
        m_note->setObjectName(QStringLiteral("note"));
        m_note->setWordWrap(true);
        m_note->hide();
        layout->addWidget(m_note);
        m_hint = new QLabel;
        m_hint->setObjectName(QStringLiteral("hint"));
        m_hint->setWordWrap(true);
        m_hint->setStyleSheet(QStringLiteral("color: #b00000"));
        m_hint->hide();
        layout->addWidget(m_hint);
        layout->addStretch();
    }

    void Detach() { m_owner = nullptr; }
    forms::FocusReturn focusBack; // the window the user opened the legend from
    ClassingPanel* Panel() const { return m_panel; }
    // Inside a call to the owner: the owner's release must not delete us then.
    const forms::CallbackDepth& Busy() const { return m_busy; }

    struct Row {
        QToolButton* swatch;
        QLineEdit* bound[2];
        QLabel* count;
    };

    // Shows `count` rows; creates the ones never shown before.
    void SetRowCount(int count) {
        while (static_cast<int>(m_rows.size()) < count) AddRow();
        for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) {
            const bool on = r < count;
            m_rows[r].swatch->setVisible(on);
            m_rows[r].bound[0]->setVisible(on);
            m_rows[r].bound[1]->setVisible(on);
            if (!on) m_rows[r].count->hide();
        }
    }
    // Record counts per row, or none (the column hides).
    void SetCounts(const std::vector<std::int64_t>& counts) {
        m_countHeader->setVisible(!counts.empty());
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            const bool on = r < counts.size();
            if (on) m_rows[r].count->setText(QString::number(counts[r]));
            m_rows[r].count->setVisible(on);
        }
    }
    void SetNote(const QString& text) {
        m_note->setText(text);
        m_note->setVisible(!text.isEmpty());
    }
    void SetRow(int r, const QColor& color, const QString& lower, const QString& upper, int swatchSize) {
        Row& row = m_rows[static_cast<std::size_t>(r)];
        QPixmap px(swatchSize, swatchSize);
        px.fill(color);
        row.swatch->setIcon(QIcon(px));
        row.swatch->setIconSize(QSize(swatchSize, swatchSize));
        row.swatch->setToolTip(QStringLiteral("Colour of class %1: click to change it").arg(r + 1));
        row.bound[0]->setText(lower);
        row.bound[1]->setText(upper);
    }
    // The red line of a refused edit. Hidden again, a window taller than its
    // content needs goes back to that height (the line's height given back).
    void SetHint(const QString& text) {
        const bool was = m_hint->isVisible() || !m_hint->text().isEmpty();
        m_hint->setText(text);
        m_hint->setVisible(!text.isEmpty());
        if (text.isEmpty() && was && isWindow()) {
            layout()->activate();
            const int h = sizeHint().height();
            if (height() > h) resize(width(), h);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            close(); // as the close box: CloseWindow, the object stays
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept(); // hides the window; the object stays
        if (isVisible()) forms::KeepPlace(QStringLiteral("Legend"), this);
        focusBack.Restore(); // the user goes on in the window the legend was opened from
        Call([](LegendWindow* o) { o->UserClosed(); });
    }

private:
    template <class F>
    void Call(F&& f) {
        if (!m_owner) return;
        m_busy.Run([&] {
            automation::Ref<LegendWindow> keep(m_owner);
            f(m_owner);
        }); // releasing `keep` may destroy the owner, which detaches us
    }

    // The method, ramp and histogram panel, reporting to the owner.
    ClassingPanel* NewPanel() {
        auto* panel = new ClassingPanel;
        panel->apply = [this] { Call([](LegendWindow* o) { o->UserApplied(); }); };
        panel->Plot()->moved = [this](int b, double v, bool finished) {
            Call([=](LegendWindow* o) { o->UserMovedBound(b, v, finished); });
        };
        return panel;
    }

    void AddRow() {
        const int r = static_cast<int>(m_rows.size());
        Row row;
        row.swatch = new QToolButton;
        row.swatch->setObjectName(QStringLiteral("swatch%1").arg(r));
        connect(row.swatch, &QToolButton::clicked, this,
                [this, r] { Call([r](LegendWindow* o) { o->UserClickedSwatch(r); }); });
        m_grid->addWidget(row.swatch, r + 1, 0);
        for (int c = 0; c < 2; ++c) {
            auto* edit = new QLineEdit;
            edit->setObjectName(QStringLiteral("%1%2").arg(c == 0 ? QStringLiteral("lower") : QStringLiteral("upper")).arg(r));
            edit->setToolTip(c == 0 ? QStringLiteral("Lower bound of class %1").arg(r + 1)
                                    : QStringLiteral("Upper bound of class %1").arg(r + 1));
            connect(edit, &QLineEdit::editingFinished, this, [this, r, c, edit] {
                Call([r, c, edit](LegendWindow* o) { o->UserEditedBound(r, c, edit->text()); });
            });
            m_grid->addWidget(edit, r + 1, c + 1);
            row.bound[c] = edit;
        }
        row.count = new QLabel;
        row.count->setObjectName(QStringLiteral("count%1").arg(r));
        row.count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.count->hide();
        m_grid->addWidget(row.count, r + 1, 3);
        m_rows.push_back(row);
    }

    LegendWindow* m_owner;
    ClassingPanel* m_panel = nullptr;
    forms::CallbackDepth m_busy;
    QGridLayout* m_grid;
    QLabel* m_countHeader;
    QLabel* m_note;
    QLabel* m_hint;
    std::vector<Row> m_rows;
};

// ---------------------------------------------------------------------------

LegendWindow::LegendWindow() : m_view(std::make_unique<LegendView>(this)) {}

LegendWindow::~LegendWindow() {
    m_view->Detach();
    m_view->hide();
    // A view that is delivering the call that released us goes when it returns.
    LegendView* view = m_view.release();
    forms::DeleteNowOrLater(view, view->Busy());
}

QWidget* LegendWindow::Widget() const { return m_view.get(); }

std::vector<QColor> LegendWindow::ModeColors(int count) const {
    if (m_colorMode == 1) return std::vector<QColor>(static_cast<std::size_t>(std::max(count, 0)), m_color1);
    return ColorRamp(m_color1, m_color2, count);
}

// Every change shown (an accepted edit, a colour, a legend handed in) ends
// the hint of an earlier refused edit; a refusal sets its hint after this.
void LegendWindow::Refresh() {
    m_view->SetHint({});
    const int n = static_cast<int>(m_classes.size());
    m_view->SetRowCount(n);
    for (int r = 0; r < n; ++r) {
        const Class& c = m_classes[static_cast<std::size_t>(r)];
        m_view->SetRow(r, c.color, c.lower, c.upper, m_swatchSize);
    }
    Recount();
    ShowBoundsInHistogram();
    m_view->setWindowTitle(Title());
}

// The data source and field the legend classes; the scheme name is the
// tool's internal slot name and says nothing to the user.
QString LegendWindow::Title() const {
    if (m_table.isEmpty()) return QStringLiteral("Legend");
    if (m_field.isEmpty()) return QStringLiteral("Legend - %1").arg(m_table);
    return QStringLiteral("Legend - %1 : %2").arg(m_table, m_field);
}

// Counts as the map points are classed: a value belongs to the first class
// with lower < value <= upper, bounds read as numeric prefix values.
void LegendWindow::Recount() {
    m_counts.clear();
    m_outside = 0;
    if (!m_values) {
        m_view->SetCounts({});
        m_view->SetNote(m_sourceProblem);
        return;
    }
    std::vector<std::pair<double, double>> bounds;
    for (const Class& c : m_classes)
        bounds.emplace_back(automation::NumericPrefixValue(c.lower), automation::NumericPrefixValue(c.upper));
    legend::ClassCounts counts = CountClasses(*m_values, bounds);
    m_counts = std::move(counts.perClass);
    m_outside = counts.outside;
    m_view->SetCounts(m_counts);
    m_view->SetNote(m_outside == 0 ? QString()
                                   : QStringLiteral("%1 of %2 records lie in no class and are not drawn on the map.")
                                         .arg(m_outside).arg(m_values->size()));
}

// Reads the field's values from the mapping database, read-only. A database,
// table or field that cannot be read leaves the counts out and says why.
void LegendWindow::ReadSourceValues() {
    m_values.reset();
    m_sourceProblem.clear();
    if (m_database.isEmpty() || m_table.isEmpty() || m_field.isEmpty()) return;
    try {
        const Ref<dao::Database> db = dao::OpenDatabase(m_database, false, true, QString());
        std::vector<double> values = db->FieldNumbers(m_table, m_field);
        SortValues(values); // counts and histogram bins by binary search
        m_values = std::move(values);
    } catch (const automation::AutomationError& e) {
        m_sourceProblem = QStringLiteral("The records of %1 cannot be counted: %2").arg(m_table, e.description());
    }
    m_view->Panel()->Plot()->SetValues(m_values ? std::span<const double>(*m_values) : std::span<const double>());
}

std::int16_t LegendWindow::SetLevels(std::int16_t nLevels, std::int16_t, std::int16_t, std::int16_t, std::int16_t) {
    if (nLevels < 0 || nLevels > kMaxLevels)
        Raise(err::InvalidProcedureCall, QStringLiteral("A legend has 0 to %1 classes, not %2").arg(kMaxLevels).arg(nLevels));
    const std::size_t old = m_classes.size();
    m_classes.resize(static_cast<std::size_t>(nLevels));
    if (old < m_classes.size()) {
        const std::vector<QColor> ramp = ModeColors(nLevels);
        for (std::size_t r = old; r < m_classes.size(); ++r) m_classes[r].color = ramp[r];
    }
    m_view->Panel()->SetChoice(m_classing.value_or(m_view->Panel()->Choice()), nLevels);
    Refresh();
    return 0;
}

std::int16_t LegendWindow::SetColorSettings(std::int16_t nMode, std::int32_t lColor1, std::int32_t lColor2,
                                            std::int16_t, std::int16_t, std::int16_t c) {
    if (nMode != 1 && nMode != 2)
        Raise(err::InvalidProcedureCall, QStringLiteral("Colour mode %1 is not known (1 one colour, 2 a ramp)").arg(nMode));
    m_colorMode = nMode;
    m_color1 = automation::ColorFromBgr(lColor1);
    m_color2 = automation::ColorFromBgr(lColor2);
    m_swatchSize = std::clamp<int>(c, 8, 64);
    const std::vector<QColor> ramp = ModeColors(static_cast<int>(m_classes.size()));
    for (std::size_t r = 0; r < m_classes.size(); ++r) m_classes[r].color = ramp[r];
    Refresh();
    return 0;
}

std::int16_t LegendWindow::SetRanges(const TextArray& ranges) {
    if (ranges.Dims() != 2)
        Raise(err::TypeMismatch, QStringLiteral("The class ranges must be a two-dimensional array of texts"));
    const std::int32_t rows = ranges.UBound(1) + 1;
    const std::int32_t cols = ranges.UBound(2) + 1;
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(m_classes.size()); ++r) {
        Class& c = m_classes[static_cast<std::size_t>(r)];
        c.lower = r < rows && cols > 0 ? ranges.At(r, 0) : QString();
        c.upper = r < rows && cols > 1 ? ranges.At(r, 1) : QString();
    }
    m_view->SetHint({}); // a hint about an earlier entry no longer applies
    m_classing.reset();  // bounds from the caller, not from a method
    Refresh();
    return 0;
}

std::int16_t LegendWindow::GetColors(TextArray& colors) {
    TextArray out = TextArray::Dim1(static_cast<std::int32_t>(m_classes.size()) - 1);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(m_classes.size()); ++r)
        out.At(r) = QString::number(automation::BgrFromColor(m_classes[static_cast<std::size_t>(r)].color));
    colors = std::move(out);
    return 0;
}

std::int16_t LegendWindow::GetRanges(TextArray& ranges) {
    TextArray out = TextArray::Dim2(static_cast<std::int32_t>(m_classes.size()) - 1, 1);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(m_classes.size()); ++r) {
        out.At(r, 0) = m_classes[static_cast<std::size_t>(r)].lower;
        out.At(r, 1) = m_classes[static_cast<std::size_t>(r)].upper;
    }
    ranges = std::move(out);
    return 0;
}

std::int16_t LegendWindow::SetColors(const TextArray& colors) {
    if (colors.Dims() != 1)
        Raise(err::TypeMismatch, QStringLiteral("The class colours must be a one-dimensional array of texts"));
    std::vector<QColor> parsed;
    const std::int32_t count = std::min<std::int32_t>(colors.UBound(1) + 1, static_cast<std::int32_t>(m_classes.size()));
    for (std::int32_t r = 0; r < count; ++r) {
        bool ok = false;
        const qlonglong v = colors.At(r).trimmed().toLongLong(&ok);
        if (!ok || v < 0 || v > 0xFFFFFF)
            Raise(err::TypeMismatch, QStringLiteral("\"%1\" is not a colour number").arg(colors.At(r)));
        parsed.push_back(automation::ColorFromBgr(static_cast<std::int32_t>(v)));
    }
    for (std::size_t r = 0; r < parsed.size(); ++r) m_classes[r].color = parsed[r];
    Refresh();
    return 0;
}

void LegendWindow::SetSchemeName(const QString& strName) {
    m_schemeName = strName;
    Refresh();
}

void LegendWindow::SetLegendSource(const QString& strDatabase, const QString& strTable, const QString& strField) {
    if (strDatabase == m_database && strTable == m_table && strField == m_field) return;
    m_database = strDatabase;
    m_table = strTable;
    m_field = strField;
    m_values.reset(); // read at the next showing, or now when shown
    m_sourceProblem.clear();
    if (m_view->isVisible()) ReadSourceValues();
    Refresh();
}

void LegendWindow::GetLegendSource(QString& strDatabase, QString& strTable, QString& strField) const {
    strDatabase = m_database;
    strTable = m_table;
    strField = m_field;
}

void LegendWindow::ShowLegend(automation::VBool bShow, std::int16_t x, std::int16_t y) {
    if (!bShow) {
        m_view->hide();
        return;
    }
    ReadSourceValues(); // the data may have changed since the last showing
    Refresh();
    // Placed at the size it will have: a window never shown is still at Qt's
    // default size, far larger, and no place beside the tool would be free.
    if (!m_view->testAttribute(Qt::WA_Resized)) m_view->adjustSize();
    // Where the user left the last legend, else beside the tool, not over it or the host's bars.
    if (const auto at = forms::RememberedPlace(QStringLiteral("Legend"), m_view->sizeHint() + QSize(2, 34)))
        m_view->move(*at);
    else
        forms::PlaceFreeInTwips(m_view.get(), x, y);
    forms::KeepAboveHost(m_view.get()); // after placing it (forms.h)
    if (!m_view->isVisible()) m_view->focusBack = forms::FocusReturn();
    forms::ShowActive(m_view.get()); // the user asked for it: it takes the keyboard
}

void LegendWindow::UserClosed() {
    CloseWindow.Raise();
}

// The picker chooses; a colour other than the class's own replaces it.
void LegendWindow::UserClickedSwatch(int row) {
    if (row < 0 || row >= static_cast<int>(m_classes.size())) return;
    const QColor current = m_classes[static_cast<std::size_t>(row)].color;
    const ColorPicker& pick = Picker();
    const std::optional<QColor> chosen = pick ? pick(current, m_view.get()) : DialogColor(current, m_view.get());
    if (!chosen || !chosen->isValid() || chosen->rgb() == current.rgb()) return;
    m_classes[static_cast<std::size_t>(row)].color = chosen->toRgb();
    Refresh();
    ColorChange.Raise(m_schemeName);
}

// An edit is taken when it reads as a number and keeps the bounds in
// increasing order: above the other bound of its class and, across the
// shared bound, below the far bound of the neighbouring class. Taken, it is
// stored as typed (blanks aside) in both classes that share it, so the
// classes stay contiguous and no value falls between them. Refused, the
// stored bounds come back and the hint says why; any accepted entry clears it.
void LegendWindow::UserEditedBound(int row, int column, const QString& text) {
    const int n = static_cast<int>(m_classes.size());
    if (row < 0 || row >= n || column < 0 || column > 1) return;
    const QString typed = text.trimmed();
    const std::optional<double> value = ReadNumber(typed);
    if (!value) {
        Refresh(); // the stored bounds come back
        m_view->SetHint(QStringLiteral("\"%1\" is not a number. Type the bound as a number, such as 120 or -5.5.")
                            .arg(text));
        return;
    }
    // The class below the bound and the class above it (one of them may not exist).
    const int below = column == 1 ? row : row - 1;
    const int above = below + 1;
    const auto at = [this](int r, int c) -> QString& {
        Class& k = m_classes[static_cast<std::size_t>(r)];
        return c == 0 ? k.lower : k.upper;
    };
    // Neighbouring bounds that are still empty (a class just added) set no limit.
    const std::optional<double> floor = below >= 0 ? ReadNumber(at(below, 0)) : std::nullopt;
    const std::optional<double> ceiling = above < n ? ReadNumber(at(above, 1)) : std::nullopt;
    if ((floor && !(*value > *floor)) || (ceiling && !(*value < *ceiling))) {
        QString range;
        if (floor && ceiling) range = QStringLiteral("above %1 and below %2").arg(at(below, 0), at(above, 1));
        else if (floor) range = QStringLiteral("above %1").arg(at(below, 0));
        else range = QStringLiteral("below %1").arg(at(above, 1));
        Refresh(); // the stored bounds come back
        m_view->SetHint(QStringLiteral("%1 is refused: this bound must lie %2, so that every class keeps a "
                                       "range of its own.").arg(typed, range));
        return;
    }
    bool changed = false;
    const auto put = [&](int r, int c) {
        if (r < 0 || r >= n || at(r, c) == typed) return;
        at(r, c) = typed;
        changed = true;
    };
    put(below, 1);
    put(above, 0);
    Refresh();
    if (changed) ValueChange.Raise(m_schemeName);
}

// ---------------------------------------------------------------------------
// Classing: methods, ramps and the histogram.

// Lines at every bound the map points read: the first lower bound, then the
// upper bound of each class (which is the next class's lower bound).
void LegendWindow::ShowBoundsInHistogram() {
    std::vector<double> bounds;
    std::vector<QColor> colors;
    for (std::size_t r = 0; r < m_classes.size(); ++r) {
        if (r == 0) bounds.push_back(automation::NumericPrefixValue(m_classes[r].lower));
        bounds.push_back(automation::NumericPrefixValue(m_classes[r].upper));
        colors.push_back(m_classes[r].color);
    }
    m_view->Panel()->Plot()->SetBounds(std::move(bounds), std::move(colors));
}

void LegendWindow::SetClassing(const std::optional<Classing>& c) {
    m_classing = c;
    m_view->Panel()->SetChoice(c.value_or(Classing{}), static_cast<int>(m_classes.size()));
    m_view->Panel()->SetNote({});
}

bool LegendWindow::ApplyClassing(const Classing& c, int classes) {
    if (!m_values) ReadSourceValues();
    ClassingPanel& panel = *m_view->Panel();
    if (!m_values || m_values->empty()) {
        panel.SetNote(!m_values ? (m_sourceProblem.isEmpty()
                                       ? QStringLiteral("This legend does not know its field, so it cannot class the field's values.")
                                       : m_sourceProblem)
                                : QStringLiteral("The field has no numbers to class; the classes are kept."));
        return false;
    }
    const Bounds bounds = Classify(*m_values, c.method, classes, c.precision);
    if (bounds.empty()) {
        panel.SetNote(QStringLiteral("The field's values are too large to class by this method; the classes are kept."));
        return false;
    }
    const int n = static_cast<int>(bounds.size());
    std::vector<QColor> colors;
    if (!c.ramp.isEmpty()) colors = RampColors(c.ramp, n, c.reversed);
    if (colors.empty()) { // the window's own ramp of SetColorSettings
        colors = ModeColors(n);
        if (c.reversed) std::reverse(colors.begin(), colors.end());
    }
    bool valuesChanged = m_classing != c || static_cast<int>(m_classes.size()) != n, colorsChanged = valuesChanged;
    m_classes.resize(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        Class& k = m_classes[static_cast<std::size_t>(r)];
        valuesChanged = valuesChanged || k.lower != bounds[static_cast<std::size_t>(r)].first || k.upper != bounds[static_cast<std::size_t>(r)].second;
        colorsChanged = colorsChanged || k.color.rgb() != colors[static_cast<std::size_t>(r)].rgb();
        k.lower = bounds[static_cast<std::size_t>(r)].first;
        k.upper = bounds[static_cast<std::size_t>(r)].second;
        k.color = colors[static_cast<std::size_t>(r)];
    }
    m_classing = c;
    panel.SetChoice(c, classes); // as applied, also when called, not clicked
    QStringList notes;
    if (n < classes)
        notes << QStringLiteral("%1 gives %2 for these values, not %3.")
                     .arg(MethodLabel(c.method), n == 1 ? QStringLiteral("one class") : QStringLiteral("%1 classes").arg(n))
                     .arg(classes);
    for (int r = 0; r < n; ++r)
        if (bounds[static_cast<std::size_t>(r)].first == bounds[static_cast<std::size_t>(r)].second) {
            notes << QStringLiteral("Some classes have no range at this precision; choose more decimals.");
            break;
        }
    panel.SetNote(notes.join(u' '));
    m_view->SetHint({});
    Refresh();
    if (valuesChanged) ValueChange.Raise(m_schemeName);
    if (colorsChanged) ColorChange.Raise(m_schemeName);
    return true;
}

void LegendWindow::UserApplied() {
    ApplyClassing(m_view->Panel()->Choice(), m_view->Panel()->Classes());
}

// The moved bound is one text in both classes that share it, as an edit in
// the table keeps it; the histogram has kept it inside its neighbours.
void LegendWindow::UserMovedBound(int bound, double value, bool finished) {
    const int n = static_cast<int>(m_classes.size());
    if (bound < 0 || bound > n) return;
    const QString text = DecimalText(value, m_view->Panel()->Choice().precision);
    if (bound > 0) m_classes[static_cast<std::size_t>(bound - 1)].upper = text;
    if (bound < n) m_classes[static_cast<std::size_t>(bound)].lower = text;
    m_view->SetHint({});
    Refresh();
    if (finished) ValueChange.Raise(m_schemeName);
}

} // namespace zz::legend
