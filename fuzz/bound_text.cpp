// BoundText on every double (the eight bytes of the input, or a decimal text
// of it): never undefined behaviour, NaN and infinities refused, and where it
// answers an integer text of -32768..32767 within 0.55 of the value (one
// decimal, then a whole number), rising with the value.
#include <cmath>
#include <cstring>

#include "fuzz/support.h"
#include "platform/automation/convert.h"

namespace {

std::optional<long> Bound(double x) {
    const auto t = zz::automation::BoundText(x);
    if (!t) return std::nullopt;
    bool ok = false;
    const int n = t->toInt(&ok);
    zz::fuzz::Check(ok && QString::number(n) == *t, "BoundText is not a plain integer text:", *t);
    return n;
}

void CheckOne(double x) {
    const auto n = Bound(x);
    const QString detail = QString::number(x, 'g', 17);
    if (!std::isfinite(x)) {
        zz::fuzz::Check(!n, "BoundText answers for a value that is not finite:", detail);
        return;
    }
    if (std::fabs(x) <= 32767.4) zz::fuzz::Check(n.has_value(), "BoundText refuses a value within range:", detail);
    if (std::fabs(x) >= 32768.6) zz::fuzz::Check(!n, "BoundText answers for a value beyond range:", detail);
    if (!n) return;
    zz::fuzz::Check(*n >= -32768 && *n <= 32767, "BoundText beyond the 16-bit range:", detail);
    zz::fuzz::Check(std::fabs(static_cast<double>(*n) - x) <= 0.55 + 1e-9 * std::fabs(x), "BoundText too far from", detail);
    // Monotonic: the next double up never gives a smaller bound.
    const auto up = Bound(std::nextafter(x, INFINITY));
    if (up) zz::fuzz::Check(*up >= *n, "BoundText falls as the value rises at", detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(double)) {
        double x;
        std::memcpy(&x, data, sizeof x);
        CheckOne(x);
    }
    // The same bytes as a decimal text reach the interesting range (tenths and halves) far more often.
    bool ok = false;
    const double y = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toDouble(&ok);
    if (ok) CheckOne(y);
    return 0;
}
