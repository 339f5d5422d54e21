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
