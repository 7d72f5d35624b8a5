#pragma once
// Texts that cross a boundary: what an error text or a log line quotes of a
// name or value, and UTF-8 read back from the database or a file.
#include <cstddef>

#include <QString>
#include <QStringView>

namespace zz::automation {

// Characters of a name or value that an error text or a log line quotes.
inline constexpr qsizetype kQuotedChars = 100;

// `text` as an error text quotes it: whole when it has at most kQuotedChars
// characters, else its first kQuotedChars followed by "..." (one fewer when
// the cut would split a surrogate pair). Copies no more than that, so a name
// of any size costs a message a few hundred bytes at most.
QString Excerpt(QStringView text);

// UTF-8 as UTF-16, every character kept: unlike QString::fromUtf8, a leading
// U+FEFF (byte-order mark) stays part of the text, so a name written with one
// reads back equal. Malformed sequences become U+FFFD, as with fromUtf8.
QString FromUtf8Exact(const char* data, qsizetype size);
QString FromUtf8Exact(const char* nulTerminated); // null reads as the empty text

} // namespace zz::automation
