#pragma once
// Colour ramps for graded classes, computed in OKLab (Björn Ottosson's
// perceptual space), widget-free: the legend window and the map host's
// headless command colour a legend alike.
#include <span>
#include <vector>

#include <QColor>
#include <QString>

namespace zz::legend {

// The ramp of the legend window's colour mode 2: `count` colours from
// `first` to `last`, both exact, the ones between evenly spaced by perceived
// difference along the path from one to the other in OKLCh (lightness,
// chroma and hue, hue the short way round; chroma reduced where the path
// leaves the sRGB gamut).
std::vector<QColor> ColorRamp(const QColor& first, const QColor& last, int count);

// Perceived difference of two colours: the Euclidean distance in OKLab
// (about 0.02 is just noticeable; pure green to pure blue is about 0.67).
double OkLabDistance(const QColor& a, const QColor& b);

// A named ramp: its stops, joined by straight lines in OKLab. Sequential
// ramps run from light to dark (or dark to light); a diverging one runs from
// one hue through a light neutral middle to another.
struct NamedRamp {
    QString key;   // as the command line and the scheme store name it
    QString label; // as the window shows it
    bool diverging = false;
    std::vector<QColor> stops;
};
std::span<const NamedRamp> NamedRamps();
// The ramp of that key (without regard to case), or null.
const NamedRamp* FindRamp(const QString& key);

// `count` colours of the ramp `key`, evenly spaced by perceived difference
// (a diverging ramp keeps its neutral middle at the centre), reversed when
// asked. The empty key is the tool's own green to blue, as ColorRamp gives
// it. Unknown key: none.
std::vector<QColor> RampColors(const QString& key, int count, bool reversed);

} // namespace zz::legend
