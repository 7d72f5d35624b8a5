#include "platform/automation/text.h"

#include <cstring>

#include <QStringDecoder>

namespace zz::automation {

QString Excerpt(QStringView text) {
    if (text.size() <= kQuotedChars) return text.toString();
    qsizetype n = kQuotedChars;
    if (text[n - 1].isHighSurrogate()) --n;
    QString out;
    out.reserve(n + 3);
    out.append(text.first(n));
    out.append(QLatin1String("..."));
    return out;
}

QString FromUtf8Exact(const char* data, qsizetype size) {
    if (size < 3 || std::memcmp(data, "\xEF\xBB\xBF", 3) != 0) return QString::fromUtf8(data, size);
    // Stateless: a sequence cut at the end becomes U+FFFD instead of being
    // held back for a next call that never comes.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(data, size));
}

QString FromUtf8Exact(const char* nulTerminated) {
    return nulTerminated ? FromUtf8Exact(nulTerminated, static_cast<qsizetype>(std::strlen(nulTerminated))) : QString();
}

} // namespace zz::automation
