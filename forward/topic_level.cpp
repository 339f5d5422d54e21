/*
 * Turns a name of any bytes into one topic level, and tells why a name cannot be a station's. Both
 * walk the name with NextCodePoint, which moves on by at least one byte even on a fault, so the
 * loops end on any input. As '%' is itself escaped, an escape in the result cannot be mistaken for
 * text of the name.
 */
#include "forward/topic_level.h"

#include "broker/topics.h"

#include <cstdio>

namespace {

// The code point at name[*i], *i moved past it; -1 (and one byte) for what
// is no UTF-8: a stray or missing continuation, an overlong form, a
// surrogate, beyond U+10FFFF.
long NextCodePoint(const std::string &name, size_t *i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
    const unsigned char lead = byte(*i);
    int more = 0;
    long cp = 0, least = 0;
    if (lead < 0x80) {
        ++*i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // least is the smallest code point that needs this many bytes: C0 80 decodes to 0, below
        // 0x80, and is refused as overlong.
        more = 1, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, cp = lead & 0x07, least = 0x10000;
    } else {
        ++*i;
        return -1;
    }
    // Only the lead is passed on a fault, so the bytes after it are read afresh: E2 41 gives one
    // fault, then a plain 'A'.
    if (*i + more >= name.size()) {
        ++*i;
        return -1;
    }
    for (int k = 1; k <= more; ++k) {
        if ((byte(*i + k) & 0xC0) != 0x80) {
            ++*i;
            return -1;
        }
        // Each continuation adds six bits: C3 BC gives 3 << 6 | 0x3C, which is U+00FC.
        cp = (cp << 6) | (byte(*i + k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*i;
        return -1;
    }
    *i += more + 1;
    return cp;
}

bool Control(long cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool Noncharacter(long cp) {
    // The mask drops the plane and the lowest bit, so the last two code points of each plane
    // match, such as U+1FFFE and U+1FFFF.
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

std::string Hex(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", c);
        out += code;
    }
    return out;
}

} // namespace

std::string TopicLevel(const std::string &name) {
    if (name.empty())
        return "%";
    // The witness's own level: a station of that name is escaped like any
    // byte that could be misread, so that its topics are not the witness's.
    if (name == kWitnessLevel)
        return Hex(name.substr(0, 1)) + name.substr(1);
    std::string level;
    for (size_t i = 0; i < name.size();) {
        const size_t from = i;
        const long cp = NextCodePoint(name, &i);
        // The original bytes are escaped, not the code point: U+0085 becomes %C2%85.
        const std::string bytes = name.substr(from, i - from);
        if (cp < 0 || Control(cp) || Noncharacter(cp) || cp == '%' || cp == '/' || cp == '+' ||
            cp == '#')
            level += Hex(bytes);
        else
            level += bytes;
    }
    return level;
}

// Tells the first fault only, counting bytes from 1. '%', '/', '+' and '#' pass, since TopicLevel
// escapes them.
std::string StationNameFault(const std::string &name) {
    if (name.empty())
        return "it is empty";
    for (size_t i = 0; i < name.size();) {
        const size_t from = i;
        const long cp = NextCodePoint(name, &i);
        char where[96];
        if (cp < 0)
            std::snprintf(where, sizeof where, "byte %zu (0x%02X) is no UTF-8", from + 1,
                          static_cast<unsigned char>(name[from]));
        else if (Control(cp) || Noncharacter(cp))
            std::snprintf(where, sizeof where, "byte %zu holds %s U+%04lX", from + 1,
                          Control(cp) ? "the control character" : "the noncharacter", cp);
        else
            continue;
        return where;
    }
    return "";
}
