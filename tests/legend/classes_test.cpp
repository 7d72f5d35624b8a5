// Class bounds and ramps without a window: natural breaks against every
// partition, the other methods against bounds worked out by hand, and the
// rule that every method classes every value exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include "legend/classes/breaks.h"
#include "legend/classes/ramps.h"
#include "platform/automation/convert.h"

using namespace zz::legend;

namespace {

std::vector<double> Sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The least within-class sum of squares over every partition of `v` into
// `classes` contiguous non-empty classes, ties split or not.
double BruteForceBest(const std::vector<double>& v, int classes) {
    double best = std::numeric_limits<double>::infinity();
    std::vector<std::size_t> ends;
    const std::function<void(std::size_t)> go = [&](std::size_t from) {
        if (static_cast<int>(ends.size()) == classes - 1) {
            best = std::min(best, WithinClassSquares(v, ends));
            return;
        }
        for (std::size_t e = from; e + 1 < v.size(); ++e) {
            ends.push_back(e);
            go(e + 1);
            ends.pop_back();
        }
    };
    go(0);
    return best;
}

std::size_t Distinct(std::vector<double> v) {
    return static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin());
}

QStringList Texts(const Bounds& b) {
    QStringList out;
    for (const auto& [lo, hi] : b) out << lo + QStringLiteral(" - ") + hi;
    return out;
}

std::vector<std::pair<double, double>> Read(const Bounds& b) {
    std::vector<std::pair<double, double>> out;
    for (const auto& [lo, hi] : b)
        out.emplace_back(zz::automation::NumericPrefixValue(lo), zz::automation::NumericPrefixValue(hi));
    return out;
}

} // namespace

TEST(NaturalBreaks, IsTheBestOfEveryPartition) {
    struct Case {
        const char* name;
        std::vector<double> values;
        int classes;
    };
    const Case cases[] = {
        {"ties", {1, 1, 1, 2, 2, 9, 9, 9, 4, 4}, 3},
        {"all equal", {5, 5, 5, 5}, 3},
        {"fewer distinct than classes", {1, 1, 2, 2, 3}, 5},
        {"negative values", {-10, -9.5, -3, -2.8, 0, 4, 4.1}, 3},
        {"two clusters", {1, 1.1, 1.2, 50, 50.5, 51}, 2},
        {"seven of nine", {3, 8, 1, 7, 7, 2, 10, 15, 0.5}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> v = Sorted(c.values);
        const std::vector<std::size_t> ends = NaturalBreakEnds(v, c.classes);
        const int classes = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(c.classes), Distinct(v)));
        EXPECT_EQ(static_cast<int>(ends.size()), std::max(classes - 1, 0));
        for (std::size_t e : ends) EXPECT_LT(v[e], v[e + 1]) << "a class boundary splits equal values";
        if (classes >= 2) {
            EXPECT_NEAR(WithinClassSquares(v, ends), BruteForceBest(v, classes), 1e-9);
        }
    }
    // Random inputs with ties, against every partition.
    std::mt19937 rng(23);
    for (int round = 0; round < 40; ++round) {
        std::vector<double> v(4 + rng() % 9);
        for (double& x : v) x = static_cast<double>(static_cast<int>(rng() % 20) - 5) / 2;
        v = Sorted(v);
        const int k = 2 + static_cast<int>(rng() % 5);
        const int classes = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(k), Distinct(v)));
        if (classes < 2) continue;
        EXPECT_NEAR(WithinClassSquares(v, NaturalBreakEnds(v, k)), BruteForceBest(v, classes), 1e-9) << round;
    }
}

// The published example of optimal one-dimensional k-means (Wang and Song,
// the Ckmeans.1d.dp tests): sizes 4, 3, 3 and a total sum of squares of 2.
TEST(NaturalBreaks, MatchesThePublishedOptimum) {
    const std::vector<double> v = Sorted({-1, 2, -1, 2, 4, 5, 6, -1, 2, -1});
    const std::vector<std::size_t> ends = NaturalBreakEnds(v, 3);
    EXPECT_EQ(ends, (std::vector<std::size_t>{3, 6}));
    EXPECT_DOUBLE_EQ(WithinClassSquares(v, ends), 2.0);
}

TEST(ClassBounds, MethodsGiveTheBoundsWorkedOutByHand) {
    struct Case {
        const char* name;
        std::vector<double> values;
        Method method;
        int classes, precision;
        QStringList expected;
    };
    const std::vector<double> fraction{0.2, 0.5, 0.8, 1.1, 1.4};
    const std::vector<double> one{12, 12, 12};
    const std::vector<double> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Case cases[] = {
        {"fraction, equal", fraction, Method::Equal, 4, 2, {"0.19 - 0.50", "0.50 - 0.80", "0.80 - 1.10", "1.10 - 1.40"}},
        {"fraction, quantile", fraction, Method::Quantile, 4, 2, {"0.19 - 0.20", "0.20 - 0.50", "0.50 - 0.80", "0.80 - 1.40"}},
        {"fraction, pretty", fraction, Method::Pretty, 4, 2, {"0.00 - 0.50", "0.50 - 1.00", "1.00 - 1.50"}},
        {"fraction, 1 sigma", fraction, Method::StdDev, 4, 2, {"0.19 - 0.38", "0.38 - 0.80", "0.80 - 1.22", "1.22 - 1.40"}},
        {"fraction, natural", fraction, Method::Natural, 2, 1, {"0.1 - 0.5", "0.5 - 1.4"}},
        {"fraction, band as Reset", fraction, Method::Band, 4, 0, {"-100 - 0", "0 - 1", "1 - 1", "1 - 1"}},
        {"one value, equal", one, Method::Equal, 3, 0, {"11 - 12", "12 - 12", "12 - 12"}},
        {"one value, quantile", one, Method::Quantile, 3, 0, {"11 - 12", "12 - 12", "12 - 12"}},
        {"one value, 1 sigma", one, Method::StdDev, 3, 0, {"11 - 12", "12 - 12", "12 - 12"}},
        {"one value, pretty", one, Method::Pretty, 3, 0, {"11 - 12"}},
        {"one value, natural", one, Method::Natural, 3, 1, {"11.9 - 12.0"}},
        {"ten, quantile", ten, Method::Quantile, 5, 0, {"0 - 2", "2 - 4", "4 - 6", "6 - 8", "8 - 10"}},
        {"ten, equal", ten, Method::Equal, 5, 0, {"0 - 3", "3 - 5", "5 - 6", "6 - 8", "8 - 10"}},
        {"ten, half sigma", ten, Method::HalfStdDev, 2, 1, {"0.9 - 5.5", "5.5 - 10.0"}},
        {"ten, pretty", ten, Method::Pretty, 5, 0, {"0 - 2", "2 - 4", "4 - 6", "6 - 8", "8 - 10"}},
        {"band, 3.7 to 10.2", {3.7, 10.2}, Method::Band, 2, 0, {"-96 - 4", "4 - 10"}},
        {"band, 32000 to 33000", {32000, 33000}, Method::Band, 3, 0, {"31900 - 32000", "32000 - 32500", "32500 - "}},
        {"band at one decimal", {3.7, 10.2}, Method::Band, 2, 1, {"-96.3 - 3.7", "3.7 - 10.2"}},
        {"negative, equal", {-5.5, 4.5}, Method::Equal, 2, 0, {"-6 - -1", "-1 - 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts(Classify(c.values, c.method, c.classes, c.precision)), c.expected);
    }
    EXPECT_TRUE(Classify({}, Method::Quantile, 5, 1).empty());
    // Infinities lie in no class and leave the finite values their bounds.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Texts(Classify(std::vector<double>{-inf, 1, 2, 3, 4, inf}, Method::Quantile, 2, 0)),
              (QStringList{"0 - 2", "2 - 4"}));
    EXPECT_TRUE(Classify(std::vector<double>{inf}, Method::Equal, 2, 0).empty());
    EXPECT_TRUE(Classify(std::vector<double>{1, 1e17}, Method::Equal, 2, 0).empty());
}

// Every method but Band puts every value into exactly one class, at every
// precision, on skewed, negative, narrow and tied data.
TEST(ClassBounds, EveryValueLiesInExactlyOneClass) {
    std::mt19937 rng(7);
    std::lognormal_distribution<double> skewed(5, 1);
    std::vector<std::vector<double>> inputs{{0.2, 0.21, 0.3, 1.4}, {-3.333, -3.332, 7.77777}, {1e6, 1e6 + 0.5}};
    std::vector<double> big(3000);
    for (double& x : big) x = skewed(rng);
    inputs.push_back(big);
    for (std::vector<double>& v : inputs) v = Sorted(v);
    for (const std::vector<double>& v : inputs)
        for (const Method m : AllMethods()) {
            if (m == Method::Band) continue;
            for (int k = kMinClasses; k <= kMaxClasses; ++k)
                for (int p = 0; p <= kMaxPrecision; ++p) {
                    const Bounds b = Classify(v, m, k, p);
                    const auto r = Read(b);
                    ASSERT_FALSE(r.empty());
                    EXPECT_LT(r.front().first, v.front()) << MethodKey(m).toStdString() << k << p;
                    EXPECT_GE(r.back().second, v.back()) << MethodKey(m).toStdString() << k << p;
                    for (std::size_t i = 0; i < r.size(); ++i) {
                        EXPECT_LE(r[i].first, r[i].second);
                        if (i + 1 < r.size()) {
                            EXPECT_EQ(b[i].second, b[i + 1].first) << "classes are contiguous";
                        }
                    }
                    const ClassCounts c = CountClasses(v, r);
                    EXPECT_EQ(c.outside, 0) << MethodKey(m).toStdString() << " k=" << k << " p=" << p;
                }
        }
}

TEST(ClassBounds, CountsByBinarySearchAgreeWithTheFirstMatchingClass) {
    const std::vector<double> v{1, 2, 2, 3, 5, 8, 13};
    const std::vector<std::pair<double, double>> ordered{{0, 2}, {2, 5}, {5, 13}};
    EXPECT_EQ(CountClasses(v, ordered).perClass, (std::vector<std::int64_t>{3, 2, 2}));
    // Overlapping classes (a hand-made scheme): the first match wins.
    const std::vector<std::pair<double, double>> overlapping{{0, 5}, {1, 13}, {100, 0}};
    const ClassCounts c = CountClasses(v, overlapping);
    EXPECT_EQ(c.perClass, (std::vector<std::int64_t>{5, 2, 0}));
    EXPECT_EQ(c.outside, 0);
}

TEST(ClassBounds, RadixSortAgreesWithStdSort) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> any(-1e9, 1e9);
    std::vector<double> v(20000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 7 == 0 ? -0.0 : i % 5 == 0 ? 3.5 : any(rng) / (1 + i % 100);
    v[1] = std::numeric_limits<double>::infinity();
    v[2] = -std::numeric_limits<double>::infinity();
    v[3] = std::numeric_limits<double>::denorm_min();
    std::vector<double> expected = v;
    std::sort(expected.begin(), expected.end());
    SortValues(v);
    EXPECT_TRUE(std::equal(v.begin(), v.end(), expected.begin(), [](double a, double b) { return a == b; }));
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(ClassMethods, KeysAndNames) {
    for (const Method m : AllMethods()) EXPECT_EQ(MethodOfKey(MethodKey(m)), m);
    EXPECT_EQ(MethodOfKey(QStringLiteral("Natural")), Method::Natural);
    EXPECT_FALSE(MethodOfKey(QStringLiteral("foo")));
    EXPECT_EQ(MethodLabel(Method::Band), QStringLiteral("Band + equal steps"));
}

TEST(Ramps, NamedRampsAreEvenAndReversible) {
    // The default stays the tool's own green to blue.
    const std::vector<QColor> own = RampColors(QString(), 5, false);
    EXPECT_EQ(own.front(), QColor(0, 255, 0));
    EXPECT_EQ(own.back(), QColor(0, 0, 255));
    EXPECT_EQ(own, ColorRamp(QColor(0, 255, 0), QColor(0, 0, 255), 5));
    EXPECT_TRUE(RampColors(QStringLiteral("nope"), 5, false).empty());
    for (const NamedRamp& r : NamedRamps()) {
        SCOPED_TRACE(r.key.toStdString());
        const std::vector<QColor> c = RampColors(r.key, 7, false);
        ASSERT_EQ(c.size(), 7u);
        EXPECT_EQ(c.front().rgb(), r.stops.front().rgb());
        EXPECT_EQ(c.back().rgb(), r.stops.back().rgb());
        std::vector<QColor> reversed = RampColors(r.key, 7, true);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(reversed, c);
        // Neighbours apart and about equally so (a diverging ramp per half).
        double least = 1e9, most = 0;
        for (std::size_t i = 0; i + 1 < c.size(); ++i) {
            const double d = OkLabDistance(c[i], c[i + 1]);
            least = std::min(least, d);
            most = std::max(most, d);
        }
        EXPECT_GT(least, 0.03);
        EXPECT_LT(most / least, r.diverging ? 1.6 : 1.25);
        if (r.diverging) {
            EXPECT_EQ(c[3].rgb(), r.stops[r.stops.size() / 2].rgb()) << "the neutral middle";
        }
    }
}
