#include "legend/classes/ramps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zz::legend {

namespace {

// OKLab (Björn Ottosson's perceptual space) from and to sRGB, components 0..1.
struct Lab {
    double L, a, b;
};

double ToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double FromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

Lab ToOkLab(const QColor& color) {
    const QColor c = color.toRgb();
    const double r = ToLinear(c.redF()), g = ToLinear(c.greenF()), b = ToLinear(c.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Linear sRGB of an OKLab colour; components may leave 0..1 (out of gamut).
void ToLinearRgb(const Lab& c, double rgb[3]) {
    const double l = std::pow(c.L + 0.3963377774 * c.a + 0.2158037573 * c.b, 3);
    const double m = std::pow(c.L - 0.1055613458 * c.a - 0.0638541728 * c.b, 3);
    const double s = std::pow(c.L - 0.0894841775 * c.a - 1.2914855480 * c.b, 3);
    rgb[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    rgb[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    rgb[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076127010 * s;
}

bool InGamut(const Lab& c) {
    double rgb[3];
    ToLinearRgb(c, rgb);
    constexpr double eps = 1e-7;
    return std::all_of(rgb, rgb + 3, [](double v) { return v >= -eps && v <= 1 + eps; });
}

QColor ToColor(const Lab& c) {
    double rgb[3];
    ToLinearRgb(c, rgb);
    return QColor::fromRgbF(static_cast<float>(std::clamp(FromLinear(std::clamp(rgb[0], 0.0, 1.0)), 0.0, 1.0)),
                            static_cast<float>(std::clamp(FromLinear(std::clamp(rgb[1], 0.0, 1.0)), 0.0, 1.0)),
                            static_cast<float>(std::clamp(FromLinear(std::clamp(rgb[2], 0.0, 1.0)), 0.0, 1.0)));
}

// The point at t (0..1) of the OKLCh path from `a` to `b`: lightness and
// chroma linear, hue the short way round (an achromatic end takes the other
// end's hue). Outside the gamut the chroma is reduced, lightness and hue kept.
Lab PathPoint(const Lab& a, const Lab& b, double t) {
    const double ca = std::hypot(a.a, a.b), cb = std::hypot(b.a, b.b);
    constexpr double kGrey = 1e-4;
    double ha = std::atan2(a.b, a.a), hb = std::atan2(b.b, b.a);
    if (ca < kGrey) ha = hb;
    if (cb < kGrey) hb = ha;
    double dh = hb - ha;
    if (dh > M_PI) dh -= 2 * M_PI;
    if (dh < -M_PI) dh += 2 * M_PI;
    const double L = a.L + t * (b.L - a.L), h = ha + t * dh;
    double lo = 0, hi = ca + t * (cb - ca);
    const auto at = [&](double c) { return Lab{L, c * std::cos(h), c * std::sin(h)}; };
    if (InGamut(at(hi))) return at(hi);
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (InGamut(at(mid)) ? lo : hi) = mid;
    }
    return at(lo);
}

double Distance(const Lab& x, const Lab& y) { return std::sqrt((x.L - y.L) * (x.L - y.L) + (x.a - y.a) * (x.a - y.a) + (x.b - y.b) * (x.b - y.b)); }



// A path through OKLab sampled finely, with the length run up to each sample.
struct SampledPath {
    std::vector<Lab> at;
    std::vector<double> length;
    void Add(const Lab& p) {
        length.push_back(at.empty() ? 0.0 : length.back() + Distance(at.back(), p));
        at.push_back(p);
    }
    // The point a fraction f (0..1) of the way along.
    Lab Along(double f) const {
        const double want = length.back() * std::clamp(f, 0.0, 1.0);
        const auto it = std::lower_bound(length.begin(), length.end(), want);
        const std::size_t j = it == length.begin() ? 1 : std::min<std::size_t>(static_cast<std::size_t>(it - length.begin()), length.size() - 1);
        const double span = length[j] - length[j - 1];
        const double t = span > 0 ? (want - length[j - 1]) / span : 0;
        const Lab& p = at[j - 1];
        const Lab& q = at[j];
        return {p.L + t * (q.L - p.L), p.a + t * (q.a - p.a), p.b + t * (q.b - p.b)};
    }
};

constexpr int kSamples = 512;

// Straight lines in OKLab through the stops.
SampledPath Polyline(std::span<const QColor> stops) {
    SampledPath path;
    if (stops.size() == 1) path.Add(ToOkLab(stops[0]));
    for (std::size_t s = 0; s + 1 < stops.size(); ++s) {
        const Lab a = ToOkLab(stops[s]), b = ToOkLab(stops[s + 1]);
        for (int i = s == 0 ? 0 : 1; i <= kSamples; ++i) {
            const double t = static_cast<double>(i) / kSamples;
            path.Add({a.L + t * (b.L - a.L), a.a + t * (b.a - a.a), a.b + t * (b.b - a.b)});
        }
    }
    return path;
}

QColor Hex(unsigned rgb) { return QColor::fromRgb(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }

std::vector<QColor> Stops(std::initializer_list<unsigned> hex) {
    std::vector<QColor> out;
    for (const unsigned h : hex) out.push_back(Hex(h));
    return out;
}

} // namespace

double OkLabDistance(const QColor& a, const QColor& b) { return Distance(ToOkLab(a), ToOkLab(b)); }

// The path is sampled finely and the classes are placed at equal steps of
// its length in OKLab, so the gamut's bends do not crowd some neighbours.
std::vector<QColor> ColorRamp(const QColor& first, const QColor& last, int count) {
    std::vector<QColor> out;
    if (count <= 0) return out;
    if (count == 1) return {first};
    const Lab a = ToOkLab(first), b = ToOkLab(last);
    SampledPath path;
    for (int i = 0; i <= kSamples; ++i) path.Add(PathPoint(a, b, static_cast<double>(i) / kSamples));
    out.push_back(first);
    for (int k = 1; k < count - 1; ++k) out.push_back(ToColor(path.Along(static_cast<double>(k) / (count - 1))));
    out.push_back(last);
    return out;
}

// Published perceptually even and colour-blind-safe ramps (their stops in
// sRGB): the viridis and cividis sequences, single-hue sequences and
// diverging ones that stay apart for the common colour-vision deficiencies.
std::span<const NamedRamp> NamedRamps() {
    static const std::vector<NamedRamp> ramps{
        {QStringLiteral("viridis"), QStringLiteral("Viridis"), false,
         Stops({0x440154, 0x482878, 0x3e4989, 0x31688e, 0x26828e, 0x1f9e89, 0x35b779, 0x6ece58, 0xb5de2b, 0xfde725})},
        {QStringLiteral("cividis"), QStringLiteral("Cividis"), false,
         Stops({0x00204d, 0x31446b, 0x666970, 0x958f78, 0xcbba69, 0xffea46})},
        {QStringLiteral("blues"), QStringLiteral("Blues"), false,
         Stops({0xf7fbff, 0xdeebf7, 0xc6dbef, 0x9ecae1, 0x6baed6, 0x4292c6, 0x2171b5, 0x08519c, 0x08306b})},
        {QStringLiteral("oranges"), QStringLiteral("Oranges"), false,
         Stops({0xfff5eb, 0xfee6ce, 0xfdd0a2, 0xfdae6b, 0xfd8d3c, 0xf16913, 0xd94801, 0xa63603, 0x7f2704})},
        {QStringLiteral("red-blue"), QStringLiteral("Red - blue (diverging)"), true,
         Stops({0xb2182b, 0xd6604d, 0xf4a582, 0xfddbc7, 0xf7f7f7, 0xd1e5f0, 0x92c5de, 0x4393c3, 0x2166ac})},
        {QStringLiteral("orange-purple"), QStringLiteral("Orange - purple (diverging)"), true,
         Stops({0xb35806, 0xe08214, 0xfdb863, 0xfee0b6, 0xf7f7f7, 0xd8daeb, 0xb2abd2, 0x8073ac, 0x542788})},
        {QStringLiteral("brown-teal"), QStringLiteral("Brown - teal (diverging)"), true,
         Stops({0x8c510a, 0xbf812d, 0xdfc27d, 0xf6e8c3, 0xf5f5f5, 0xc7eae5, 0x80cdc1, 0x35978f, 0x01665e})},
    };
    return ramps;
}

const NamedRamp* FindRamp(const QString& key) {
    for (const NamedRamp& r : NamedRamps())
        if (r.key.compare(key.trimmed(), Qt::CaseInsensitive) == 0) return &r;
    return nullptr;
}

std::vector<QColor> RampColors(const QString& key, int count, bool reversed) {
    std::vector<QColor> out;
    if (count <= 0) return out;
    if (key.trimmed().isEmpty()) {
        out = ColorRamp(QColor(0, 255, 0), QColor(0, 0, 255), count);
    } else if (const NamedRamp* r = FindRamp(key)) {
        const std::span<const QColor> stops = r->stops;
        const std::size_t half = stops.size() / 2;
        // A diverging ramp is two sequences that meet in its neutral middle.
        const SampledPath whole = Polyline(stops), low = Polyline(stops.first(half + 1)), high = Polyline(stops.subspan(half));
        for (int i = 0; i < count; ++i) {
            const double u = count == 1 ? 0.5 : static_cast<double>(i) / (count - 1);
            if (!r->diverging) out.push_back(ToColor(whole.Along(u)));
            else out.push_back(ToColor(u <= 0.5 ? low.Along(u * 2) : high.Along(u * 2 - 1)));
        }
    } else {
        return out;
    }
    if (reversed) std::reverse(out.begin(), out.end());
    return out;
}

} // namespace zz::legend
