/*
 * Converts between Windows-1252 and UTF-8, with Unicode code points as the step between. Outside
 * 0x80 to 0x9F a byte and its code point are the same number; within that range kHighControls
 * decides in both directions. Utf8ToCp1252 decodes by itself and does not call Utf8Sequence, so a
 * change to one decoder leaves the other as it was.
 */
#include "platform/text/cp1252.h"

namespace {

// 0x80 to 0x9F; the rest of the code page is Latin-1.
const char16_t kHighControls[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

char ByteFor(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    // 0xFFFD marks the unused bytes in the table; without the second test U+FFFD would become
    // 0x81, the first of them.
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == cp && cp != 0xFFFD)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

// p[0] is read before left is looked at, so left must be at least 1. On failure cp keeps its old
// value.
size_t Utf8Sequence(const unsigned char *p, size_t left, char32_t *cp) {
    const size_t length = p[0] < 0x80             ? 1
                          : (p[0] & 0xE0) == 0xC0 ? 2
                          : (p[0] & 0xF0) == 0xE0 ? 3
                          : (p[0] & 0xF8) == 0xF0 ? 4
                                                  : 0;
    if (length == 0 || length > left)
        return 0;
    char32_t value = length == 1 ? p[0] : p[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is refused.
    static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
        return 0; // overlong, beyond Unicode, or a surrogate
    *cp = value;
    return length;
}

// Each byte after the first carries six bits: 0x20AC goes out as E2 82 AC. The caller must pass a
// valid code point, as none is refused here.
void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t Cp1252CodePoint(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
}

std::string Cp1252ToUtf8(const char *text) {
    std::string out;
    // A null text gives an empty string.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p)
        AppendUtf8(out, Cp1252CodePoint(*p));
    return out;
}

std::string Utf8ToCp1252(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // A stray continuation byte, or a sequence cut off by the end, costs one '?' and one byte;
        // reading resumes at the next byte.
        if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
            out += '?';
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            valid = valid && (c >> 6) == 2;
            cp = (cp << 6) | (c & 0x3F);
        }
        out += valid ? ByteFor(cp) : '?';
        i += valid ? static_cast<size_t>(extra) + 1 : 1;
    }
    return out;
}
