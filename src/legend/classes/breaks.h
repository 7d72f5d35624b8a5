#pragma once
// Class bounds from a field's values: the methods a cartographer chooses
// from, widget-free so that the legend window and the map host's headless
// command build the same legend. Bounds are texts, read as the map points
// read them (automation::NumericPrefixValue), and a value v belongs to the
// first class with lower < v <= upper.
//
// Every method but Band classes every value exactly once: the first lower
// bound lies below the minimum and the last upper bound at or above the
// maximum, both after rounding to the precision, and the bounds never
// decrease. Band is the tool's own Reset rule and keeps its gaps.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QString>

namespace zz::legend {

enum class Method { Band, Equal, Quantile, Natural, StdDev, HalfStdDev, Pretty };

// Every method, in the order the legend window offers them.
std::span<const Method> AllMethods();
// The key of the command line and the scheme store ("band", "equal",
// "quantile", "natural", "stddev", "halfstddev", "pretty") and back, without
// regard to case; nullopt for an unknown key.
QString MethodKey(Method m);
std::optional<Method> MethodOfKey(const QString& key);
// The name the window shows, e.g. "Band + equal steps".
QString MethodLabel(Method m);

constexpr int kMinClasses = 2, kMaxClasses = 7; // the legend's limits
constexpr int kMaxPrecision = 4;                // decimals of a bound; 0: whole numbers

// How a legend was built, kept with its scheme. An empty ramp is the tool's
// own green to blue.
struct Classing {
    Method method = Method::Band;
    int precision = 0;
    QString ramp;
    bool reversed = false;
    friend bool operator==(const Classing&, const Classing&) = default;
};

using Bounds = std::vector<std::pair<QString, QString>>; // lower and upper text per class

// The bounds of `classes` classes (2..7) of `sorted` (ascending, finite)
// by `method`, at `precision` decimals (0..4). Band gives Reset's table at
// precision 0 (16-bit whole numbers, empty outside) and the same rule at
// that many decimals otherwise. Pretty breaks give as many classes as the
// nice step makes, at most `classes`; natural breaks at most the number of
// distinct values. No finite values, or values beyond 10^15 (whole numbers
// of them no longer exact): no classes.
Bounds Classify(std::span<const double> sorted, Method method, int classes, int precision);

// The text of x at `precision` decimals, halves away from zero, no "-0".
QString DecimalText(double x, int precision);

// Natural breaks: the partition of `sorted` into at most `classes`
// contiguous classes with the least within-class sum of squared deviations.
// Returns, per class but the last, the index in `sorted` of its last value.
std::vector<std::size_t> NaturalBreakEnds(std::span<const double> sorted, int classes);

// The within-class sum of squares of `sorted` cut after each index of `ends`.
double WithinClassSquares(std::span<const double> sorted, std::span<const std::size_t> ends);

// Sorts finite values ascending, as std::sort would, by a radix sort on the
// bits of the doubles (four passes of 16 bits): several times faster on
// millions of values, at the cost of one scratch copy while it runs.
void SortValues(std::vector<double>& values);

// Records per class, as the map points class them (first class with
// lower < v <= upper), and the values in no class. Binary searches on
// `sorted` when the bounds run in order (lower <= upper <= next lower),
// a scan otherwise.
struct ClassCounts {
    std::vector<std::int64_t> perClass;
    std::int64_t outside = 0;
};
ClassCounts CountClasses(std::span<const double> sorted, std::span<const std::pair<double, double>> bounds);

} // namespace zz::legend
