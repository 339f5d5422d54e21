#include "line_notation.h"

#include <cstdio>
#include <cstring>

std::string LineNotation(const char *bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case 0x0D:
            out += "<CR>";
            break;
        case 0x06:
            out += "<ACK>";
            break;
        case 0x15:
            out += "<NAK>";
            break;
        case 0x18:
            out += "<CAN>";
            break;
        default:
            // '<' opens a name, so a '<' of its own is written as a byte.
            if (c < 0x20 || c > 0x7E || c == '<') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<0x%02X>", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

bool FromLineNotation(const std::string &text, std::string *bytes) {
    static const struct {
        const char *name;
        char byte;
    } kNames[] = {{"<CR>", 0x0D}, {"<ACK>", 0x06}, {"<NAK>", 0x15}, {"<CAN>", 0x18}};
    bytes->clear();
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '<') {
            *bytes += text[i++];
            continue;
        }
        bool named = false;
        for (const auto &n : kNames)
            if (text.compare(i, std::strlen(n.name), n.name) == 0) {
                *bytes += n.byte;
                i += std::strlen(n.name);
                named = true;
                break;
            }
        unsigned value = 0;
        if (!named && text.compare(i, 3, "<0x") == 0 && i + 6 <= text.size() &&
            text[i + 5] == '>' && std::sscanf(text.c_str() + i + 3, "%2x", &value) == 1) {
            *bytes += static_cast<char>(value);
            i += 6;
            named = true;
        }
        if (!named)
            return false;
    }
    return true;
}
