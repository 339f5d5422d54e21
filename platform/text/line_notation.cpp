/*
 * Turns bytes into a one-line readable form and back, and does the same for names while leaving
 * their UTF-8 characters readable. Each direction walks the text once, passing printable ASCII
 * through and treating '<' as the start of a notation. NameNotation hands single bytes to
 * LineNotation, so both write a given byte alike.
 */
#include "platform/text/line_notation.h"

#include "platform/text/cp1252.h"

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

// On failure the target keeps the bytes decoded before the bad column. The column counts bytes
// from 1: "AB<0x1b>" reports 3, since lower-case digits do not match.
bool FromLineNotation(const std::string &text, std::string *bytes, size_t *badColumn) {
    static const struct {
        const char *name;
        char byte;
    } kNames[] = {{"<CR>", 0x0D}, {"<ACK>", 0x06}, {"<NAK>", 0x15}, {"<CAN>", 0x18}};
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    bytes->clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '<' && c >= 0x20 && c <= 0x7E) {
            *bytes += text[i++];
            continue;
        }
        bool named = false;
        for (const auto &n : kNames)
            if (c == '<' && text.compare(i, std::strlen(n.name), n.name) == 0) {
                *bytes += n.byte;
                i += std::strlen(n.name);
                named = true;
                break;
            }
        // The length is tested before the digits are indexed. "<0x1B>" gives 1 * 16 + 11 = 27.
        if (!named && c == '<' && text.compare(i, 3, "<0x") == 0 && i + 6 <= text.size() &&
            hex(text[i + 3]) >= 0 && hex(text[i + 4]) >= 0 && text[i + 5] == '>') {
            *bytes += static_cast<char>(hex(text[i + 3]) * 16 + hex(text[i + 4]));
            i += 6;
            named = true;
        }
        if (!named) {
            if (badColumn)
                *badColumn = i + 1;
            return false;
        }
    }
    return true;
}

std::string NameNotation(const std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c <= 0x7E && c != '<') {
            out += name[i++];
            continue;
        }
        // UTF-8 text, but no C1 control (U+0080 to U+009F), stays as it is.
        char32_t cp = 0;
        // A length of 0 also stands for ASCII control bytes and '<', which then take the notation
        // branch below.
        const size_t length =
            c >= 0x80 ? Utf8Sequence(reinterpret_cast<const unsigned char *>(name.data()) + i,
                                     name.size() - i, &cp)
                      : 0;
        if (length && cp >= 0xA0) {
            out.append(name, i, length);
            i += length;
        } else {
            // One byte at a time: U+0085, stored as C2 85, comes out as <0xC2><0x85>, its second
            // byte being no sequence of its own.
            out += LineNotation(&name[i], 1);
            ++i;
        }
    }
    return out;
}

bool HasControlByte(const std::string &text) {
    // Read as unsigned: where char is signed, the bytes of a UTF-8 letter would be negative and
    // count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}
