// The conversions, table by table. Every row is one text or value and what it gives.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <string>
#include <limits>
#include <optional>

#include <QLocale>

#include "platform/automation/convert.h"
#include "platform/automation/error.h"

using namespace zz::automation;

TEST(Convert, NumericPrefixValue) {
    struct Row { const char16_t* text; double value; };
    const Row rows[] = {
        {u"12.5kg", 12.5},
        {u"abc", 0},
        {u"\"5\"", 0},            // a value in double quotes
        {u" 1 2 ", 12},           // blanks anywhere are skipped
        {u"\t7\n", 7},            // and so are tabs and line feeds
        {u"3.5e2", 350},
        {u"1D2", 100},            // D reads as an exponent, as E does
        {u"2.5E-1", 0.25},
        {u"1e", 1},               // an exponent without digits stops the number
        {u"&H10", 16},
        {u"&h1f", 31},
        {u"&O17", 15},
        {u"&HFFFF", -1},          // 16-bit hexadecimal integers wrap
        {u"&H10000", 65536},
        {u"&H", 0},
        {u"7m", 7},
        {u"n/a", 0},
        {u"   ", 0},
        {u"", 0},
        {u"5x", 5},
        {u" 5", 5},
        {u"-3", -3},
        {u"+4", 4},
        {u"- 3", -3},
        {u".5", 0.5},
        {u"2.5.1", 2.5},          // at most one decimal point
        {u"1,5", 1},              // "." is the decimal point whatever the locale
        {u"-", 0},
        {u"1e999", 0},            // beyond a double: still no failure
        {u"-1e999", 0},
        {u"2e-310", 2e-310},      // subnormals keep their value
        {u"-4.9e-324", -4.9e-324},
        {u"2.2250738585072014e-308", 2.2250738585072014e-308},
        {u"1e-400", 0},           // below the smallest subnormal
        {u"\u0661\u0662", 0},     // only ASCII digits read
    };
    for (const Row& r : rows) {
        const QString text = QString::fromUtf16(r.text);
        EXPECT_EQ(NumericPrefixValue(text), r.value) << '"' << qPrintable(text) << '"';
    }
}

// Never an infinity or NaN: a number beyond the range of a double gives 0 in
// every notation, as the decimal one does; the largest that fit keep their value.
TEST(Convert, NumericPrefixValueBeyondTheRangeOfADouble) {
    const double decimalOverflow = NumericPrefixValue(QStringLiteral("1e999"));
    struct Row { QString text; double value; };
    const Row rows[] = {
        {QStringLiteral("&H") + QString(257, u'F'), decimalOverflow},
        {QStringLiteral("&H1") + QString(256, u'0'), decimalOverflow}, // 2^1024
        {QStringLiteral("&hF") + QString(255, u'F') + QStringLiteral("xyz"), decimalOverflow},
        {QStringLiteral("&O") + QString(400, u'7'), decimalOverflow},
        {QStringLiteral("&") + QString(400, u'7'), decimalOverflow},
        {QStringLiteral("1") + QString(400, u'0'), decimalOverflow},
        {QStringLiteral("-1") + QString(400, u'0') + QStringLiteral(".5"), decimalOverflow},
        {QStringLiteral("&H1") + QString(255, u'0'), std::ldexp(1.0, 1020)},
        {QStringLiteral("&HFFFFFFFFFFFFF8") + QString(242, u'0'), std::numeric_limits<double>::max()},
        {QStringLiteral("1") + QString(308, u'0'), 1e308},
    };
    EXPECT_EQ(decimalOverflow, 0);
    for (const Row& r : rows) {
        const double v = NumericPrefixValue(r.text);
        EXPECT_TRUE(std::isfinite(v)) << qPrintable(r.text.left(12));
        EXPECT_EQ(v, r.value) << qPrintable(r.text.left(12)) << " (" << r.text.size() << " characters)";
    }
}

TEST(Convert, StrictNumberInTheGivenLocale) {
    const QLocale c = QLocale::c();
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    struct Row { const char* text; const QLocale* locale; std::optional<double> value; };
    const Row rows[] = {
        {"100.5", &c, 100.5},
        {"  20  ", &c, 20},
        {"-3.25", &c, -3.25},
        {"1e3", &c, 1000},
        {"1,234.5", &us, 1234.5},
        {"1,5", &de, 1.5},
        {"1.234,5", &de, 1234.5},
        {"12abc", &c, std::nullopt},
        {"abc", &c, std::nullopt},
        {"", &c, std::nullopt},
        {"   ", &c, std::nullopt},
        {"1 2", &c, std::nullopt},
        {"\"5\"", &c, std::nullopt},
        {"&H10", &c, std::nullopt},
        {"1,5", &us, std::nullopt},
        {"inf", &c, std::nullopt},
        {"nan", &c, std::nullopt},
    };
    for (const Row& r : rows) {
        const auto got = StrictNumber(QString::fromLatin1(r.text), *r.locale);
        ASSERT_EQ(got.has_value(), r.value.has_value()) << r.text << " in " << qPrintable(r.locale->name());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *r.value) << r.text;
        }
    }
    // The one-argument form reads in the system locale.
    const QString local = QLocale::system().toString(1234.5, 'f', 1);
    ASSERT_TRUE(StrictNumber(local).has_value()) << qPrintable(local);
    EXPECT_DOUBLE_EQ(*StrictNumber(local), 1234.5);
}

// Plain decimals are converted without the locale's parser; whatever the
// locale, the answer must be the one its own conversion gives. Run with a
// system locale whose decimal separator is "," too (convert_test_comma).
TEST(Convert, StrictNumberAgreesWithTheLocaleItself) {
    const QLocale locales[] = {
        QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France), QLocale(QLocale::German, QLocale::Switzerland),
        QLocale(QLocale::Swedish, QLocale::Sweden), QLocale(QLocale::Arabic, QLocale::Egypt),
        QLocale(QLocale::Bengali, QLocale::Bangladesh), QLocale::system(),
    };
    const char16_t* texts[] = {
        u"12.5", u"12,5", u"-12.5", u"-12,5", u"007", u"0.5", u".5", u"5.", u"-", u"12", u"-0", u" 3.25 ",
        u"\t-7,25\n", u"1.234,5", u"1,234.5", u"1.2.3", u"--1", u"+1", u"1e3", u"12345678901234567890.5",
        u"\u0663", u"\u0661\u066B\u0665", u"\u2212" u"5", u"12 ", u"1 2",
    };
    for (const QLocale& l : locales) {
        for (const char16_t* t : texts) {
            const QString text = QString::fromUtf16(t);
            bool ok = false;
            const QString trimmed = text.trimmed();
            const double expected = l.toDouble(trimmed, &ok);
            const auto got = StrictNumber(text, l);
            ASSERT_EQ(got.has_value(), ok && !trimmed.isEmpty()) << qPrintable(text) << " in " << qPrintable(l.name());
            if (got) {
                EXPECT_DOUBLE_EQ(*got, expected) << qPrintable(text) << " in " << qPrintable(l.name());
            }
            if (l == QLocale::system()) {
                EXPECT_EQ(StrictNumber(text), got) << qPrintable(text) << " in the system locale";
                // Both readings at once give what each gives alone.
                const StrictAndPrefix both = StrictNumberAndPrefixValue(text);
                EXPECT_EQ(both.strict, got) << qPrintable(text);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(both.prefix), std::bit_cast<std::uint64_t>(NumericPrefixValue(text)))
                    << qPrintable(text);
            }
        }
    }
}

// Plain decimals are read to the nearest double, bit for bit what from_chars
// gives, at every length and number of decimals (including the longest that
// take the short way, 15 digits, and beyond).
TEST(Convert, PlainDecimalsReadToTheNearestDouble) {
    std::uint64_t state = 12345;
    auto next = [&] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + static_cast<int>(next() >> 59) % 18;
        std::string text = (next() >> 63) ? "-" : "";
        const int point = static_cast<int>((next() >> 40) % static_cast<std::uint64_t>(digits));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0) text += '.';
            text += static_cast<char>('0' + (next() >> 60) % 10);
        }
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const QString q = QString::fromStdString(text);
        const double prefix = NumericPrefixValue(q);
        const auto strict = StrictNumber(q, QLocale::c());
        ASSERT_TRUE(strict.has_value()) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(prefix), std::bit_cast<std::uint64_t>(expected)) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*strict), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

TEST(Convert, RoundToI2HalvesToEven) {
    struct Row { double x; std::optional<std::int16_t> value; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {2.5, 2}, {3.5, 4}, {6.5, 6}, {7.4, 7}, {-0.5, 0}, {-5.5, -6}, {0.5, 0}, {1.5, 2},
        {32767.4, 32767}, {32767.5, std::nullopt}, {-32768.5, -32768}, {-32768.6, std::nullopt},
        {1e300, std::nullopt}, {nan, std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(RoundToI2(r.x), r.value) << r.x;
        if (!r.value) {
            try {
                RoundToI2OrThrow(r.x);
                ADD_FAILURE() << r.x << " did not overflow";
            } catch (const AutomationError& e) {
                EXPECT_EQ(e.number(), err::Overflow);
            }
        }
    }
    EXPECT_EQ(RoundToI4(2147483647.4), 2147483647);
    EXPECT_EQ(RoundToI4(2147483647.5), std::nullopt);
    EXPECT_EQ(RoundToI4(-2.5), -2);
}

TEST(Convert, BoundTextRoundsOnTheFifteenDigitText) {
    // x, its one-decimal text, and the bound text (the one-decimal value rounded
    // to a 16-bit integer, halves to even; none outside the 16-bit range).
    struct Row { double x; const char* oneDecimal; const char* bound; };
    const Row rows[] = {
        {3.46, "3.5", "4"},
        {2.25, "2.3", "2"},
        {-2.25, "-2.3", "-2"},
        {-96.34, "-96.3", "-96"},
        {2.55, "2.6", "3"},     // binary 2.5499999...: the decimal text decides
        {0.15, "0.2", "0"},     // binary 0.1499999...
        {3.7, "3.7", "4"},
        {-96.3, "-96.3", "-96"},
        {2.5, "2.5", "2"},
        {3.5, "3.5", "4"},
        {-5.5, "-5.5", "-6"},
        {-0.5, "-0.5", "0"},
        {9.95, "10", "10"},
        {0.04, "0", "0"},
        {-0.04, "0", "0"},
        {0.05, "0.1", "0"},
        {100, "100", "100"},
        {-100, "-100", "-100"},
        {32767.4, "32767.4", "32767"},
        {32767.5, "32767.5", nullptr}, // rounds to 32768
        {-32768.5, "-32768.5", "-32768"},
        {40000, "40000", nullptr},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(FormatOneDecimal(r.x), QLatin1String(r.oneDecimal)) << r.x;
        const auto bound = BoundText(r.x);
        if (r.bound) {
            ASSERT_TRUE(bound.has_value()) << r.x;
            EXPECT_EQ(*bound, QLatin1String(r.bound)) << r.x;
        } else {
            EXPECT_FALSE(bound.has_value()) << r.x;
        }
    }
}

TEST(Convert, NumberToTextInTheStandardForm) {
    const QString dp = QLocale::system().decimalPoint();
    struct Row { double x; const char* text; };
    const Row rows[] = {
        {0, "0"}, {-0.0, "0"}, {12.5, "12.5"}, {-3, "-3"}, {100, "100"},
        {0.1 + 0.2, "0.3"},                    // 15 significant digits
        {1.0 / 3, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e20, "1E+20"},
        {1.5e-7, "1.5E-07"},
    };
    for (const Row& r : rows) {
        const QString expected = QString::fromLatin1(r.text).replace(u'.', dp);
        EXPECT_EQ(NumberToText(r.x), expected) << r.x;
    }
    EXPECT_EQ(SingleToText(0.1f), QStringLiteral("0.1").replace(u'.', dp));
    EXPECT_EQ(SingleToText(-2.5f), QStringLiteral("-2.5").replace(u'.', dp));
}

TEST(Convert, ColoursAreBgr) {
    struct Row { std::int32_t bgr; QColor color; };
    const Row rows[] = {
        {255, QColor(255, 0, 0)},
        {65280, QColor(0, 255, 0)},
        {16711680, QColor(0, 0, 255)},
        {0x00336699, QColor(0x99, 0x66, 0x33)},
        {0, QColor(0, 0, 0)},
        {0x00FFFFFF, QColor(255, 255, 255)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ColorFromBgr(r.bgr), r.color) << r.bgr;
        EXPECT_EQ(BgrFromColor(r.color), r.bgr) << r.bgr;
    }
    EXPECT_EQ(ColorFromBgr(0x01000000 | 255), QColor(255, 0, 0)); // the high byte is not a colour
}
