/*
 * Turns device texts and the system's names into text for a terminal or for JSON, and tells
 * whether standard output took it. Printable and JsonString walk a device text byte by byte up to
 * its zero and send a byte through Escaped or Utf8Of. StatusLabels builds on JsonString for its
 * JSON form.
 */
#include "ctl/output.h"

#include "platform/text/cp1252.h"
#include "platform/text/line_notation.h"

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

} // namespace

std::string PrintableName(const std::string &utf8) {
    return NameNotation(utf8); // as the traffic log writes names
}

std::string Printable(const char *deviceText) {
    std::string safe;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(deviceText); *p; ++p) {
        char32_t cp = Cp1252CodePoint(*p);
        // A byte that maps to U+FFFD is escaped too, so its value stays readable. 0x1B comes out
        // as the four characters \x1B.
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

std::string StatusLabels(int status, std::span<const ovik3::StatusBit> bits, bool json) {
    std::string out;
    for (const ovik3::StatusBit &bit : bits) {
        if (!(status & bit.mask))
            continue;
        if (!out.empty())
            out += ", ";
        // Only the list is built: the enclosing brackets are the caller's, and no bit set gives an
        // empty text.
        out += json ? JsonString(bit.label) : std::string(bit.label);
    }
    return out;
}

bool StandardOutputFailed() {
    static bool said = false;
    // The stream's error flag may stem from an earlier write while this flush succeeds: errno then
    // stays 0 and the message falls back to "write error".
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
