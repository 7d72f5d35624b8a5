#include "platform/automation/convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <locale.h>

#include <QLocale>

#include "platform/automation/error.h"

namespace zz::automation {

namespace {
bool IsSkipped(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Digits of `radix` from position i of s, as the classic reader took them: up
// to 16 bits the digits are a 16-bit integer (so &HFFFF is -1), up to 32 bits
// a 32-bit one; longer runs keep their plain value. 0 when no digit follows,
// and 0 beyond the range of a double (more than 256 hexadecimal digits), as
// the decimal reading gives for a number too large: never an infinity.
double RadixInteger(const QString& s, qsizetype i, int radix) {
    double v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (radix == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (radix == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        if (d < 0 || d >= radix) break;
        v = v * radix + d;
        any = true;
    }
    if (!any || !std::isfinite(v)) return 0;
    if (v <= 65535) return v >= 32768 ? v - 65536 : v;
    if (v <= 4294967295.0) return v >= 2147483648.0 ? v - 4294967296.0 : v;
    return v;
}
// A decimal that from_chars calls out of range: 0 when it is beyond the range
// of a double (as every notation gives), otherwise its value, subnormal or 0.
// Some C++ libraries call a subnormal result out of range too; strtod_l in the
// C locale (never LC_NUMERIC) gives its value and an infinity for an overflow.
double OutOfRange(const char* first, std::size_t len) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (!c) return 0.0;
    const std::string text(first, len); // strtod_l needs the end marked
    const double v = strtod_l(text.c_str(), nullptr, c);
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

namespace {

// What a locale's plain decimals look like: digits "0" to "9", the sign "-",
// and a decimal separator of one character that is neither. `plain` is false
// for a locale that writes numbers otherwise (other digits, another minus, a
// longer separator); its texts always take the locale's own conversion.
struct NumberSymbols {
    char16_t decimal = 0;
    bool plain = false;
};

NumberSymbols SymbolsOf(const QLocale& locale) {
    NumberSymbols s;
    const QString dp = locale.decimalPoint();
    if (dp.size() != 1 || locale.zeroDigit() != QLatin1String("0") || locale.negativeSign() != QLatin1String("-"))
        return s;
    const char16_t d = dp.at(0).unicode();
    if ((d >= u'0' && d <= u'9') || d == u'-' || d == u'+') return s;
    s.decimal = d;
    s.plain = true;
    return s;
}

// The system locale's symbols. Qt reads the system locale once, when it is
// first asked, and does not follow later changes of the environment, so they
// stay the same for the life of the process; asking the system locale for them
// costs about 40 ns each, more than converting a plain decimal. Initialised
// once, thread-safely.
const NumberSymbols& SystemSymbols() {
    static const NumberSymbols symbols = SymbolsOf(QLocale::system());
    return symbols;
}

// A plain decimal: an optional "-", ASCII digits, and at most one decimal
// separator with digits on both sides; nothing else. Every locale with such
// symbols reads that text as exactly the number it spells (no group separator
// in it, no exponent), so it is converted directly, without the locale's
// general parser (about 0.6 to 2 µs a text). nullopt: not of this form.
//
// Up to 15 digits the digits are an integer m below 2^53 and the value is
// m / 10^f for f fraction digits: both are exact doubles and the division is
// correctly rounded, so this is the nearest double to the decimal, the same
// as from_chars gives; longer texts go through from_chars.
std::optional<double> PlainDecimal(QStringView t, const NumberSymbols& s) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (!s.plain) return std::nullopt;
    char buf[64];
    const qsizetype n = t.size();
    if (n == 0 || n >= static_cast<qsizetype>(sizeof buf)) return std::nullopt;
    bool point = false, digitBefore = false;
    std::uint64_t m = 0;
    int digits = 0, fraction = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = t[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digitBefore = true;
            buf[i] = static_cast<char>(c);
            m = m * 10 + (c - u'0');
            ++digits;
            if (point) ++fraction;
        } else if (c == s.decimal && !point && digitBefore) {
            point = true;
            digitBefore = false;
            buf[i] = '.';
        } else if (c == u'-' && i == 0) {
            buf[i] = '-';
        } else {
            return std::nullopt;
        }
    }
    if (!digitBefore) return std::nullopt; // "-", "5." and the like
    if (digits <= 15) {
        const double v = static_cast<double>(m) / kPow10[fraction];
        return t[0] == u'-' ? -v : v;
    }
    double v = 0;
    const auto r = std::from_chars(buf, buf + n, v);
    if (r.ec != std::errc() || r.ptr != buf + n || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace

// The decimal reading works on the text in place, blanks skipped as it goes,
// and gathers the number's characters on the stack (into a heap string only
// past 64 of them): the import calls this for every value of a file.
double NumericPrefixValue(const QString& text) noexcept {
    // Nearly every value of a file is a plain decimal ("-12.5", "7"): one pass.
    static constexpr NumberSymbols kPoint{u'.', true};
    if (auto v = PlainDecimal(text, kPoint)) return *v;

    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && IsSkipped(text[i])) ++i;
    };
    skipBlanks();

    if (i < n && text[i] == u'&') {
        QString s; // the text without its blanks
        s.reserve(n);
        for (QChar c : text)
            if (!IsSkipped(c)) s.append(c);
        if (s.size() >= 2) {
            const QChar p = s[1].toUpper();
            if (p == u'H') return RadixInteger(s, 2, 16);
            if (p == u'O') return RadixInteger(s, 2, 8);
            return RadixInteger(s, 1, 8); // "&17" reads as octal, as the classic reader did
        }
        return 0;
    }

    char small[64];
    std::string large;
    std::size_t len = 0;
    auto put = [&](char c) {
        if (len < sizeof small) small[len] = c;
        else {
            if (large.empty()) large.assign(small, sizeof small);
            large += c;
        }
        ++len;
    };
    auto next = [&] {
        ++i;
        skipBlanks();
    };

    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') put('-'); // from_chars takes no leading '+'
        next();
    }
    bool digits = false, point = false;
    for (; i < n; next()) {
        const QChar c = text[i];
        if (IsDigit(c)) { put(static_cast<char>(c.unicode())); digits = true; }
        else if (c == u'.' && !point) { put('.'); point = true; }
        else break;
    }
    if (!digits) return 0;
    if (i < n) {
        const QChar e = text[i].toUpper();
        if (e == u'E' || e == u'D') {
            const std::size_t mantissa = len;
            put('e');
            next();
            if (i < n && (text[i] == u'+' || text[i] == u'-')) {
                put(static_cast<char>(text[i].unicode()));
                next();
            }
            bool expDigits = false;
            for (; i < n && IsDigit(text[i]); next()) { put(static_cast<char>(text[i].unicode())); expDigits = true; }
            if (!expDigits) len = mantissa; // an exponent without digits stops the number before it
            if (!large.empty()) large.resize(len);
        }
    }
    // from_chars, not strtod: strtod follows LC_NUMERIC, which a Qt application
    // takes from the environment, and "." must be the decimal point whatever the locale.
    const char* first = large.empty() ? small : large.data();
    double v = 0;
    const auto r = std::from_chars(first, first + len, v);
    if (r.ec == std::errc::result_out_of_range) return OutOfRange(first, len);
    if (r.ec != std::errc()) return 0.0;
    return std::isfinite(v) ? v : 0.0;
}

std::optional<double> StrictNumber(const QString& text) {
    if (auto v = PlainDecimal(QStringView(text).trimmed(), SystemSymbols())) return v;
    return StrictNumber(text, QLocale::system());
}

std::optional<double> StrictNumber(const QString& text, const QLocale& locale) {
    const QStringView trimmed = QStringView(text).trimmed();
    if (auto v = PlainDecimal(trimmed, SymbolsOf(locale))) return v;
    if (trimmed.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = locale.toDouble(trimmed, &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

StrictAndPrefix StrictNumberAndPrefixValue(const QString& text) {
    // With "." as the decimal point a plain decimal is what the prefix value
    // reads first; the strict conversion reads the same text alike when the
    // system locale writes plain decimals with "." too, or when the text has
    // no decimal point at all.
    static constexpr NumberSymbols kPoint{u'.', true};
    const NumberSymbols& system = SystemSymbols();
    if (system.plain)
        if (const auto v = PlainDecimal(text, kPoint); v && (system.decimal == u'.' || !text.contains(u'.')))
            return {v, *v};
    return {StrictNumber(text), NumericPrefixValue(text)};
}

std::optional<std::int16_t> RoundToI2(double x) noexcept {
    // The range tested below is exactly the type's, so the cast is exact.
    static_assert(std::numeric_limits<std::int16_t>::min() == -32768 && std::numeric_limits<std::int16_t>::max() == 32767);
    if (std::isnan(x)) return std::nullopt;
    const double r = std::nearbyint(x); // the default rounding mode: halves to even
    if (r < -32768.0 || r > 32767.0) return std::nullopt;
    return static_cast<std::int16_t>(r);
}

std::int16_t RoundToI2OrThrow(double x) {
    if (auto v = RoundToI2(x)) return *v;
    Raise(err::Overflow, QStringLiteral("Overflow: %1 does not fit a 16-bit integer").arg(x));
}

std::optional<std::int32_t> RoundToI4(double x) noexcept {
    static_assert(std::numeric_limits<std::int32_t>::min() == -2147483648LL &&
                  std::numeric_limits<std::int32_t>::max() == 2147483647);
    if (std::isnan(x)) return std::nullopt;
    const double r = std::nearbyint(x);
    if (r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(r);
}

std::int32_t RoundToI4OrThrow(double x) {
    if (auto v = RoundToI4(x)) return *v;
    Raise(err::Overflow, QStringLiteral("Overflow: %1 does not fit a 32-bit integer").arg(x));
}

QString FormatOneDecimal(double x) {
    if (!std::isfinite(x)) return QString::number(x);
    if (std::fabs(x) >= 1e15) return QString::number(x, 'f', 0);
    // Decide on the 15-significant-digit decimal text, not on the binary value:
    // scientific with 14 decimals gives d.dddddddddddddde±XX, 15 digits and an
    // exponent. to_chars, not printf: printf follows LC_NUMERIC, whose decimal
    // point may be more than one byte.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(x), std::chars_format::scientific, 14);
    *r.ptr = '\0';
    char digits[16];
    digits[0] = buf[0];
    for (int k = 0; k < 14; ++k) digits[k + 1] = buf[k + 2];
    const int exp = std::atoi(std::strchr(buf, 'e') + 1);
    // The digits up to the first decimal: exp + 1 integer digits, then one.
    const int keep = exp + 2;
    long long tenths = 0;
    for (int k = 0; k < keep && k < 15; ++k) tenths = tenths * 10 + (digits[k] - '0');
    for (int k = 15; k < keep; ++k) tenths *= 10;
    const bool roundUp = keep >= 0 && keep < 15 && digits[keep] >= '5'; // halves away from zero
    if (roundUp) ++tenths;
    if (tenths == 0) return QStringLiteral("0");
    QString s = QString::number(tenths / 10);
    if (tenths % 10) s += u'.' + QString::number(tenths % 10);
    return x < 0 ? u'-' + s : s;
}

std::optional<QString> BoundText(double x) {
    const QString t = FormatOneDecimal(x);
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    auto i = RoundToI2(v);
    if (!i) return std::nullopt;
    return QString::number(*i);
}

namespace {
// Up to `digits` significant digits, no trailing zeros, exponents as E+XX,
// the user's decimal separator.
QString StandardText(double x, int digits) {
    if (x == 0) return QStringLiteral("0");
    QString s = QString::number(x, 'g', digits);
    if (s.contains(u'e')) s.replace(u'e', u'E'); // 1e+16 -> 1E+16, 1e-07 -> 1E-07
    const QChar dp = QLocale::system().decimalPoint().at(0);
    if (dp != u'.') s.replace(u'.', dp);
    return s;
}
} // namespace

QString NumberToText(double x) { return StandardText(x, 15); }
QString SingleToText(float x) { return StandardText(static_cast<double>(x), 7); }

QColor ColorFromBgr(std::int32_t bgr) noexcept {
    const auto u = static_cast<std::uint32_t>(bgr);
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

std::int32_t BgrFromColor(const QColor& c) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
                                     (static_cast<std::uint32_t>(c.blue()) << 16));
}

} // namespace zz::automation
