#pragma once
// The legend window's classing panel: how to build the classes (method,
// number of classes, precision of the bounds, colour ramp) with an Apply
// button, and the field's histogram with each class bound as a vertical line
// in its class's colour. A line is dragged with the mouse or, once clicked,
// moved with the arrow keys (Shift: ten steps); it snaps to the precision and
// stays strictly between its neighbours. The panel only shows and reports:
// its owner (the legend window) changes the classes and hands them back.
#include <functional>
#include <span>
#include <vector>

#include <QColor>
#include <QWidget>

#include "legend/classes/breaks.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace zz::legend {

class Histogram : public QWidget {
public:
    explicit Histogram(QWidget* parent = nullptr);

    // The field's values, ascending; the span must outlive the next SetValues.
    void SetValues(std::span<const double> sorted);
    // Bound b of n + 1: b = 0 the first lower bound, b = r the bound shared by
    // classes r - 1 and r, b = n the last upper bound; colours per class.
    void SetBounds(std::vector<double> bounds, std::vector<QColor> colors);
    void SetPrecision(int precision) { m_precision = precision; }
    void SetLogScale(bool on);
    int Bins() const { return static_cast<int>(m_bins.size()); }
    std::span<const std::int64_t> BinCounts() const { return m_bins; }
    int Selected() const { return m_selected; }
    // The x of a value and the value of an x, in widget pixels.
    double XOf(double value) const;
    double ValueAt(double x) const;

    // Bound b is to move to value; finished at the end of a drag or a key.
    std::function<void(int bound, double value, bool finished)> moved;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Rebin();
    double Snapped(int bound, double value) const;
    QRectF Plot() const;

    std::span<const double> m_values;
    std::vector<std::int64_t> m_bins;
    double m_lo = 0, m_hi = 1;
    std::vector<double> m_bounds;
    std::vector<QColor> m_colors;
    int m_precision = 0;
    bool m_log = false;
    int m_selected = -1;
    bool m_dragging = false, m_dragMoved = false;
    double m_dragValue = 0;
};

class ClassingPanel : public QWidget {
public:
    explicit ClassingPanel(QWidget* parent = nullptr);

    // The choices as the controls hold them, and setting them (no signal).
    Classing Choice() const;
    int Classes() const;
    void SetChoice(const Classing& c, int classes);
    void SetNote(const QString& text);
    Histogram* Plot() const { return m_histogram; }

    std::function<void()> apply;

private:
    QComboBox* m_method;
    QSpinBox* m_classes;
    QComboBox* m_precision;
    QComboBox* m_ramp;
    QCheckBox* m_reverse;
    QCheckBox* m_log;
    QPushButton* m_apply;
    QLabel* m_note;
    Histogram* m_histogram;
};

} // namespace zz::legend
