#include "platform/files/textdecode.h"

#include <cstdint>
#include <cstring>

#include "platform/automation/text.h"

namespace zz::files {

namespace {

// Code points of the bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98..9F
};

// Eight bytes at a time: a CSV line is mostly ASCII.
bool IsAscii(const char* data, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80) return false;
    return true;
}

bool IsContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

} // namespace

bool IsValidUtf8(const char* data, std::size_t size) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* e = p + size;
    while (p < e) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;          // continuation bytes
        unsigned char lo = 0x80; // allowed range of the first continuation byte
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;      // overlong
            else if (c == 0xED) hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;      // overlong
            else if (c == 0xF4) hi = 0x8F; // above U+10FFFF
        } else {
            return false; // continuation byte, C0, C1 or F5..FF as a lead
        }
        if (static_cast<std::size_t>(e - p) <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k <= n; ++k)
            if (!IsContinuation(p[k])) return false;
        p += n + 1;
    }
    return true;
}

QString DecodeWindows1252(const char* data, std::size_t size) {
    QString out(static_cast<qsizetype>(size), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        d[i] = (c >= 0x80 && c <= 0x9F) ? kCp1252High[c - 0x80] : char16_t(c);
    }
    return out;
}

QString DecodeEightBitLine(const char* data, std::size_t size) {
    const auto n = static_cast<qsizetype>(size);
    if (IsAscii(data, size)) return QString::fromLatin1(data, n);
    if (IsValidUtf8(data, size)) return automation::FromUtf8Exact(data, n); // a U+FEFF opening a line stays
    return DecodeWindows1252(data, size);
}

} // namespace zz::files
