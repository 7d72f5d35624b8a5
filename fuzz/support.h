#pragma once
// Shared by the fuzz targets: texts made from the fuzzer's bytes, a reference
// line splitter, and the check that stops a run with the input's finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <QString>

namespace zz::fuzz {

// A finding: printed and aborted, so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "finding: %s %s\n", what, qUtf8Printable(detail.left(300)));
    std::abort();
}
inline void Check(bool ok, const char* what, const QString& detail = {}) {
    if (!ok) Fail(what, detail);
}

// The bytes as UTF-16 code units, two bytes each (little-endian), so that
// every QString, unpaired surrogates and NULs included, can be reached.
inline QString Utf16Of(const std::uint8_t* data, std::size_t size) {
    QString s(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        s[static_cast<qsizetype>(i / 2)] = QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return s;
}

// The lines of a file as the text stream must cut them, written without the
// stream's buffering: a line ends at LF, CR LF or a lone CR; the end is not
// part of it; a last line without an end counts; a UTF-8 byte-order mark that
// opens the file is no part of the first line.
inline std::vector<std::string_view> ReferenceLines(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r') continue;
        lines.push_back(bytes.substr(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

} // namespace zz::fuzz
