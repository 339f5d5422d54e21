#include "output.h"

#include "cp1252.h"
#include "line_notation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ctl {
namespace {

std::string Utf8Of(unsigned char byte) {
    const char one[2] = {static_cast<char>(byte), '\0'};
    return Cp1252ToUtf8(one);
}

std::string Escaped(const char *format, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, format, byte);
    return text;
}

// The length of the UTF-8 sequence at p (of at most left bytes), or 0 when
// it is none; the code point goes to cp.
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
    static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
        return 0; // overlong, beyond Unicode, or a surrogate
    *cp = value;
    return length;
}

// Walks a name: each character, or a byte that is no UTF-8 (cp 0, length 1).
template <class F> void EachCharacter(const std::string &text, F f) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t length = Utf8Sequence(p + i, text.size() - i, &cp);
        f(text.substr(i, length ? length : 1), length ? cp : 0, p[i], length != 0);
        i += length ? length : 1;
    }
}

bool Control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

} // namespace

std::string PrintableName(const std::string &utf8) {
    return NameNotation(utf8); // as the traffic log writes names
}

std::string JsonName(const std::string &utf8) {
    std::string json = "\"";
    EachCharacter(utf8, [&json](const std::string &bytes, char32_t cp, unsigned char, bool valid) {
        if (!valid)
            json += "\\uFFFD";
        else if (cp == '"' || cp == '\\')
            json += "\\" + bytes;
        else if (Control(cp))
            json += Escaped("\\u%04X", static_cast<unsigned char>(cp));
        else
            json += bytes;
    });
    return json + "\"";
}

std::string Printable(const char *deviceText) {
    std::string safe;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(deviceText); *p; ++p) {
        char32_t cp = Cp1252CodePoint(*p);
        const bool control = cp < 0x20 || cp == 0x7F || cp == 0xFFFD;
        safe += control ? Escaped("\\x%02X", *p) : Utf8Of(*p);
    }
    return safe;
}

std::string JsonString(const char *deviceText) {
    std::string json = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(deviceText); *p; ++p) {
        if (*p == '"' || *p == '\\')
            json += std::string("\\") + static_cast<char>(*p);
        else
            json += *p < 0x20 || *p == 0x7F ? Escaped("\\u%04X", *p) : Utf8Of(*p);
    }
    return json + "\"";
}

bool StandardOutputFailed() {
    static bool said = false;
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return false;
    if (!said)
        std::fprintf(stderr, "ovik3ctl: standard output: %s\n",
                     errno ? std::strerror(errno) : "write error");
    said = true;
    return true;
}

} // namespace ctl
