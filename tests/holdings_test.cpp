// What the process knows each device to hold: kept by port and address,
// rounded as the frame carries it, forgotten without losing what was
// reported. The record is the whole process's, so each test keeps to ports
// of its own.
#include "driver/holdings.h"

#include "driver/protocol.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace ovik3;

constexpr int kMin = 0, kMax = 1, kMode = 2;

TEST(Holdings, AValueIsHeldRoundedAsWrittenAndGivesBackTheOneBefore) {
    ASSERT_STREQ(kParameters[kMin].name, "minwert");
    ASSERT_STREQ(kParameters[kMode].name, "mode");
    EXPECT_FALSE(HeldBy(1, 5).values[kMin].has_value()); // nothing at first

    EXPECT_EQ(HoldValue(1, 5, kParameters[kMin], 300.04), std::nullopt);
    EXPECT_EQ(HoldValue(1, 5, kParameters[kMin], 300.06), 300.0); // the one before, as held
    EXPECT_EQ(HoldValue(1, 5, kParameters[kMode], -0.6), std::nullopt);
    const Holdings held = HeldBy(1, 5);
    EXPECT_EQ(held.values[kMin], 300.1);
    EXPECT_EQ(held.reported[kMin], 300.1);
    EXPECT_EQ(held.values[kMode], -1.0); // no digits after the point
    EXPECT_FALSE(held.values[kMax].has_value());

    // Only that device: not the next address, not the same address elsewhere.
    EXPECT_FALSE(HeldBy(1, 6).values[kMin].has_value());
    EXPECT_FALSE(HeldBy(2, 5).values[kMin].has_value());
}

TEST(Holdings, TheIdentificationIsHeldInUtf8AndGoesWithAFailedRead) {
    HoldId(3, 2, "ZEB-OVIK3-\xC4\xD6");
    EXPECT_EQ(HeldBy(3, 2).id, "ZEB-OVIK3-\u00c4\u00d6");
    HoldValue(3, 2, kParameters[kMax], 650.0);
    HoldId(3, 2, nullptr);
    EXPECT_FALSE(HeldBy(3, 2).id.has_value());
    EXPECT_EQ(HeldBy(3, 2).values[kMax], 650.0); // the values stay
}

// Forgotten: what the device holds is unknown, what it reported last stays
// (the field shows it as not confirmed); the common address forgets every
// device on its port, and only there.
TEST(Holdings, ForgottenIsUnknownButReportedIsKept) {
    for (int address : {1, 4, 8}) {
        HoldValue(4, address, kParameters[kMax], 500.0 + address);
        HoldId(4, address, "ZEB-OVIK3-0001");
    }
    HoldValue(5, 4, kParameters[kMax], 600.0);

    ForgetHoldings(4, 4);
    Holdings gone = HeldBy(4, 4);
    EXPECT_FALSE(gone.values[kMax].has_value());
    EXPECT_FALSE(gone.id.has_value());
    EXPECT_EQ(gone.reported[kMax], 504.0);
    EXPECT_EQ(HeldBy(4, 1).values[kMax], 501.0);
    // Held anew, the one before is none: it was not known any more.
    EXPECT_EQ(HoldValue(4, 4, kParameters[kMax], 510.0), std::nullopt);

    ForgetHoldings(4, kCommonAddress);
    for (int address : {1, 4, 8}) {
        gone = HeldBy(4, address);
        EXPECT_FALSE(gone.values[kMax].has_value()) << address;
        EXPECT_FALSE(gone.id.has_value()) << address;
        EXPECT_TRUE(gone.reported[kMax].has_value()) << address;
    }
    EXPECT_EQ(HeldBy(5, 4).values[kMax], 600.0);

    // A device nothing was known of stays so.
    ForgetHoldings(6, 3);
    EXPECT_FALSE(HeldBy(6, 3).reported[kMax].has_value());
}

} // namespace
