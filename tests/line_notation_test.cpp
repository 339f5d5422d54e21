// The notation of the log's bytes and names.
#include "platform/text/line_notation.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A name is written so that it can neither end a log's line nor steer a
// terminal, in the bytes' own notation; German text stays readable.
TEST(NameNotation, KeepsTextAndEscapesTheRest) {
    const struct {
        std::string name, written;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/home/j\xC3\xBCrgen/Me\xC3\x9F.log", "/home/j\xC3\xBCrgen/Me\xC3\x9F.log"},
        {"/x\n2026-12-16T12:00:00.000+01:00 [1] COM1 rx <ACK>",
         "/x<0x0A>2026-12-16T12:00:00.000+01:00 [1] COM1 rx <0x3C>ACK>"},
        {"\x1B[31mred", "<0x1B>[31mred"},
        {"bad\xFF\xC3", "bad<0xFF><0xC3>"},
        {"c1\xC2\x9B", "c1<0xC2><0x9B>"}, // a C1 control, as UTF-8
    };
    for (const auto &c : cases)
        EXPECT_EQ(NameNotation(c.name), c.written) << c.name;
}

} // namespace
