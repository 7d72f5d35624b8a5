#include "legend/classingpanel.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "legend/classes/ramps.h"

namespace zz::legend {

namespace {
constexpr int kBins = 128;       // bars over min..max
constexpr double kGrabPixels = 5; // how near a line a press takes it
constexpr int kMargin = 6;

double Step(int precision) { return std::pow(10.0, -precision); }
} // namespace

Histogram::Histogram(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("histogram"));
    setMinimumSize(220, 110);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
    setToolTip(QStringLiteral("The field's values. Drag a class bound, or click it and use the arrow keys."));
}

void Histogram::SetValues(std::span<const double> sorted) {
    m_values = sorted;
    m_selected = -1;
    // The finite values' range (a file may hold 1e999).
    const auto first = std::find_if(sorted.begin(), sorted.end(), [](double v) { return std::isfinite(v); });
    const auto last = std::find_if(sorted.rbegin(), sorted.rend(), [](double v) { return std::isfinite(v); });
    m_lo = first == sorted.end() ? 0 : *first;
    m_hi = last == sorted.rend() ? 1 : *last;
    if (m_hi <= m_lo) m_lo -= 0.5, m_hi += 0.5;
    Rebin();
}

// The bins come from binary searches on the sorted values: O(bins log n).
void Histogram::Rebin() {
    m_bins.assign(m_values.empty() ? 0 : kBins, 0);
    std::size_t from = 0;
    for (int i = 0; i < static_cast<int>(m_bins.size()); ++i) {
        const double edge = m_lo + (m_hi - m_lo) * (i + 1) / kBins;
        const std::size_t to = i + 1 == kBins ? m_values.size()
                                              : static_cast<std::size_t>(std::upper_bound(m_values.begin(), m_values.end(), edge) - m_values.begin());
        m_bins[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(to - from);
        from = to;
    }
    update();
}

void Histogram::SetBounds(std::vector<double> bounds, std::vector<QColor> colors) {
    m_bounds = std::move(bounds);
    m_colors = std::move(colors);
    if (m_selected >= static_cast<int>(m_bounds.size())) m_selected = -1;
    update();
}

void Histogram::SetLogScale(bool on) {
    m_log = on;
    update();
}

QRectF Histogram::Plot() const { return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin - 14); }

double Histogram::XOf(double value) const {
    const QRectF p = Plot();
    return p.left() + (value - m_lo) / (m_hi - m_lo) * p.width();
}

double Histogram::ValueAt(double x) const {
    const QRectF p = Plot();
    return m_lo + (x - p.left()) / p.width() * (m_hi - m_lo);
}

// Rounded to the precision and kept at least one step inside its neighbours.
double Histogram::Snapped(int bound, double value) const {
    const double step = Step(m_precision);
    double v = std::round(value / step) * step;
    if (bound > 0) v = std::max(v, m_bounds[static_cast<std::size_t>(bound - 1)] + step);
    if (bound + 1 < static_cast<int>(m_bounds.size())) v = std::min(v, m_bounds[static_cast<std::size_t>(bound + 1)] - step);
    return v;
}

void Histogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QRectF plot = Plot();
    const std::int64_t top = m_bins.empty() ? 1 : std::max<std::int64_t>(1, *std::max_element(m_bins.begin(), m_bins.end()));
    const auto height = [&](std::int64_t c) {
        if (c <= 0) return 0.0;
        return m_log ? std::log1p(static_cast<double>(c)) / std::log1p(static_cast<double>(top)) : static_cast<double>(c) / static_cast<double>(top);
    };
    const double w = plot.width() / std::max<std::size_t>(1, m_bins.size());
    for (std::size_t i = 0; i < m_bins.size(); ++i) {
        const double h = height(m_bins[i]) * plot.height();
        p.fillRect(QRectF(plot.left() + static_cast<double>(i) * w, plot.bottom() - h, std::max(1.0, w - 0.5), h), QColor(120, 120, 120));
    }
    p.setPen(palette().text().color());
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawText(QRectF(plot.left(), plot.bottom() + 1, plot.width(), 14), Qt::AlignLeft, QString::number(m_lo, 'g', 6));
    p.drawText(QRectF(plot.left(), plot.bottom() + 1, plot.width(), 14), Qt::AlignRight, QString::number(m_hi, 'g', 6));
    for (std::size_t b = 0; b < m_bounds.size(); ++b) {
        const double x = XOf(m_bounds[b]);
        if (x < rect().left() || x > rect().right()) continue;
        const std::size_t c = std::min(b == 0 ? 0 : b - 1, m_colors.empty() ? 0 : m_colors.size() - 1);
        const int width = static_cast<int>(b) == m_selected ? 4 : 2;
        // A dark edge keeps a light class colour visible on the light ground.
        p.setPen(QPen(QColor(40, 40, 40), width + 2));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(QPen(m_colors.empty() ? Qt::black : m_colors[c], width));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

void Histogram::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    int best = -1;
    double nearest = kGrabPixels + 1;
    for (int b = 0; b < static_cast<int>(m_bounds.size()); ++b) {
        const double d = std::abs(XOf(m_bounds[static_cast<std::size_t>(b)]) - e->position().x());
        if (d <= nearest) best = b, nearest = d; // the later of equal lines: one can be pulled off the other
    }
    m_selected = best;
    m_dragging = best >= 0;
    m_dragMoved = false;
    if (best >= 0) m_dragValue = m_bounds[static_cast<std::size_t>(best)];
    update();
}

void Histogram::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging || m_selected < 0) return;
    const double v = Snapped(m_selected, ValueAt(e->position().x()));
    if (v == m_dragValue) return;
    m_dragValue = v;
    m_dragMoved = true;
    if (moved) moved(m_selected, v, false);
}

void Histogram::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_dragging) return;
    m_dragging = false;
    if (m_dragMoved && moved) moved(m_selected, m_dragValue, true);
}

void Histogram::keyPressEvent(QKeyEvent* e) {
    const int dir = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
    if (dir == 0 || m_selected < 0 || m_selected >= static_cast<int>(m_bounds.size())) {
        QWidget::keyPressEvent(e);
        return;
    }
    const double steps = (e->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    const double v = Snapped(m_selected, m_bounds[static_cast<std::size_t>(m_selected)] + dir * steps * Step(m_precision));
    if (v != m_bounds[static_cast<std::size_t>(m_selected)] && moved) moved(m_selected, v, true);
}

// ---------------------------------------------------------------------------

namespace {
// The swatch of a ramp's seven colours. The colours never change, so each
// ramp is walked once per process rather than once per legend window made.
QIcon RampIcon(const QString& key) {
    static std::map<QString, std::vector<QColor>> swatches; // GUI thread only, as every panel
    auto it = swatches.find(key);
    if (it == swatches.end()) it = swatches.emplace(key, RampColors(key, 7, false)).first;
    const std::vector<QColor>& c = it->second;
    QPixmap px(42, 12);
    QPainter p(&px);
    for (std::size_t i = 0; i < c.size(); ++i) p.fillRect(static_cast<int>(i) * 6, 0, 6, 12, c[i]);
    return QIcon(px);
}
} // namespace

ClassingPanel::ClassingPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("classing"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    m_method = new QComboBox;
    m_method->setObjectName(QStringLiteral("method"));
    for (const Method m : AllMethods()) m_method->addItem(MethodLabel(m), MethodKey(m));
    form->addRow(QStringLiteral("Method"), m_method);
    m_classes = new QSpinBox;
    m_classes->setObjectName(QStringLiteral("classes"));
    m_classes->setRange(kMinClasses, kMaxClasses);
    form->addRow(QStringLiteral("Classes"), m_classes);
    m_precision = new QComboBox;
    m_precision->setObjectName(QStringLiteral("precision"));
    m_precision->addItem(QStringLiteral("Whole numbers"), 0);
    for (int p = 1; p <= kMaxPrecision; ++p)
        m_precision->addItem(p == 1 ? QStringLiteral("1 decimal") : QStringLiteral("%1 decimals").arg(p), p);
    form->addRow(QStringLiteral("Bounds"), m_precision);
    m_ramp = new QComboBox;
    m_ramp->setObjectName(QStringLiteral("ramp"));
    m_ramp->setToolTip(QStringLiteral("Every ramp but the tool's own green to blue is safe for colour-blind readers"));
    m_ramp->addItem(RampIcon(QString()), QStringLiteral("Green - blue (the tool's own)"), QString());
    for (const NamedRamp& r : NamedRamps()) m_ramp->addItem(RampIcon(r.key), r.label, r.key);
    m_reverse = new QCheckBox(QStringLiteral("Reversed"));
    m_reverse->setObjectName(QStringLiteral("reverseRamp"));
    // Narrow enough to sit beside the classes on a small screen.
    for (QComboBox* box : {m_method, m_precision}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(12);
    }
    // A ramp's name says what kind it is ("(diverging)"): the box shows the
    // longest whole, beside a shorter sample of the colours.
    qsizetype longestRamp = 0;
    for (int i = 0; i < m_ramp->count(); ++i) longestRamp = std::max(longestRamp, m_ramp->itemText(i).size());
    m_ramp->setIconSize(QSize(42, 12));
    m_ramp->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_ramp->setMinimumContentsLength(static_cast<int>(longestRamp));
    form->addRow(QStringLiteral("Colours"), m_ramp);
    form->addRow(QString(), m_reverse);
    layout->addLayout(form);
    m_apply = new QPushButton(QStringLiteral("Apply"));
    m_apply->setObjectName(QStringLiteral("apply"));
    m_apply->setToolTip(QStringLiteral("Fill the classes from the field's values by the method"));
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (apply) apply();
    });
    auto* row = new QHBoxLayout;
    m_log = new QCheckBox(QStringLiteral("Log counts"));
    m_log->setObjectName(QStringLiteral("logScale"));
    row->addWidget(m_log);
    row->addStretch();
    row->addWidget(m_apply);
    layout->addLayout(row);
    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("classingNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    layout->addWidget(m_note);
    m_histogram = new Histogram;
    layout->addWidget(m_histogram, 1);
    connect(m_log, &QCheckBox::toggled, m_histogram, [this](bool on) { m_histogram->SetLogScale(on); });
    connect(m_precision, &QComboBox::currentIndexChanged, m_histogram,
            [this] { m_histogram->SetPrecision(m_precision->currentData().toInt()); });
}

Classing ClassingPanel::Choice() const {
    Classing c;
    c.method = MethodOfKey(m_method->currentData().toString()).value_or(Method::Band);
    c.precision = m_precision->currentData().toInt();
    c.ramp = m_ramp->currentData().toString();
    c.reversed = m_reverse->isChecked();
    return c;
}

int ClassingPanel::Classes() const { return m_classes->value(); }

void ClassingPanel::SetChoice(const Classing& c, int classes) {
    const QSignalBlocker b1(m_method), b2(m_precision), b3(m_ramp), b4(m_reverse), b5(m_classes);
    m_method->setCurrentIndex(std::max(0, m_method->findData(MethodKey(c.method))));
    m_precision->setCurrentIndex(std::clamp(c.precision, 0, kMaxPrecision));
    m_ramp->setCurrentIndex(std::max(0, m_ramp->findData(c.ramp)));
    m_reverse->setChecked(c.reversed);
    m_classes->setValue(std::clamp(classes, kMinClasses, kMaxClasses));
    m_histogram->SetPrecision(c.precision);
}

void ClassingPanel::SetNote(const QString& text) {
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

} // namespace zz::legend
