#include "legend/classes/breaks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "platform/automation/convert.h"

namespace zz::legend {

namespace {

constexpr std::array kMethods{Method::Band,   Method::Equal,      Method::Quantile, Method::Natural,
                              Method::StdDev, Method::HalfStdDev, Method::Pretty};

std::int64_t Pow10(int p) {
    std::int64_t s = 1;
    while (p-- > 0) s *= 10;
    return s;
}

// A bound as a whole number of steps 10^-p: the text and the value the map
// points read from it.
struct Grid {
    int p;
    QString Text(std::int64_t m) const {
        const bool negative = m < 0;
        QString digits = QString::number(negative ? -m : m);
        if (p > 0) {
            if (digits.size() <= p) digits = QString(p + 1 - digits.size(), u'0') + digits;
            digits.insert(digits.size() - p, u'.');
        }
        return negative && m != 0 ? u'-' + digits : digits;
    }
    double Value(std::int64_t m) const { return automation::NumericPrefixValue(Text(m)); }
    std::int64_t Nearest(double x) const { return std::llround(x * static_cast<double>(Pow10(p))); }
    // The least step whose value is at or above x.
    std::int64_t AtOrAbove(double x) const {
        std::int64_t m = Nearest(x);
        while (Value(m) < x) ++m;
        while (Value(m - 1) >= x) --m;
        return m;
    }
    // The greatest step whose value lies below x.
    std::int64_t Below(double x) const {
        std::int64_t m = Nearest(x);
        while (Value(m) >= x) --m;
        while (Value(m + 1) < x) ++m;
        return m;
    }
};

// A cut between two classes: ideally a bound in [gapLow, gapHigh), where it
// moves no value across; otherwise the nearest step to `at`.
struct Cut {
    double at;
    std::optional<std::pair<double, double>> gap;
};

// The bounds from a first lower bound below `low`, the cuts, and a last upper
// bound at or above `high`, never decreasing.
Bounds Finish(double low, double high, const std::vector<Cut>& cuts, const Grid& g) {
    const std::int64_t first = g.Below(low), last = g.AtOrAbove(high);
    std::vector<std::int64_t> at{first};
    for (const Cut& c : cuts) {
        std::int64_t m = g.Nearest(c.at);
        if (c.gap) {
            const std::int64_t inGap = g.AtOrAbove(c.gap->first);
            if (g.Value(inGap) < c.gap->second) m = inGap;
        }
        at.push_back(std::clamp(m, at.back(), last));
    }
    at.push_back(last);
    Bounds out;
    for (std::size_t r = 0; r + 1 < at.size(); ++r) out.emplace_back(g.Text(at[r]), g.Text(at[r + 1]));
    return out;
}

// Reset's rule: a band of width 100 ending at the minimum, then equal steps
// to the maximum; at precision 0 exactly the tool's 16-bit bound texts.
Bounds Band(double lo, double hi, int classes, int p) {
    const auto text = [p](double x) -> QString {
        if (p == 0) return automation::BoundText(x).value_or(QString());
        return DecimalText(x, p);
    };
    Bounds out{{text(lo - 100), text(lo)}};
    const int k = classes - 1;
    const double s = (lo - hi) / k;
    for (int r = 1; r <= k; ++r) out.emplace_back(text(lo - (r - 1) * s), text(lo - r * s));
    return out;
}

Bounds StdDevBounds(std::span<const double> v, int classes, double sigmas, const Grid& g) {
    const double n = static_cast<double>(v.size());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
    double ss = 0;
    for (const double x : v) ss += (x - mean) * (x - mean);
    const double s = std::sqrt(ss / n) * sigmas;
    // Cuts at mean + (j - classes/2) s: a cut at the mean for an even number
    // of classes, a class centred on it for an odd one.
    std::vector<Cut> cuts;
    for (int j = 1; j < classes; ++j) cuts.push_back({mean + (j - classes / 2.0) * s, std::nullopt});
    // The outer classes reach the extremes; where the data stop short of the
    // outer cut, they keep the width s (and hold nothing).
    const double low = cuts.front().at > v.front() ? v.front() : cuts.front().at - s;
    const double high = cuts.back().at < v.back() ? v.back() : cuts.back().at + s;
    return Finish(low, high, cuts, g);
}

// Pretty breaks: multiples of the least step of 1, 2 or 5 x 10^e (and at
// least one unit of the precision) that covers the values in at most
// `classes` classes.
Bounds PrettyBounds(double lo, double hi, int classes, const Grid& g) {
    for (std::int64_t unit = 1; unit < std::numeric_limits<std::int64_t>::max() / 50; unit *= 10)
        for (const std::int64_t f : {1, 2, 5}) {
            const std::int64_t step = f * unit;
            // The greatest multiple below lo and the least at or above hi.
            std::int64_t first = g.Below(lo);
            first -= ((first % step) + step) % step;
            while (g.Value(first + step) < lo) first += step;
            std::int64_t last = g.AtOrAbove(hi);
            last += (step - ((last % step) + step) % step) % step;
            while (g.Value(last - step) >= hi) last -= step;
            if ((last - first) / step > classes) continue;
            Bounds out;
            for (std::int64_t m = first; m < last; m += step) out.emplace_back(g.Text(m), g.Text(m + step));
            return out;
        }
    return {};
}

} // namespace

std::span<const Method> AllMethods() { return kMethods; }

QString MethodKey(Method m) {
    switch (m) {
    case Method::Band: return QStringLiteral("band");
    case Method::Equal: return QStringLiteral("equal");
    case Method::Quantile: return QStringLiteral("quantile");
    case Method::Natural: return QStringLiteral("natural");
    case Method::StdDev: return QStringLiteral("stddev");
    case Method::HalfStdDev: return QStringLiteral("halfstddev");
    case Method::Pretty: return QStringLiteral("pretty");
    }
    return {};
}

std::optional<Method> MethodOfKey(const QString& key) {
    for (const Method m : kMethods)
        if (MethodKey(m).compare(key.trimmed(), Qt::CaseInsensitive) == 0) return m;
    return std::nullopt;
}

QString MethodLabel(Method m) {
    switch (m) {
    case Method::Band: return QStringLiteral("Band + equal steps");
    case Method::Equal: return QStringLiteral("Equal interval");
    case Method::Quantile: return QStringLiteral("Quantile (equal count)");
    case Method::Natural: return QStringLiteral("Natural breaks (exact)");
    case Method::StdDev: return QStringLiteral("Standard deviation (1 \u03c3)");
    case Method::HalfStdDev: return QStringLiteral("Standard deviation (\u00bd \u03c3)");
    case Method::Pretty: return QStringLiteral("Pretty breaks (1, 2, 5)");
    }
    return {};
}

QString DecimalText(double x, int precision) {
    return Grid{std::clamp(precision, 0, kMaxPrecision)}.Text(std::llround(x * static_cast<double>(Pow10(precision))));
}

Bounds Classify(std::span<const double> sorted, Method method, int classes, int precision) {
    // Infinities (a file may hold 1e999) lie in no class of finite bounds.
    while (!sorted.empty() && std::isinf(sorted.front())) sorted = sorted.subspan(1);
    while (!sorted.empty() && std::isinf(sorted.back())) sorted = sorted.first(sorted.size() - 1);
    if (sorted.empty()) return {};
    classes = std::clamp(classes, kMinClasses, kMaxClasses);
    precision = std::clamp(precision, 0, kMaxPrecision);
    const double lo = sorted.front(), hi = sorted.back();
    // Steps of 10^-p must stay exact in 64 bits: huge values get fewer decimals.
    const double magnitude = std::max(std::abs(lo), std::abs(hi));
    while (precision > 0 && magnitude * static_cast<double>(Pow10(precision)) > 1e15) --precision;
    if (magnitude > 1e15 && method != Method::Band) return {};
    const Grid g{precision};
    const std::size_t n = sorted.size();
    std::vector<Cut> cuts;
    switch (method) {
    case Method::Band: return Band(lo, hi, classes, precision);
    case Method::Equal:
        for (int j = 1; j < classes; ++j) cuts.push_back({lo + (hi - lo) * j / classes, std::nullopt});
        break;
    case Method::Quantile:
        // Class j - 1 holds the j n / classes smallest values (and their ties).
        for (int j = 1; j < classes; ++j) {
            const std::size_t q = std::max<std::size_t>(1, n * static_cast<std::size_t>(j) / static_cast<std::size_t>(classes));
            if (q >= n) cuts.push_back({hi, std::nullopt});
            else cuts.push_back({sorted[q - 1], std::pair{sorted[q - 1], sorted[q]}});
        }
        break;
    case Method::Natural:
        for (const std::size_t e : NaturalBreakEnds(sorted, classes))
            cuts.push_back({sorted[e], std::pair{sorted[e], sorted[e + 1]}});
        break;
    case Method::StdDev: return StdDevBounds(sorted, classes, 1.0, g);
    case Method::HalfStdDev: return StdDevBounds(sorted, classes, 0.5, g);
    case Method::Pretty: return PrettyBounds(lo, hi, classes, g);
    }
    return Finish(lo, hi, cuts, g);
}

// Fisher's exact optimal grouping (1958). Sorting makes every optimal
// partition contiguous (a value nearer the mean of another class could move
// there and lower the sum), and no optimal partition needs to split equal
// values, so the dynamic program runs over the d distinct values with their
// counts:
//     D[c][j] = min over i <= j of D[c-1][i-1] + SSE(i..j)
// where D[c][j] is the least sum of squares of the first j + 1 distinct
// values in c + 1 classes and SSE comes from prefix sums in O(1). The program
// looks at every contiguous partition, hence exact. The sum of squares
// obeys the quadrangle inequality, so the best i of a layer never decreases
// with j, and each layer is filled by divide and conquer: the middle j is
// solved over its whole window of i, then each half only over the i on its
// side of that answer, O(d log d) per layer and O(k d log d) in all (the
// last layer needs j = d - 1 alone, O(d)). Memory per distinct value: its
// first index (4 bytes), two prefix sums (16), two layers (16) and one
// 4-byte choice per inner layer (20 for 7 classes): at most 56 bytes.
std::vector<std::size_t> NaturalBreakEnds(std::span<const double> sorted, int classes) {
    if (sorted.empty() || classes < 2) return {};
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) distinct += i == 0 || sorted[i] != sorted[i - 1];
    std::vector<std::uint32_t> start; // first index in `sorted` of each distinct value, then n
    start.reserve(distinct + 1);
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (i == 0 || sorted[i] != sorted[i - 1]) start.push_back(static_cast<std::uint32_t>(i));
    const std::size_t d = start.size();
    start.push_back(static_cast<std::uint32_t>(sorted.size()));
    const int m = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(classes), d));
    if (m < 2) return {};

    // Prefix sums of the values less their mean, which keeps the squares small.
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    std::vector<double> s1(d + 1, 0.0), s2(d + 1, 0.0);
    for (std::size_t j = 0; j < d; ++j) {
        const double w = start[j + 1] - start[j], x = sorted[start[j]] - mean;
        s1[j + 1] = s1[j] + w * x;
        s2[j + 1] = s2[j] + w * x * x;
    }
    const auto sse = [&](std::size_t i, std::size_t j) { // distinct values i..j
        const double w = start[j + 1] - start[i], s = s1[j + 1] - s1[i];
        return (s2[j + 1] - s2[i]) - s * s / w;
    };

    std::vector<double> prev(d), cur(d);
    for (std::size_t j = 0; j < d; ++j) prev[j] = sse(0, j);
    std::vector<std::uint32_t> choice(static_cast<std::size_t>(m - 2) * d); // first value of the last class
    for (int c = 1; c < m - 1; ++c) {
        std::uint32_t* const arg = choice.data() + static_cast<std::size_t>(c - 1) * d;
        // Fills cur[j] for j in [lo, hi] with the best i in [optLo, optHi].
        const auto solve = [&](auto&& self, std::size_t lo, std::size_t hi, std::size_t optLo, std::size_t optHi) -> void {
            if (lo > hi) return;
            const std::size_t mid = lo + (hi - lo) / 2;
            double best = std::numeric_limits<double>::infinity();
            std::size_t bestI = optLo;
            for (std::size_t i = std::max<std::size_t>(optLo, static_cast<std::size_t>(c)); i <= std::min(mid, optHi); ++i) {
                const double v = prev[i - 1] + sse(i, mid);
                if (v < best) best = v, bestI = i;
            }
            cur[mid] = best;
            arg[mid] = static_cast<std::uint32_t>(bestI);
            if (mid > lo) self(self, lo, mid - 1, optLo, bestI);
            self(self, mid + 1, hi, bestI, optHi);
        };
        solve(solve, static_cast<std::size_t>(c), d - 1, static_cast<std::size_t>(c), d - 1);
        std::swap(prev, cur);
    }
    // The last class ends at the last value.
    std::size_t bestI = static_cast<std::size_t>(m - 1);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = static_cast<std::size_t>(m - 1); i < d; ++i) {
        const double v = prev[i - 1] + sse(i, d - 1);
        if (v < best) best = v, bestI = i;
    }
    std::vector<std::size_t> ends(static_cast<std::size_t>(m - 1));
    std::size_t first = bestI; // first distinct value of class c + 1
    for (int c = m - 2; c >= 0; --c) {
        ends[static_cast<std::size_t>(c)] = start[first] - 1;
        if (c > 0) first = choice[static_cast<std::size_t>(c - 1) * d + first - 1];
    }
    return ends;
}

double WithinClassSquares(std::span<const double> sorted, std::span<const std::size_t> ends) {
    double total = 0;
    std::size_t begin = 0;
    const auto add = [&](std::size_t end) { // values begin..end - 1
        if (end <= begin) return;
        const double mean = std::accumulate(sorted.begin() + static_cast<std::ptrdiff_t>(begin),
                                            sorted.begin() + static_cast<std::ptrdiff_t>(end), 0.0) / static_cast<double>(end - begin);
        for (std::size_t i = begin; i < end; ++i) total += (sorted[i] - mean) * (sorted[i] - mean);
        begin = end;
    };
    for (const std::size_t e : ends) add(e + 1);
    add(sorted.size());
    return total;
}

// A double's bits made an unsigned key of the same order: negative numbers
// with every bit flipped, the others with the sign bit set.
void SortValues(std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n < 4096) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> keys(n), scratch(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t b;
        std::memcpy(&b, &values[i], sizeof b);
        keys[i] = (b >> 63) ? ~b : b | (std::uint64_t{1} << 63);
    }
    std::vector<std::size_t> count(1 << 16);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(count.begin(), count.end(), 0);
        for (const std::uint64_t k : keys) ++count[(k >> shift) & 0xFFFF];
        if (count[(keys[0] >> shift) & 0xFFFF] == n) continue; // every key has this digit
        std::size_t sum = 0;
        for (std::size_t& c : count) sum += std::exchange(c, sum);
        for (const std::uint64_t k : keys) scratch[count[(k >> shift) & 0xFFFF]++] = k;
        keys.swap(scratch);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        const std::uint64_t b = (k >> 63) ? k & ~(std::uint64_t{1} << 63) : ~k;
        std::memcpy(&values[i], &b, sizeof b);
    }
}

ClassCounts CountClasses(std::span<const double> sorted, std::span<const std::pair<double, double>> bounds) {
    ClassCounts out;
    out.perClass.assign(bounds.size(), 0);
    bool ordered = true;
    for (std::size_t r = 0; r < bounds.size(); ++r)
        if (!(bounds[r].first <= bounds[r].second) || (r + 1 < bounds.size() && !(bounds[r].second <= bounds[r + 1].first)))
            ordered = false;
    std::int64_t inside = 0;
    if (ordered) {
        // Disjoint (lower, upper] ranges: the count is the values <= upper
        // less those <= lower.
        for (std::size_t r = 0; r < bounds.size(); ++r) {
            const auto a = std::upper_bound(sorted.begin(), sorted.end(), bounds[r].first);
            const auto b = std::upper_bound(a, sorted.end(), bounds[r].second);
            out.perClass[r] = b - a;
            inside += b - a;
        }
    } else {
        for (const double v : sorted) {
            const auto it = std::find_if(bounds.begin(), bounds.end(),
                                         [v](const auto& b) { return b.first < v && v <= b.second; });
            if (it != bounds.end()) ++out.perClass[static_cast<std::size_t>(it - bounds.begin())], ++inside;
        }
    }
    out.outside = static_cast<std::int64_t>(sorted.size()) - inside;
    return out;
}

} // namespace zz::legend
