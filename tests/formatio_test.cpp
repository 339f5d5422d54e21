/*
 * Pins down the format language that Fmt and Scan share, using the command and answer frames of
 * the device as examples. Both return the number of fields converted, or an error code for a
 * format they refuse. Fmt also reports values it cannot print and targets that are too small,
 * while Scan stops at the first mismatch and returns the count so far.
 */
#include "platform/text/formatio.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Fmt, BuildsCommandFrames) {
    char out[32];
    // The leading "%s<" stands for the target: it takes no argument and is not counted, so six
    // values give 6.
    EXPECT_EQ(Fmt(out, sizeof out, "%s<%c%i%c%c%c%c", '#', 3, 'I', 'D', 'R', '\r'), 6);
    EXPECT_STREQ(out, "#3IDR\r");
    EXPECT_EQ(Fmt(out, sizeof out, "%s<%c%i%c%c%c%f[p1]%c", '#', 2, 'L', '1', 'W', 12.34, '\r'), 7);
    EXPECT_STREQ(out, "#2L1W12.3\r");
    EXPECT_EQ(Fmt(out, sizeof out, "%s<%c%i%c%c%c%f[p0]%c", '#', 1, 'M', '1', 'W', -1.0, '\r'), 7);
    EXPECT_STREQ(out, "#1M1W-1\r");
    EXPECT_EQ(Fmt(out, sizeof out, "%c%i[w1]%s%x[w2]%c", '#', 5, "ZEB", 0xA5, '\r'), 5);
    EXPECT_STREQ(out, "#5ZEBA5\r");
}

TEST(Fmt, RoundsHalfAwayFromZeroOnTheTypedValue) {
    struct {
        double value;
        const char *format;
        const char *text;
    } cases[] = {
        {12.25, "%f[p1]", "12.3"},
        {12.35, "%f[p1]", "12.4"},
        {-12.25, "%f[p1]", "-12.3"},
        {999.95, "%f[p1]", "1000.0"},
        {250.0, "%f[p1]", "250.0"},
        {0.0, "%f[p1]", "0.0"},
        {999.9, "%f[p1]", "999.9"},
        {0.5, "%f[p0]", "1"},
        {-0.5, "%f[p0]", "-1"},
        {-0.4, "%f[p0]", "0"},
        {-0.0, "%f[p0]", "0"},
        {1.0, "%f[p0]", "1"},
        {0.04, "%f[p1]", "0.0"},
        {9.96, "%f[p1]", "10.0"},
        {2.5, "%f", "2.5"},
        // far below the last digit: whatever the magnitude, it rounds to zero
        {4.5580877085175045e-46, "%f[p1]", "0.0"},
        {1e-300, "%f[p1]", "0.0"},
        {-1e-300, "%f[p0]", "0"},
        {5e-324, "%f[p15]", "0.000000000000000"},
        {0.05, "%f[p1]", "0.1"},
        {5e-16, "%f[p15]", "0.000000000000001"},
        {999999999999999.9, "%f[p0]", "1000000000000000"},
    };
    for (const auto &c : cases) {
        char out[32];
        EXPECT_EQ(Fmt(out, sizeof out, c.format, c.value), 1) << c.value;
        EXPECT_STREQ(out, c.text) << c.value;
    }
}

TEST(Fmt, ShortestTextOfAnyMagnitudeFits) {
    // Without a precision the shortest text is written out in full: for the
    // smallest double that is 324 digits after the point.
    char out[400];
    ASSERT_EQ(Fmt(out, sizeof out, "%f", 5e-324), 1);
    EXPECT_EQ(std::string(out).size(), 2u + 324u);
    EXPECT_EQ(std::string(out).substr(0, 4), "0.00");
    // After "0." come 323 zeros, so the 5 is the last digit, at index 325.
    EXPECT_EQ(out[2 + 323], '5');
    char small[8];
    EXPECT_EQ(Fmt(small, sizeof small, "%f", 1e-300), kFmtErrOverflow);
}

TEST(Fmt, IgnoresTheCLocale) {
    // setlocale returns null when the locale is not installed, and the test is then skipped.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale here";
    char out[16];
    Fmt(out, sizeof out, "%f[p1]", 12.5);
    // Set back before the check, because the locale applies to the whole process and would carry
    // over into later tests.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(out, "12.5");
}

TEST(Fmt, RefusesWhatItCannotDo) {
    char out[8];
    EXPECT_EQ(Fmt(out, sizeof out, "%s<%q", 1), kFmtErrFormat);
    EXPECT_EQ(Fmt(out, sizeof out, "#%c", 'x'), kFmtErrFormat); // no literal text
    EXPECT_EQ(Fmt(out, sizeof out, "%f[w2]", 1.0), kFmtErrFormat);
    // One more than the largest precision accepted, 15.
    EXPECT_EQ(Fmt(out, sizeof out, "%f[p16]", 1.0), kFmtErrFormat);
    EXPECT_EQ(Fmt(out, sizeof out, "%i[p1", 1), kFmtErrFormat);
    EXPECT_EQ(Fmt(out, sizeof out, "%f", NAN), kFmtErrValue);
    EXPECT_EQ(Fmt(out, sizeof out, "%f", INFINITY), kFmtErrValue);
    // Eight characters need nine bytes with the terminator; the target has eight and is left as an
    // empty string. Seven characters fit exactly.
    EXPECT_EQ(Fmt(out, sizeof out, "%s", "12345678"), kFmtErrOverflow);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Fmt(out, sizeof out, "%s", "1234567"), 1);
}

TEST(Scan, ParsesAnswerFrames) {
    char start, end, text[28];
    int address = 0;
    // Each %s takes a buffer and its size. It stops before the carriage return here, which leaves
    // that for the last %c.
    EXPECT_EQ(Scan("#3ZEB-OVIK3-1\r", "%s>%c%i[w1]%s%c", &start, &address, text, sizeof text, &end),
              4);
    EXPECT_EQ(start, '#');
    EXPECT_EQ(address, 3);
    EXPECT_STREQ(text, "ZEB-OVIK3-1");
    EXPECT_EQ(end, '\r');

    char l, one, r;
    double value = 0;
    EXPECT_EQ(
        Scan("#2L1R-12.5\r", "%s>%c%i[w1]%c%c%c%f%c", &start, &address, &l, &one, &r, &value, &end),
        7);
    EXPECT_DOUBLE_EQ(value, -12.5);
    EXPECT_EQ(end, '\r');

    char s, digit, mark;
    int status = 0;
    EXPECT_EQ(Scan("#1S1R$a5\r", "%s>%c%i[w1]%c%c%c%c%x[w2]%c", &start, &address, &s, &digit, &r,
                   &mark, &status, &end),
              8);
    // The answer has the hex digits in lower case, while Fmt writes them in upper case.
    EXPECT_EQ(status, 0xA5);
}

// The count tells a caller how far an answer was well formed. Input left over after the last field
// is no mismatch: "1e3" fills the number with 1 and the last %c with e, and the 3 stays unread.
TEST(Scan, CountsTheFieldsFilledBeforeTheFirstMismatch) {
    char c1, c2, l, one, r, text[28];
    int n = 0;
    double value = 0;
    // The width limits %i to one digit, so "#12" gives address 1 and leaves the 2 to the next %c.
    auto address = [&](const char *src) { return Scan(src, "%c%i[w1]%c", &c1, &n, &c2); };
    auto parameter = [&](const char *src) {
        return Scan(src, "%c%i[w1]%c%c%c%f%c", &c1, &n, &l, &one, &r, &value, &c2);
    };
    struct {
        int got;
        int filled;
        const char *what;
    } cases[] = {
        {address("#12"), 3, "all fields"},
        {address("#A"), 1, "a letter for the digit"},
        {address("# 3"), 1, "white space before the digit"},
        {parameter("#2L1R 1.5\r"), 5, "white space before the number"},
        {parameter("#2L1R1e3\r"), 7, "the exponent is left to the next %c"},
        {parameter("#2L1R.5\r"), 5, "no digit before the point"},
        {parameter("#2L1Rinf\r"), 5, "inf"},
        {parameter("#2L1R-\r"), 5, "a sign alone"},
        {Scan("$5\r", "%c%x[w2]", &c1, &n), 1, "a single hex digit"},
        {Scan("#3 ZEB\r", "%c%i[w1]%s", &c1, &n, text, sizeof text), 2,
         "white space after the address"},
        {Scan("", "%c", &c1), 0, "empty source"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.filled) << c.what;
}

TEST(Scan, NeverWritesPastAText) {
    char text[4] = {'x', 'x', 'x', 'x'};
    char guard[4] = {'g', 'g', 'g', 'g'};
    // ABCD needs five bytes with its terminator. The text is not shortened to fit: the field
    // counts as unfilled and the buffer keeps its old content.
    EXPECT_EQ(Scan("ABCD", "%s", text, sizeof text), 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(guard[0], 'g');
    EXPECT_EQ(Scan("ABC", "%s", text, sizeof text), 1);
    EXPECT_STREQ(text, "ABC");
}

TEST(Scan, RefusesAFormatOutsideTheLanguage) {
    int n = 0;
    EXPECT_EQ(Scan("12", "%s>%q", &n), kFmtErrFormat);
    EXPECT_EQ(Scan("12", "%i[p1]", &n), kFmtErrFormat);
    EXPECT_EQ(Scan("12", "x%i", &n), kFmtErrFormat);
    // A refused format leaves the argument untouched, even where a valid %i follows the bad text.
    EXPECT_EQ(n, 0);
}

} // namespace
