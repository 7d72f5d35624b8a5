// Variant coercions and text arrays: each row names a value, a coercion, and
// either the value it gives or the error number it fails with.
#include <gtest/gtest.h>

#include <functional>

#include <QLocale>

#include "platform/automation/error.h"
#include "platform/automation/variant.h"
#include "automation/error_of.h"

using namespace zz::automation;

namespace {

struct Probe : Object {};

using Coercion = std::function<Variant(const Variant&)>;
// Each coercion puts its result back into a Variant, so one row type fits them all and the
// comparison also checks the type of the result.
const Coercion toI2 = [](const Variant& v) { return Variant(v.ToI2()); };
const Coercion toI4 = [](const Variant& v) { return Variant(v.ToI4()); };
const Coercion toR8 = [](const Variant& v) { return Variant(v.ToR8()); };
const Coercion toText = [](const Variant& v) { return Variant(v.ToText()); };
const Coercion toBool = [](const Variant& v) { return Variant::FromVBool(v.ToVBool()); };
const Coercion toObject = [](const Variant& v) { return Variant(v.ToObject()); };

struct CoercionRow {
    const char* what;
    Variant value;
    Coercion coerce;
    Variant expected; // ignored when error != 0
    int error = 0;
};

// Numbers as text in the user's locale, so that the rows hold in any locale.
QString Local(double d) { return QLocale::system().toString(d, 'g', 15); }

} // namespace

TEST(Variant, CoercionsFollowTheClassicRules) {
    // The range is checked after rounding: -32768.5 goes to the even neighbour -32768 and fits 16
    // bits, while -32769.0 does not. The digit counts hide binary noise: 0.1f is about
    // 0.10000000149 as a double and shows as 0.1 with 7 digits, and 0.1 + 0.2 is about
    // 0.30000000000000004 and shows as 0.3 with 15. Expected texts of fractions go through Local,
    // since the decimal sign depends on the locale.
    const CoercionRow rows[] = {
        {"Empty reads as 0", Variant(), toI2, Variant(std::int16_t(0))},
        {"Empty reads as the empty text", Variant(), toText, Variant(QString())},
        {"Empty reads as false", Variant(), toBool, Variant::FromVBool(VFalse)},
        {"Null is no number", Variant::Null(), toI2, {}, err::TypeMismatch},
        {"Null is no text either", Variant::Null(), toText, {}, err::TypeMismatch},
        {"Null is no Boolean", Variant::Null(), toBool, {}, err::TypeMismatch},
        {"true is -1", Variant::Bool(true), toI2, Variant(std::int16_t(-1))},
        {"false is 0", Variant::Bool(false), toI4, Variant(std::int32_t(0))},
        {"true as text", Variant::Bool(true), toText, Variant(QStringLiteral("True"))},
        {"any nonzero number is true, stored as -1", Variant(std::int16_t(5)), toBool, Variant::FromVBool(VTrue)},
        {"FromVBool normalises 1 to -1", Variant::FromVBool(1), toI2, Variant(std::int16_t(-1))},
        {"32768 overflows a 16-bit integer", Variant(std::int32_t(32768)), toI2, {}, err::Overflow},
        {"-32769 overflows too", Variant(-32769.0), toI2, {}, err::Overflow},
        {"2.5 rounds to even", Variant(2.5), toI2, Variant(std::int16_t(2))},
        {"3.5 rounds to even", Variant(3.5), toI2, Variant(std::int16_t(4))},
        {"-32768.5 rounds to -32768", Variant(-32768.5), toI2, Variant(std::int16_t(-32768))},
        {"1e10 overflows a 32-bit integer", Variant(1e10), toI4, {}, err::Overflow},
        {"text in the locale's form converts", Variant(Local(2.5)), toI2, Variant(std::int16_t(2))},
        {"blanks around a number are allowed", Variant(QStringLiteral(" 12 ")), toI4, Variant(std::int32_t(12))},
        {"text that is no number is a type mismatch", Variant(QStringLiteral("abc")), toR8, {}, err::TypeMismatch},
        {"a numeric prefix is not enough", Variant(QStringLiteral("12kg")), toI2, {}, err::TypeMismatch},
        {"the empty text is no number", Variant(QString()), toI2, {}, err::TypeMismatch},
        {"text true is a Boolean", Variant(QStringLiteral("True")), toBool, Variant::FromVBool(VTrue)},
        {"text that overflows", Variant(QStringLiteral("40000")), toI2, {}, err::Overflow},
        {"an object is no number", Variant(Ref<Object>(new Probe)), toR8, {}, err::TypeMismatch},
        {"Empty is an object not set", Variant(), toObject, {}, err::ObjectNotSet},
        {"a number is no object", Variant(std::int16_t(1)), toObject, {}, err::TypeMismatch},
        {"a missing argument has no value", Variant::Missing(), toI2, {}, err::TypeMismatch},
        {"an array is no number", Variant(TextArray::Dim1(1)), toR8, {}, err::TypeMismatch},
        {"a single formats with 7 digits", Variant(0.1f), toText, Variant(Local(0.1))},
        {"a double formats with 15 digits", Variant(0.1 + 0.2), toText, Variant(Local(0.3))},
        {"a 32-bit integer as text", Variant(std::int32_t(-70000)), toText, Variant(QStringLiteral("-70000"))},
    };
    for (const CoercionRow& r : rows) {
        // The trace names the row in each failure below, also in those reported from the catch.
        SCOPED_TRACE(r.what);
        try {
            const Variant got = r.coerce(r.value);
            // A row that should have failed but returned is caught here, and its unused expected
            // value is then not compared.
            EXPECT_EQ(r.error, 0) << "no error raised";
            if (r.error == 0) {
                // Variant equality includes the type, so a result with the right value but the
                // wrong type fails too.
                EXPECT_TRUE(got == r.expected) << qPrintable(got.ToText());
            }
        } catch (const AutomationError& e) {
            // A row that should succeed has error 0, so an error raised there fails here as well.
            EXPECT_EQ(e.number(), r.error) << e.what();
            EXPECT_FALSE(e.description().isEmpty());
        }
    }
}

TEST(Variant, TypesAndEqualityKeepTheTypeApart) {
    EXPECT_EQ(Variant().Type(), VarType::Empty);
    EXPECT_EQ(Variant::Null().Type(), VarType::Null);
    // An omitted argument is held as an Error value, which keeps it apart from an Empty that was
    // really passed.
    EXPECT_EQ(Variant::Missing().Type(), VarType::Error);
    EXPECT_EQ(Variant(TextArray::Dim1(0)).Type(), VarType::TextArray);
    EXPECT_TRUE(Variant(std::int16_t(1)).IsNumeric());
    EXPECT_TRUE(Variant::Bool(true).IsNumeric());
    EXPECT_FALSE(Variant(QStringLiteral("1")).IsNumeric());
    // Equal numbers in different types are not equal Variants; no coercion takes place before
    // comparing.
    EXPECT_FALSE(Variant(std::int16_t(1)) == Variant(std::int32_t(1)));
    EXPECT_FALSE(Variant(1.0f) == Variant(1.0));
    // Text compares code unit by code unit: no case folding, no normalisation.
    EXPECT_FALSE(Variant(QStringLiteral("a")) == Variant(QStringLiteral("A")));
    // Both texts look like the same accented e, but one is a single code unit and the other a
    // letter with a combining accent.
    EXPECT_FALSE(Variant(QString::fromUtf16(u"\u00e9")) == Variant(QString::fromUtf16(u"e\u0301")));
    EXPECT_TRUE(Variant(u"x") == Variant(QStringLiteral("x")));
}

using zz::testing::ErrorOf;

TEST(TextArray, BoundsAndSubscriptsOfOneAndTwoDimensions) {
    // An array without dimensions has no bound to report, so even UBound raises.
    TextArray never;
    EXPECT_EQ(never.Dims(), 0);
    EXPECT_EQ(ErrorOf([&] { never.UBound(); }), err::SubscriptOutOfRange);

    // The argument is the upper bound, not a count: subscripts run from 0 to 4, five elements.
    TextArray colors = TextArray::Dim1(4);
    EXPECT_EQ(colors.UBound(), 4);
    EXPECT_EQ(ErrorOf([&] { colors.UBound(2); }), err::SubscriptOutOfRange);
    colors.At(4) = QStringLiteral("65280");
    EXPECT_EQ(colors.At(4), QStringLiteral("65280"));
    EXPECT_EQ(ErrorOf([&] { colors.At(5); }), err::SubscriptOutOfRange);
    EXPECT_EQ(ErrorOf([&] { colors.At(-1); }), err::SubscriptOutOfRange);
    // The number of subscripts must match the number of dimensions, in both directions: two fail
    // here, and one fails on the two-dimensional array below.
    EXPECT_EQ(ErrorOf([&] { colors.At(0, 0); }), err::SubscriptOutOfRange);

    TextArray ranges = TextArray::Dim2(6, 1); // seven classes, lower and upper bound
    EXPECT_EQ(ranges.UBound(1), 6);
    EXPECT_EQ(ranges.UBound(2), 1);
    // Values go into the last and the first of the 7 * 2 = 14 elements, so both ends must be in
    // range and keep separate storage.
    ranges.At(6, 1) = QStringLiteral("100");
    ranges.At(0, 0) = QStringLiteral("-100");
    EXPECT_EQ(ranges.At(6, 1), QStringLiteral("100"));
    EXPECT_EQ(ranges.At(0, 0), QStringLiteral("-100"));
    EXPECT_TRUE(ranges.At(0, 1).isEmpty());
    EXPECT_EQ(ErrorOf([&] { ranges.At(7, 0); }), err::SubscriptOutOfRange);
    EXPECT_EQ(ErrorOf([&] { ranges.At(0, 2); }), err::SubscriptOutOfRange);
    EXPECT_EQ(ErrorOf([&] { ranges.At(0); }), err::SubscriptOutOfRange);
    EXPECT_EQ(ErrorOf([&] { ranges.UBound(3); }), err::SubscriptOutOfRange);

    // An upper bound of -1 means 0 elements, the smallest array there is; -2 is refused when the
    // array is made.
    EXPECT_EQ(TextArray::Dim1(-1).UBound(), -1); // an empty list
    EXPECT_EQ(ErrorOf([] { TextArray::Dim1(-2); }), err::SubscriptOutOfRange);
}

TEST(TextArray, VariantArraysHaveValueSemantics) {
    TextArray a = TextArray::Dim1(1);
    a.At(0) = QStringLiteral("red");
    Variant v(a);
    Variant copy = v;
    // Writing through MutableArray must reach this Variant alone; v still reads "red", although
    // copy was made from it.
    copy.MutableArray().At(0) = QStringLiteral("blue");
    EXPECT_EQ(v.ToArray().At(0), QStringLiteral("red"));
    EXPECT_EQ(copy.ToArray().At(0), QStringLiteral("blue"));
    EXPECT_EQ(copy.ToArray().UBound(), 1);
    // A text is not turned into an array of one element; ToArray raises instead.
    EXPECT_EQ(ErrorOf([] { Variant(QStringLiteral("x")).ToArray(); }), err::TypeMismatch);
}
