#include "output.h"

#include "cp1252.h"

#include <cstdio>

namespace ctl {

std::string Printable(const char *deviceText) {
    std::string safe;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(deviceText); *p; ++p) {
        char32_t cp = Cp1252CodePoint(*p);
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xFFFD) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            safe += hex;
        } else {
            const char one[2] = {static_cast<char>(*p), '\0'};
            safe += Cp1252ToUtf8(one);
        }
    }
    return safe;
}

std::string JsonString(const char *deviceText) {
    std::string json = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(deviceText); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            json += '\\';
            json += static_cast<char>(*p);
        } else if (*p < 0x20 || *p == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", *p);
            json += hex;
        } else {
            const char one[2] = {static_cast<char>(*p), '\0'};
            json += Cp1252ToUtf8(one);
        }
    }
    return json + "\"";
}

} // namespace ctl
