#pragma once
// LegendWindow: a graded legend shown as a user reads one, a row per class with
// its colour swatch and its lower and upper bound. The user picks a colour on a
// swatch and edits a bound in place; each accepted change raises ColorChange or
// ValueChange with the scheme name that the store last saved or loaded the
// legend under. Closing the window hides it and raises CloseWindow; the object
// stays usable. Releasing the last reference destroys the window.
//
// Arguments of the contract, as this window reads them:
//   SetLevels(nLevels, nShown, a, b, c)   nLevels classes (0..32; 5 otherwise).
//       Rows already there keep their bounds and colours, new rows get empty
//       bounds and their place on the colour ramp. The window always shows every
//       class, so nShown is accepted and ignored; a, b, c (0, -1, 0) are reserved.
//   SetColorSettings(nMode, lColor1, lColor2, a, b, c)   colours in 0x00BBGGRR.
//       nMode 1: every class lColor1. nMode 2: a ramp, first class lColor1 and
//       last lColor2 exactly, the ones between evenly spaced by perceived
//       difference along the path from one to the other in OKLCh (lightness,
//       chroma and hue, hue the short way round; chroma reduced where the path
//       leaves the sRGB gamut), so neighbouring classes differ equally to the
//       eye. Other modes fail with 5.
//       a and b are reserved; c is the swatch side in pixels (8..64).
//       Applies to every class at once and to classes that SetLevels adds later.
//   ShowLegend(bShow, x, y)   true: shows the window at x, y twips on the
//       screen, or at the nearest place from there that covers neither the
//       host's bars nor another window of ours (forms::PlaceFreeInTwips), above
//       the host's main window (forms::KeepAboveHost), and, when the legend knows its source, reads the field's
//       values again to count the records of each class; false: hides it (no
//       CloseWindow).
//
// Editing keeps the classes contiguous: the upper bound of class k and the
// lower bound of class k + 1 are one value, so editing either moves the other.
// A bound must read as a number and keep the bounds in increasing order (each
// class keeps a range of its own); otherwise the edit is refused and a hint
// below the rows says why, until the next accepted entry.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>

#include "companions/legend.h"
#include "legend/classes/breaks.h"
#include "legend/classes/ramps.h"

class QWidget;

namespace zz::legend {

// Asks the user for a colour: the chosen one, or nullopt when cancelled. The
// window uses a non-native QColorDialog; tests install their own answer.
using ColorPicker = std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)>;
// Installs `picker` (an empty one restores the dialog) and returns the previous one.
ColorPicker SetColorPicker(ColorPicker picker);

class LegendView;

class LegendWindow : public companions::ILegendWindow {
public:
    LegendWindow();
    ~LegendWindow() override;

    std::int16_t SetLevels(std::int16_t nLevels, std::int16_t nShown, std::int16_t a, std::int16_t b,
                           std::int16_t c) override;
    std::int16_t SetColorSettings(std::int16_t nMode, std::int32_t lColor1, std::int32_t lColor2, std::int16_t a,
                                  std::int16_t b, std::int16_t c) override;
    std::int16_t SetRanges(const automation::TextArray& ranges) override;
    std::int16_t GetColors(automation::TextArray& colors) override;
    std::int16_t GetRanges(automation::TextArray& ranges) override;
    void ShowLegend(automation::VBool bShow, std::int16_t x, std::int16_t y) override;
    std::int16_t SetColors(const automation::TextArray& colors) override;
    void SetSchemeName(const QString& strName) override;
    void SetLegendSource(const QString& strDatabase, const QString& strTable, const QString& strField) override;
    void GetLegendSource(QString& strDatabase, QString& strTable, QString& strField) const override;

    // Records per class as the map points class them (the first class with
    // lower < value <= upper) and the records with a value in no class; empty
    // and 0 while the legend has not read its source (no source, or the
    // database, table or field cannot be read).
    const std::vector<std::int64_t>& ClassCounts() const { return m_counts; }
    std::int64_t OutsideCount() const { return m_outside; }

    // How the classes were last built by a method (Apply, or the scheme that
    // was loaded); none after Reset's table or a plain SetRanges. The store
    // keeps it with the scheme, and the classing panel shows it.
    std::optional<Classing> GetClassing() const { return m_classing; }
    void SetClassing(const std::optional<Classing>& c);
    // Builds `classes` classes by `c` from the field's values (read now when
    // they were not yet), colours them from the ramp and raises ValueChange
    // (and ColorChange when a colour changed). False, with a note in the
    // panel, when the field's values cannot be read or there are none.
    bool ApplyClassing(const Classing& c, int classes);

    QString SchemeName() const { return m_schemeName; }
    // The widget, for tests and for the host's window management.
    QWidget* Widget() const;

    // Called by the view after the user acted; each raises its event.
    void UserClosed();
    void UserClickedSwatch(int row);
    void UserEditedBound(int row, int column, const QString& text);
    void UserApplied();
    // Bound b (0: the first lower bound, r: the bound of classes r - 1 and r)
    // moved to `value` in the histogram; `finished` at the end of a drag.
    void UserMovedBound(int bound, double value, bool finished);

private:
    struct Class {
        QColor color;
        QString lower, upper;
    };
    // The `count` colours of the colour mode's ramp, row 0 first: one ramp
    // computed for all rows (each ramp costs a walk along its OKLCh path).
    std::vector<QColor> ModeColors(int count) const;
    void Refresh();
    void ReadSourceValues();
    void Recount();
    void ShowBoundsInHistogram();
    QString Title() const;

    std::vector<Class> m_classes;
    int m_colorMode = 2;
    QColor m_color1{0, 255, 0}, m_color2{0, 0, 255};
    int m_swatchSize = 20;
    QString m_schemeName;
    QString m_database, m_table, m_field;
    std::optional<std::vector<double>> m_values; // the field's non-null values, ascending, once read
    std::optional<Classing> m_classing;
    QString m_sourceProblem;                     // why they could not be read
    std::vector<std::int64_t> m_counts;
    std::int64_t m_outside = 0;
    std::unique_ptr<LegendView> m_view;
};

} // namespace zz::legend
