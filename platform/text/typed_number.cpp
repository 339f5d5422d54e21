/*
 * Copies the accepted characters into a second string, with a comma turned into a point, and
 * converts it only when the whole text has matched; on failure the caller's value is untouched.
 */
#include "platform/text/typed_number.h"

#include <cstdlib>

bool ReadNumber(const std::string &text, double *value, NumberForm form) {
    size_t i = 0, end = text.size();
    if (form.blanksAround) {
        while (i < end && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
            --end;
    }
    std::string number;
    const auto digits = [&] {
        const size_t from = i;
        while (i < end && text[i] >= '0' && text[i] <= '9')
            number += text[i++];
        return i - from;
    };
    if (i < end && (text[i] == '-' || text[i] == '+'))
        number += text[i++];
    size_t mantissa = digits();
    if (i < end && (text[i] == ',' || text[i] == '.')) {
        number += '.';
        ++i;
        mantissa += digits();
    }
    // Digits on both sides count together, so ",5" and "5," pass, but a lone separator does not.
    if (mantissa == 0 || mantissa > 30)
        return false;
    if (form.exponent && i < end && (text[i] == 'e' || text[i] == 'E')) {
        number += 'e';
        ++i;
        if (i < end && (text[i] == '-' || text[i] == '+'))
            number += text[i++];
        const size_t exponent = digits();
        if (exponent == 0 || exponent > 4)
            return false;
    }
    // Anything left over refuses the text: "1,2,3" stops at its second comma.
    if (i != end)
        return false;
    *value = std::strtod(number.c_str(), nullptr);
    return true;
}
