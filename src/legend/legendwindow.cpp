#include "legend/legendwindow.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/automation/convert.h"
#include "platform/forms/forms.h"

namespace zz::legend {

using automation::Raise;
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
// around it aside, is one number with "." as the decimal point.
bool ReadsAsNumber(const QString& text) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(v);
}

} // namespace

ColorPicker SetColorPicker(ColorPicker picker) {
    return std::exchange(Picker(), std::move(picker));
}

std::vector<QColor> ColorRamp(const QColor& first, const QColor& last, int count) {
    std::vector<QColor> out;
    if (count <= 0) return out;
    if (count == 1) return {first};
    const QColor a = first.toHsv(), b = last.toHsv();
    // An achromatic end has no hue of its own: it takes the other end's.
    float h1 = a.hsvHueF(), h2 = b.hsvHueF();
    if (h1 < 0) h1 = h2 < 0 ? 0 : h2;
    if (h2 < 0) h2 = h1;
    float dh = h2 - h1;
    if (dh > 0.5f) dh -= 1;
    if (dh < -0.5f) dh += 1;
    for (int i = 0; i < count; ++i) {
        if (i == 0) { out.push_back(first); continue; }
        if (i == count - 1) { out.push_back(last); continue; }
        const float t = static_cast<float>(i) / static_cast<float>(count - 1);
        float h = std::fmod(h1 + t * dh + 1.0f, 1.0f);
        const float s = a.hsvSaturationF() + t * (b.hsvSaturationF() - a.hsvSaturationF());
        const float v = a.valueF() + t * (b.valueF() - a.valueF());
        out.push_back(QColor::fromHsvF(h, s, v).toRgb());
    }
    return out;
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
        auto* layout = new QVBoxLayout(this);
        m_grid = new QGridLayout;
        m_grid->addWidget(new QLabel(QStringLiteral("Colour")), 0, 0);
        m_grid->addWidget(new QLabel(QStringLiteral("From")), 0, 1);
        m_grid->addWidget(new QLabel(QStringLiteral("To")), 0, 2);
        layout->addLayout(m_grid);
        m_hint = new QLabel;
        m_hint->setObjectName(QStringLiteral("hint"));
        m_hint->setWordWrap(true);
        m_hint->setStyleSheet(QStringLiteral("color: #b00000"));
        m_hint->hide();
        layout->addWidget(m_hint);
        layout->addStretch();
    }

    void Detach() { m_owner = nullptr; }
    bool Busy() const { return m_busy > 0; }

    struct Row {
        QToolButton* swatch;
        QLineEdit* bound[2];
    };

    // Shows `count` rows; creates the ones never shown before.
    void SetRowCount(int count) {
        while (static_cast<int>(m_rows.size()) < count) AddRow();
        for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) {
            const bool on = r < count;
            m_rows[r].swatch->setVisible(on);
            m_rows[r].bound[0]->setVisible(on);
            m_rows[r].bound[1]->setVisible(on);
        }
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
    void SetHint(const QString& text) {
        m_hint->setText(text);
        m_hint->setVisible(!text.isEmpty());
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept(); // hides the window; the object stays
        Call([](LegendWindow* o) { o->UserClosed(); });
    }

private:
    template <class F>
    void Call(F&& f) {
        if (!m_owner) return;
        ++m_busy;
        {
            automation::Ref<LegendWindow> keep(m_owner);
            f(m_owner);
        } // releasing `keep` may destroy the owner, which detaches us
        --m_busy;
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
        m_rows.push_back(row);
    }

    LegendWindow* m_owner;
    int m_busy = 0;
    QGridLayout* m_grid;
    QLabel* m_hint;
    std::vector<Row> m_rows;
};

// ---------------------------------------------------------------------------

LegendWindow::LegendWindow() : m_view(std::make_unique<LegendView>(this)) {}

LegendWindow::~LegendWindow() {
    m_view->Detach();
    m_view->hide();
    // A view that is delivering the call that released us goes when it returns.
    if (m_view->Busy()) m_view.release()->deleteLater();
}

QWidget* LegendWindow::Widget() const { return m_view.get(); }

QColor LegendWindow::RampColor(int row, int count) const {
    if (m_colorMode == 1) return m_color1;
    return ColorRamp(m_color1, m_color2, count)[static_cast<std::size_t>(row)];
}

void LegendWindow::Refresh() {
    const int n = static_cast<int>(m_classes.size());
    m_view->SetRowCount(n);
    for (int r = 0; r < n; ++r) {
        const Class& c = m_classes[static_cast<std::size_t>(r)];
        m_view->SetRow(r, c.color, c.lower, c.upper, m_swatchSize);
    }
    m_view->setWindowTitle(m_schemeName.isEmpty() ? QStringLiteral("Legend")
                                                   : QStringLiteral("Legend - ") + m_schemeName);
}

std::int16_t LegendWindow::SetLevels(std::int16_t nLevels, std::int16_t, std::int16_t, std::int16_t, std::int16_t) {
    if (nLevels < 0 || nLevels > kMaxLevels)
        Raise(err::InvalidProcedureCall, QStringLiteral("A legend has 0 to %1 classes, not %2").arg(kMaxLevels).arg(nLevels));
    const std::size_t old = m_classes.size();
    m_classes.resize(static_cast<std::size_t>(nLevels));
    for (std::size_t r = old; r < m_classes.size(); ++r)
        m_classes[r].color = RampColor(static_cast<int>(r), nLevels);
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
    const int n = static_cast<int>(m_classes.size());
    for (int r = 0; r < n; ++r) m_classes[static_cast<std::size_t>(r)].color = RampColor(r, n);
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

void LegendWindow::ShowLegend(automation::VBool bShow, std::int16_t x, std::int16_t y) {
    if (!bShow) {
        m_view->hide();
        return;
    }
    forms::PlaceInTwips(m_view.get(), x, y);
    m_view->show();
    m_view->raise();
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

// An edit that does not read as a number is refused: the stored bound is put
// back and a hint says why. An accepted edit is stored as typed, blanks aside.
void LegendWindow::UserEditedBound(int row, int column, const QString& text) {
    if (row < 0 || row >= static_cast<int>(m_classes.size())) return;
    Class& c = m_classes[static_cast<std::size_t>(row)];
    QString& bound = column == 0 ? c.lower : c.upper;
    const QString typed = text.trimmed();
    if (typed == bound) return;
    if (!ReadsAsNumber(typed)) {
        m_view->SetHint(QStringLiteral("\"%1\" is not a number. Type the bound as a number, such as 120 or -5.5.")
                            .arg(text));
        Refresh();
        return;
    }
    m_view->SetHint({});
    bound = typed;
    Refresh();
    ValueChange.Raise(m_schemeName);
}

} // namespace zz::legend
