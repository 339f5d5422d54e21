/*
 * Checks that control bytes come out as visible escapes and Latin-1 letters as UTF-8.
 */
#include "ctl/output.h"

#include <gtest/gtest.h>

namespace {

TEST(CtlOutput, DeviceTextsCannotSteerTheTerminal) {
    EXPECT_EQ(ctl::Printable("ZEB\x1B[2J\x07"), "ZEB\\x1B[2J\\x07");
    EXPECT_EQ(ctl::Printable("Ger\xE4t\x81"), "Gerät\\x81");
    EXPECT_EQ(ctl::JsonString("a\"b\\c\x1B\xE4"), "\"a\\\"b\\\\c\\u001Bä\"");
}

} // namespace
