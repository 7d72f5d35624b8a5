// NumericPrefixValue against a reference reading of the same rule: never an
// infinity or NaN, and for every text the value that the C library's
// correctly rounded strtod (in the C locale) gives for the number the text
// begins with, once its blanks are dropped; &H and &O integers as 16-bit,
// 32-bit or plain values; 0 beyond the range of a double.
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include <locale.h>

#include "fuzz/support.h"
#include "platform/automation/convert.h"

namespace {

using zz::fuzz::Check;

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

double Radix(const std::u16string& s, std::size_t i, int radix) {
    // Exact in 64 bits; compared up to 2^53, where the sum of doubles is exact too.
    long double v = 0;
    bool any = false;
    const std::u16string_view digits = std::u16string_view(u"0123456789abcdef").substr(0, static_cast<std::size_t>(radix));
    for (; i < s.size(); ++i) {
        const char16_t c = s[i] >= u'A' && s[i] <= u'F' ? static_cast<char16_t>(s[i] + (u'a' - u'A')) : s[i];
        const std::size_t d = digits.find(c);
        if (d == std::u16string_view::npos) break;
        v = v * radix + static_cast<long double>(d);
        any = true;
    }
    if (!any) return 0;
    if (v <= 65535) return static_cast<double>(v >= 32768 ? v - 65536 : v);
    if (v <= 4294967295.0L) return static_cast<double>(v >= 2147483648.0L ? v - 4294967296.0L : v);
    return v <= 9007199254740992.0L ? static_cast<double>(v) : NAN; // NaN: not compared
}

// The reference value; NaN where only finiteness is checked.
double Reference(const QString& text) {
    std::u16string s;
    for (QChar c : text)
        if (!Blank(c.unicode())) s += c.unicode();
    if (!s.empty() && s[0] == u'&') {
        if (s.size() < 2) return 0;
        const char16_t p = s[1];
        if (p == u'H' || p == u'h') return Radix(s, 2, 16);
        if (p == u'O' || p == u'o') return Radix(s, 2, 8);
        return Radix(s, 1, 8);
    }
    // sign? digits with at most one "." (at least one digit), then E/e/D/d sign? digits.
    std::string n;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) n += static_cast<char>(s[i++]);
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= u'0' && s[i] <= u'9') { n += static_cast<char>(s[i]); digits = true; }
        else if (s[i] == u'.' && !point) { n += '.'; point = true; }
        else break;
    }
    if (!digits) return 0;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E' || s[i] == u'd' || s[i] == u'D')) {
        std::string e = "e";
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) e += static_cast<char>(s[j++]);
        bool expDigits = false;
        for (; j < s.size() && s[j] >= u'0' && s[j] <= u'9'; ++j) { e += static_cast<char>(s[j]); expDigits = true; }
        if (expDigits) n += e;
    }
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const double v = strtod_l(n.c_str(), nullptr, c);
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both readings of the bytes: as Latin-1 text (the digits and letters the
    // rule knows are found easily) and as UTF-16 code units.
    const QString texts[] = {QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                             zz::fuzz::Utf16Of(data, size)};
    for (const QString& text : texts) {
        const double got = zz::automation::NumericPrefixValue(text);
        Check(std::isfinite(got), "NumericPrefixValue is not finite for", text);
        const double want = Reference(text);
        if (!std::isnan(want))
            Check(got == want, "NumericPrefixValue differs from the reference for",
                  text + QStringLiteral(" -> %1, reference %2").arg(got, 0, 'g', 17).arg(want, 0, 'g', 17));
    }
    return 0;
}
