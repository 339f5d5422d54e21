// Fmt and Scan: text formatting and parsing in the engine's format language.
//
//   Fmt(target, size, "%s<" items..., values...)   builds a terminated text
//   Scan(source, "%s>" items..., targets...)        parses a terminated text
//
// Items, each taking one value or target:
//   %c            one character (Fmt: an int; Scan: a char*)
//   %i or %d      a decimal integer (int / int*)
//   %x            hexadecimal digits (int / int*), upper case when formatting
//   %f            a decimal number (double / double*); never an exponent
//   %s            a text (Fmt: const char*; Scan: char* followed by its size,
//                 as a size_t, like scanf_s)
// Modifiers in brackets after an item:
//   [wN]  %i, %x: Fmt pads with zeros to N digits; Scan takes exactly N digits
//   [pN]  %f in Fmt: N digits after the point (0 to 15), rounded half away
//         from zero; with no point at all for N = 0
// The "%s<" and "%s>" prefixes may be left out. Anything else in a format is
// refused: there are no literal characters.
//
// Numbers are read and written without regard to the C locale.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {

enum FmtError {
    kFmtErrFormat = -1,   // format outside the language
    kFmtErrOverflow = -2, // result does not fit the target
    kFmtErrValue = -3,    // a value that cannot be written (not finite, too large)
};

// The number of values formatted, or a negative FmtError; on failure the
// target holds an empty text (if size > 0).
int Fmt(char *target, size_t size, const char *format, ...);
int VFmt(char *target, size_t size, const char *format, va_list values);

// The number of targets filled, counted from the first; parsing stops at the
// first item that does not match. kFmtErrFormat for a format outside the language.
//
// Scan decides these cases of its own:
// - numbers and texts do not skip white space before them;
// - %s takes the characters up to the first white space and needs at least one;
//   a text longer than its target leaves the target unwritten and stops;
// - %f is [sign] digits [. digits]: no exponent, no leading point, no inf or nan;
// - %i[w1] and %x[w2] need exactly that many digits: a single hex digit fails.
int Scan(const char *source, const char *format, ...);

} // extern "C"

// The value as %f[pN] writes it with that many digits after the point, read
// back: the one rounding rule for what a field shows, a frame carries and a
// tool prints (7.25 is 7.3, -0.05 is -0.1). A value that cannot be written
// (not finite, too large) comes back unchanged.
double RoundedAsWritten(double value, int decimals);
