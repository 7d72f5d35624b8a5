#pragma once
// Conversions with the classic platform's rules.
#include <cstdint>
#include <optional>

#include <QColor>
#include <QString>

class QLocale;

namespace zz::automation {

// Numeric prefix value: blanks, tabs and line feeds anywhere are skipped; then
// an optional sign, digits with at most one "." (whatever the locale), an
// optional exponent (E, e, D or d); "&H" and "&O" read a hexadecimal or octal
// integer. Reading stops at the first character that cannot continue the
// number; 0 when nothing reads. Never fails and is always finite: a number
// beyond the range of a double, decimal or not, gives 0; one below the
// smallest normal double keeps its subnormal value.
double NumericPrefixValue(const QString& text) noexcept;

// Strict conversion in the user's (system) locale: the whole text, blanks
// around it aside, must be a number with the locale's decimal and digit-group
// separators. nullopt on failure (empty text included).
std::optional<double> StrictNumber(const QString& text);
// The same in a given locale (StrictNumber uses QLocale::system()).
std::optional<double> StrictNumber(const QString& text, const QLocale& locale);

// StrictNumber and NumericPrefixValue of one text, with the answers of the
// two: a plain decimal that both read alike ("-12.5", "7" where the decimal
// separator is ".") is read once. The import reads its coordinates this way.
struct StrictAndPrefix {
    std::optional<double> strict;
    double prefix = 0;
};
StrictAndPrefix StrictNumberAndPrefixValue(const QString& text);

// Round to the nearest integer, halves to even; nullopt outside -32768..32767
// (and for NaN). RoundToI2OrThrow raises error 6 instead.
std::optional<std::int16_t> RoundToI2(double x) noexcept;
std::int16_t RoundToI2OrThrow(double x);
std::optional<std::int32_t> RoundToI4(double x) noexcept;
std::int32_t RoundToI4OrThrow(double x);

// The value formatted with one decimal at most, halves away from zero, deciding
// on the shortest decimal text of the double with 15 significant digits (so
// 2.55 gives 2.6); "0.#" pattern: at least one integer digit, no trailing ".".
QString FormatOneDecimal(double x);

// The bound text of a class break: FormatOneDecimal, read back and rounded to
// a 16-bit integer with halves to even, as decimal text. nullopt when the
// integer lies outside -32768..32767.
std::optional<QString> BoundText(double x);

// Number as text in the platform's standard way: up to 15 significant digits,
// no trailing zeros, the user's decimal separator.
QString NumberToText(double x);
// A 32-bit float as text: the same, with 7 significant digits (0.1f gives 0.1).
QString SingleToText(float x);

// Colours in the 0x00BBGGRR encoding (red in the low byte).
QColor ColorFromBgr(std::int32_t bgr) noexcept;
std::int32_t BgrFromColor(const QColor& c) noexcept;

} // namespace zz::automation
