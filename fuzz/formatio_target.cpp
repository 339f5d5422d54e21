// Fuzz target: Fmt and Scan with every format the driver uses. Fmt gets any
// double (raw bits, or a sign, digits and a power of ten); Scan gets any bytes.
// Neither may write past its target, and every value that the driver lets
// through its range test must format into a frame that reads back as it.
#include "platform/text/formatio.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t kFrame = 32; // the driver's frame buffer
constexpr size_t kGuard = 16;
constexpr unsigned char kFill = 0x55;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckGuard(const unsigned char *guard) {
    for (size_t i = 0; i < kGuard; ++i)
        Check(guard[i] == kFill);
}

// Raw bits, or sign, up to 17 digits and a power of ten from -340 to 340.
double ValueFrom(const uint8_t *data, size_t size) {
    if (size >= 9 && data[0] % 2 == 0) {
        double value;
        std::memcpy(&value, data + 1, sizeof value);
        return value;
    }
    double mantissa = 0.0;
    size_t i = 1;
    for (; i < size && i < 18; ++i)
        mantissa = mantissa * 10.0 + data[i] % 10;
    const int exponent = size > 0 ? static_cast<int>(data[0]) * 681 / 255 - 340 : 0;
    const double value = mantissa * std::pow(10.0, exponent - static_cast<int>(i));
    return size > 0 && data[0] & 0x80 ? -value : value;
}

void FuzzFmt(const uint8_t *data, size_t size) {
    const double value = ValueFrom(data, size);
    struct {
        unsigned char text[kFrame];
        unsigned char guard[kGuard];
    } out;
    // The parameter frames, with the driver's range tests.
    for (int decimals : {1, 0}) {
        std::memset(&out, kFill, sizeof out);
        const char *format = decimals ? "%s<%c%i%c%c%c%f[p1]%c" : "%s<%c%i%c%c%c%f[p0]%c";
        const int n = Fmt(reinterpret_cast<char *>(out.text), kFrame, format, '#', 5, 'L', '1', 'W',
                          value, '\r');
        CheckGuard(out.guard);
        const bool inRange =
            decimals ? value >= 0.0 && value <= 999.9 : value >= -1.0 && value <= 1.0;
        if (!inRange)
            continue;
        Check(n == 7);
        const char *text = reinterpret_cast<const char *>(out.text);
        const size_t length = std::strlen(text);
        Check(length >= 7 && length <= 11 && std::strncmp(text, "#5L1W", 5) == 0 &&
              text[length - 1] == '\r');
        double back = 0.0;
        char end = 0;
        Check(Scan(text + 5, "%f%c", &back, &end) == 2 && end == '\r');
        Check(std::fabs(back - value) <= (decimals ? 0.05 : 0.5) + 1e-9);
        Check(decimals == 0 || std::strchr(text, '.') == text + length - 3);
    }
    // The bare number with every precision: any finite value below 1e15 fits 40 characters.
    for (int precision = -1; precision <= 15; ++precision) {
        char format[8] = "%f";
        if (precision >= 0)
            std::snprintf(format, sizeof format, "%%f[p%d]", precision);
        struct {
            char text[40];
            unsigned char guard[kGuard];
        } number;
        std::memset(&number, kFill, sizeof number);
        const int n = Fmt(number.text, sizeof number.text, format, value);
        CheckGuard(number.guard);
        if (precision < 0 || !std::isfinite(value) || std::fabs(value) >= 1e15)
            continue;
        Check(n == 1);
        double back = 0.0;
        Check(Scan(number.text, "%f", &back) == 1);
        Check(std::fabs(back - value) <=
              0.5 * std::pow(10.0, -precision) + std::fabs(value) * 1e-15);
    }
}

void FuzzScan(const uint8_t *data, size_t size) {
    char source[64];
    const size_t n = size < sizeof source ? size : sizeof source - 1;
    std::memcpy(source, data, n);
    source[n] = '\0';

    char start, end, a, b, c, d;
    int address = -1, byte = -1;
    double number = 0.0;
    struct {
        char text[28];
        unsigned char guard[kGuard];
    } id;
    std::memset(&id, kFill, sizeof id);
    const int idFields =
        Scan(source, "%s>%c%i[w1]%s%c", &start, &address, id.text, sizeof id.text, &end);
    CheckGuard(id.guard);
    Check(idFields >= 0 && idFields <= 4);
    if (idFields >= 2)
        Check(address >= 0 && address <= 9);
    if (idFields >= 3)
        Check(std::strlen(id.text) >= 1 && std::strlen(id.text) < sizeof id.text);

    const int parameterFields =
        Scan(source, "%s>%c%i[w1]%c%c%c%f%c", &start, &address, &a, &b, &c, &number, &end);
    Check(parameterFields >= 0 && parameterFields <= 7);
    if (parameterFields >= 6)
        Check(std::isfinite(number));

    const int statusFields =
        Scan(source, "%s>%c%i[w1]%c%c%c%c%x[w2]%c", &start, &address, &a, &b, &c, &d, &byte, &end);
    Check(statusFields >= 0 && statusFields <= 8);
    if (statusFields >= 7)
        Check(byte >= 0 && byte <= 255);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 256)
        return 0;
    if (data[0] % 3 == 0)
        FuzzScan(data + 1, size - 1);
    else
        FuzzFmt(data + 1, size - 1);
    return 0;
}
