// StrictNumber against the locale's own parser: in each of a set of locales
// (plain ones with "." or "," and others with other digits or signs) the
// conversion gives exactly what QLocale::toDouble gives for the text without
// its surrounding blanks, and fails exactly where that fails, the text is
// empty or the value is not finite. The first byte picks the locale.
#include <cmath>

#include <QLocale>

#include "fuzz/support.h"
#include "platform/automation/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QLocale locales[] = {
        QLocale::c(),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),
        QLocale(QLocale::German, QLocale::Switzerland),
        QLocale(QLocale::Swedish, QLocale::Sweden),
        QLocale(QLocale::Arabic, QLocale::Egypt),
        QLocale(QLocale::Bengali, QLocale::Bangladesh),
        QLocale(QLocale::Persian, QLocale::Iran),
        QLocale(QLocale::Hindi, QLocale::India),
    };
    if (size == 0) return 0;
    const QLocale& locale = locales[data[0] % std::size(locales)];
    const QString texts[] = {QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)),
                             zz::fuzz::Utf16Of(data + 1, size - 1)};
    for (const QString& text : texts) {
        const QString trimmed = text.trimmed();
        bool ok = false;
        const double want = locale.toDouble(trimmed, &ok);
        const bool accepted = ok && !trimmed.isEmpty() && std::isfinite(want);
        const auto got = zz::automation::StrictNumber(text, locale);
        const QString detail = text + QStringLiteral(" in ") + locale.name();
        zz::fuzz::Check(got.has_value() == accepted, got ? "StrictNumber accepts what the locale refuses:"
                                                         : "StrictNumber refuses what the locale accepts:", detail);
        if (got)
            zz::fuzz::Check(*got == want, "StrictNumber differs from the locale's value for",
                            detail + QStringLiteral(": %1, the locale %2").arg(*got, 0, 'g', 17).arg(want, 0, 'g', 17));
    }
    return 0;
}
