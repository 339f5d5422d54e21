/*
 * Formats and scans text by one small language: a format is a row of items with nothing between
 * them, not even a space. NextItem parses an item for both directions; VFmt then appends through
 * an Out, while Scan moves a cursor that its helpers advance only on success. A bad format comes
 * back as an error code, a mismatch in scanned text as a short count. RoundedAsWritten sends a
 * number through both to round it the way it prints.
 */
#include "platform/text/formatio.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Item {
    char conversion; // c i x f s
    int width;       // -1 when not given
    int precision;   // -1 when not given
};

// Reads the next item at *pos; false for anything outside the language.
bool NextItem(const char *format, size_t *pos, Item *item) {
    const char *p = format + *pos;
    if (p[0] != '%')
        return false;
    // %d is folded into %i here, so the code further on knows five conversions only.
    char c = p[1] == 'd' ? 'i' : p[1];
    // strchr also finds the terminating zero, so the end of the format needs its own test.
    if (!std::strchr("cixfs", c) || c == '\0')
        return false;
    *item = Item{c, -1, -1};
    p += 2;
    while (*p == '[') {
        char modifier = p[1];
        if ((modifier != 'w' && modifier != 'p') || !std::isdigit(static_cast<unsigned char>(p[2])))
            return false;
        int value = 0;
        p += 2;
        // Stops once value reaches 100, so it cannot overflow; a digit left over then fails the
        // bracket test.
        while (std::isdigit(static_cast<unsigned char>(*p)) && value < 100)
            value = value * 10 + (*p++ - '0');
        if (*p++ != ']')
            return false;
        // A width of 1 to 16 belongs to i and x, a precision of 0 to 15 to f. The tests for < 0
        // refuse a second one.
        if (modifier == 'w' && (c == 'i' || c == 'x') && item->width < 0 && value >= 1 &&
            value <= 16)
            item->width = value;
        else if (modifier == 'p' && c == 'f' && item->precision < 0 && value <= 15)
            item->precision = value;
        else
            return false;
    }
    *pos = static_cast<size_t>(p - format);
    return true;
}

// Steps over a leading %s< or %s>, for which no argument is taken. Any other start gives 0, so a
// plain %s stays an item.
size_t SkipTargetSpec(const char *format, char direction) {
    return (format[0] == '%' && format[1] == 's' && format[2] == direction) ? 3 : 0;
}

// Appends to a bounded text; remembers an overflow instead of writing past the end.
struct Out {
    char *target;
    size_t size;
    size_t length;
    bool overflow;

    // All or nothing: with size 4 and length 2, one more character fits beside the terminator, two
    // do not. After the first refusal later texts are dropped too, so none can land behind a gap.
    void Put(const char *text, size_t n) {
        if (overflow || length + n + 1 > size) {
            overflow = true;
            return;
        }
        std::memcpy(target + length, text, n);
        length += n;
        target[length] = '\0';
    }
};

// The width counts digits, not the sign: -5 at width 3 gives -005. A longer number is not cut.
void PutPadded(Out *out, const char *digits, size_t n, int width) {
    bool negative = n > 0 && digits[0] == '-';
    if (negative) {
        out->Put("-", 1);
        ++digits;
        --n;
    }
    for (int pad = width - static_cast<int>(n); pad > 0; --pad)
        out->Put("0", 1);
    out->Put(digits, n);
}

// Decimal text of value with the given digits after the point, rounded half
// away from zero on the shortest text that reads back as value, so that 12.35
// becomes 12.4 as the operator who typed it expects. Works from the shortest
// digits in scientific form, which stay short for every magnitude, so that a
// value such as 1e-300 formats as 0.0 instead of overflowing a fixed text.
bool FormatFixed(double value, int precision, Out *out) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e15)
        return false;
    char shortest[40];
    auto res = std::to_chars(shortest, shortest + sizeof shortest - 1, value,
                             std::chars_format::scientific);
    if (res.ec != std::errc())
        return false;
    *res.ptr = '\0';
    const char *s = shortest;
    const bool negative = *s == '-';
    if (negative)
        ++s;
    // The significant digits and where the point stands among them.
    char mantissa[24];
    int k = 0;
    for (; *s != 'e' && *s != '\0'; ++s)
        if (*s != '.' && k < static_cast<int>(sizeof mantissa))
            mantissa[k++] = *s;
    // 12.35 arrives as 1.235e+01: mantissa 1235, k 4, pointPos 2. For 0.05 the exponent -2 gives
    // pointPos -1, and digitAt supplies the zeros on either side of the mantissa.
    const int pointPos = (*s == 'e' ? std::atoi(s + 1) : 0) + 1;
    auto digitAt = [&](int exponent) { // the digit standing for 10^exponent
        int i = pointPos - 1 - exponent;
        return i >= 0 && i < k ? mantissa[i] : '0';
    };
    const int intLen = pointPos > 1 ? pointPos : 1; // at most 15, as |value| < 1e15
    // Without a precision, as many decimals are shown as the shortest text needs: 4 - 2 = 2 for
    // 12.35, none for 100.
    if (precision < 0)
        precision = k - pointPos > 0 ? k - pointPos : 0;
    // One spare digit in front for a carry, the integer part, the fraction.
    char digits[1 + 15 + 16 + 24 + 330];
    if (static_cast<size_t>(1 + intLen + precision) > sizeof digits)
        return false;
    size_t n = 0;
    digits[n++] = '0';
    for (int e = intLen - 1; e >= -precision; --e)
        digits[n++] = digitAt(e);
    // The one digit beyond the last decides. 9.96 at one decimal stands as 099, and the 6 carries
    // through both nines to 100, printed as 10.0; the spare zero in front takes the carry.
    if (digitAt(-precision - 1) >= '5') {
        size_t i = n;
        while (i-- > 0) {
            if (digits[i] == '9') {
                digits[i] = '0';
                continue;
            }
            ++digits[i];
            break;
        }
    }
    size_t start = 0;
    size_t intEnd = n - static_cast<size_t>(precision);
    // Keeps at least one digit before the point, so that 0.5 does not become .5.
    while (start + 1 < intEnd && digits[start] == '0')
        ++start;
    // A value that rounds to zero loses its sign: -0.04 at one decimal gives 0.0.
    bool allZero = true;
    for (size_t i = start; i < n; ++i)
        allZero = allZero && digits[i] == '0';
    if (negative && !allZero)
        out->Put("-", 1);
    out->Put(digits + start, intEnd - start);
    if (precision > 0) {
        out->Put(".", 1);
        out->Put(digits + intEnd, static_cast<size_t>(precision));
    }
    return true;
}

// Digits of a number at *p: exactly `width` if given, else as many as there are.
size_t CountDigits(const char *p, int width, bool hex) {
    size_t n = 0;
    auto isDigit = [hex](char ch) {
        return hex ? std::isxdigit(static_cast<unsigned char>(ch)) != 0
                   : std::isdigit(static_cast<unsigned char>(ch)) != 0;
    };
    while (p[n] != '\0' && isDigit(p[n]) && (width < 0 || n < static_cast<size_t>(width)))
        ++n;
    return (width < 0 || n == static_cast<size_t>(width)) ? n : 0;
}

// A sign is taken only by a decimal item without a width. A number beyond the range of int fails,
// in hexadecimal one above 7FFFFFFF.
bool ScanInteger(const char **cursor, const Item &item, int *target) {
    const char *p = *cursor;
    bool hex = item.conversion == 'x';
    const char *start = p;
    if (!hex && item.width < 0 && (*p == '-' || *p == '+'))
        ++p;
    size_t n = CountDigits(p, item.width, hex);
    if (n == 0)
        return false;
    int value = 0;
    // from_chars takes a minus but no plus, so a plus is stepped over.
    auto res = std::from_chars(start[0] == '+' ? start + 1 : start, p + n, value, hex ? 16 : 10);
    if (res.ec != std::errc() || res.ptr != p + n)
        return false;
    *target = value;
    *cursor = p + n;
    return true;
}

// Needs a digit before the point and stops at an exponent: 1e5 reads as 1 and leaves e5 to the
// next item.
bool ScanFloat(const char **cursor, double *target) {
    const char *p = *cursor;
    const char *start = p;
    if (*p == '-' || *p == '+')
        ++p;
    size_t n = CountDigits(p, -1, false);
    if (n == 0)
        return false;
    p += n;
    if (*p == '.')
        p += 1 + CountDigits(p + 1, -1, false);
    double value = 0.0;
    auto res =
        std::from_chars(start[0] == '+' ? start + 1 : start, p, value, std::chars_format::fixed);
    if (res.ec != std::errc() || res.ptr != p)
        return false;
    *target = value;
    *cursor = p;
    return true;
}

// Takes everything up to white space. size counts the terminator; a word that does not fit fails
// as a whole instead of being cut.
bool ScanText(const char **cursor, char *target, size_t size) {
    const char *p = *cursor;
    size_t n = 0;
    while (p[n] != '\0' && !std::isspace(static_cast<unsigned char>(p[n])))
        ++n;
    if (n == 0 || !target || n + 1 > size)
        return false;
    std::memcpy(target, p, n);
    target[n] = '\0';
    *cursor = p + n;
    return true;
}

} // namespace

int Fmt(char *target, size_t size, const char *format, ...) {
    va_list values;
    va_start(values, format);
    int result = VFmt(target, size, format, values);
    va_end(values);
    return result;
}

int VFmt(char *target, size_t size, const char *format, va_list values) {
    if (!target || size == 0 || !format)
        return kFmtErrFormat;
    target[0] = '\0';
    Out out{target, size, 0, false};
    size_t pos = SkipTargetSpec(format, '<');
    int count = 0;
    int result = 0;
    va_list args;
    // Works on a copy, so the caller's list is not advanced and remains the caller's to end.
    va_copy(args, values);
    while (format[pos] != '\0') {
        Item item;
        if (!NextItem(format, &pos, &item)) {
            result = kFmtErrFormat;
            break;
        }
        char text[32];
        switch (item.conversion) {
        case 'c': {
            char ch = static_cast<char>(va_arg(args, int));
            out.Put(&ch, 1);
            break;
        }
        case 'i':
        case 'x': {
            int value = va_arg(args, int);
            // A negative number goes out in hexadecimal as its unsigned bits: -1 gives FFFFFFFF.
            auto res = item.conversion == 'i' ? std::to_chars(text, text + sizeof text, value)
                                              : std::to_chars(text, text + sizeof text,
                                                              static_cast<unsigned>(value), 16);
            for (char *q = text; q < res.ptr; ++q)
                *q = static_cast<char>(std::toupper(static_cast<unsigned char>(*q)));
            PutPadded(&out, text, static_cast<size_t>(res.ptr - text), item.width);
            break;
        }
        case 'f':
            if (!FormatFixed(va_arg(args, double), item.precision, &out))
                result = kFmtErrValue;
            break;
        case 's': {
            const char *s = va_arg(args, const char *);
            if (!s)
                result = kFmtErrValue;
            else
                out.Put(s, std::strlen(s));
            break;
        }
        }
        // These tests stand after the switch because a break inside it leaves only the switch, not
        // the loop.
        if (result != 0)
            break;
        if (out.overflow) {
            result = kFmtErrOverflow;
            break;
        }
        ++count;
    }
    va_end(args);
    // After an error no half-built text stays behind.
    if (result != 0) {
        target[0] = '\0';
        return result;
    }
    return count;
}

int Scan(const char *source, const char *format, ...) {
    if (!source || !format)
        return kFmtErrFormat;
    // Check the whole format first, so that a bad one never half-fills targets.
    size_t start = SkipTargetSpec(format, '>');
    for (size_t pos = start; format[pos] != '\0';) {
        Item item;
        if (!NextItem(format, &pos, &item) || item.precision >= 0)
            return kFmtErrFormat;
    }
    const char *cursor = source;
    int count = 0;
    va_list args;
    va_start(args, format);
    for (size_t pos = start; format[pos] != '\0';) {
        Item item;
        // Cannot fail here: the pass above accepted the same format from the same start.
        NextItem(format, &pos, &item);
        bool filled = false;
        switch (item.conversion) {
        case 'c': {
            char *target = va_arg(args, char *);
            if (*cursor != '\0' && target) {
                *target = *cursor++;
                filled = true;
            }
            break;
        }
        case 'i':
        case 'x': {
            int *target = va_arg(args, int *);
            filled = target && ScanInteger(&cursor, item, target);
            break;
        }
        case 'f': {
            double *target = va_arg(args, double *);
            filled = target && ScanFloat(&cursor, target);
            break;
        }
        case 's': {
            char *target = va_arg(args, char *);
            // A %s takes two arguments, the buffer and then its size, which must be passed as a
            // size_t.
            size_t size = va_arg(args, size_t);
            filled = ScanText(&cursor, target, size);
            break;
        }
        }
        // The first item that does not match ends the scan; earlier targets keep their values, and
        // count tells how many. No item skips white space, so a space between two values has to be
        // read by a %c.
        if (!filled)
            break;
        ++count;
    }
    va_end(args);
    return count;
}

double RoundedAsWritten(double value, int decimals) {
    char format[16], text[64];
    double read = 0.0;
    if (decimals < 0 || decimals > 15)
        return value;
    // For two decimals this writes %f[p2].
    std::snprintf(format, sizeof format, "%%f[p%d]", decimals);
    // A value that Fmt refuses, not finite or 1e15 and above in size, comes back unchanged. 12.35
    // at one decimal prints as 12.4 and is read back as that.
    if (Fmt(text, sizeof text, format, value) < 0 || Scan(text, "%f", &read) != 1)
        return value;
    return read;
}
