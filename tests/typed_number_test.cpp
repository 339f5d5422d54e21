// What a person types as a number, in a field or on a command line.
#include "platform/text/typed_number.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Runs tables of texts through ReadNumber and compares both its verdict and the value it stores.
// By default it reads what a person types: blanks around the number are allowed, an exponent is
// not. With kWrittenByAScript it is the other way round.
TEST(TypedNumber, ReadNumberTakesACommaOrAPointAndNothingElse) {
    const struct {
        const char *typed;
        bool number;
        double value;
    } cases[] = {
        {"12,5", true, 12.5}, {"12.5", true, 12.5}, {" 7,25 ", true, 7.25}, {"-3", true, -3},
        {"+4,", true, 4},     {",5", true, 0.5},    {"12,5,0", false, 0},   {"1.000,5", false, 0},
        {"abc", false, 0},    {"", false, 0},       {"  ", false, 0},       {"1e3", false, 0},
        {"- 1", false, 0},    {"1-", false, 0},     {",", false, 0},        {"1 2", false, 0},
    };
    for (const auto &c : cases) {
        double value = -99;
        EXPECT_EQ(ReadNumber(c.typed, &value), c.number) << '"' << c.typed << '"';
        // The value is compared only for accepted texts; what a refused one leaves behind is not
        // laid down here.
        if (c.number) {
            EXPECT_EQ(value, c.value) << c.typed;
        }
    }
    double value = 0;
    EXPECT_FALSE(ReadNumber(std::string(31, '9'), &value)) << "more digits than a double keeps";
}

TEST(TypedNumber, AScriptsNumberMayHaveAnExponentButNoBlanks) {
    // "1e12345" is well formed but far beyond a double's range, so it is refused rather than read
    // as infinity.
    const struct {
        const char *written;
        bool number;
        double value;
    } cases[] = {
        {"1e-3", true, 0.001}, {"2.5E+2", true, 250}, {"12,5", true, 12.5}, {"1e", false, 0},
        {"1e12345", false, 0}, {" 1", false, 0},      {"e3", false, 0},     {"nan", false, 0},
    };
    for (const auto &c : cases) {
        double value = -99;
        EXPECT_EQ(ReadNumber(c.written, &value, kWrittenByAScript), c.number) << c.written;
        if (c.number) {
            EXPECT_EQ(value, c.value) << c.written;
        }
    }
}

} // namespace
