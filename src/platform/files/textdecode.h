#pragma once
// Decoding of one line of 8-bit text: as UTF-8 when the bytes are valid UTF-8,
// otherwise as Windows-1252. The decision is made per line, so one file can
// hold lines of both kinds.
#include <cstddef>

#include <QString>

namespace zz::files {

// True when [data, data + size) is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool IsValidUtf8(const char* data, std::size_t size) noexcept;

// Windows-1252 to UTF-16. The five bytes that code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value,
// as the platform's own conversion does, so that no byte is lost.
QString DecodeWindows1252(const char* data, std::size_t size);

// The line as text: UTF-8 when valid, Windows-1252 otherwise. NUL bytes are kept.
QString DecodeEightBitLine(const char* data, std::size_t size);

} // namespace zz::files
