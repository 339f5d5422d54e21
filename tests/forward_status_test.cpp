// The forwarder's status as JSON: every field a reader relies on, a
// position and an error once there are, and a small message however many
// stations a folder's records name.
#include "forward/status.h"

#include "platform/text/json_text.h"

#include <gtest/gtest.h>

namespace {

// A payload that does not parse fails the test here with its text, but the test goes on with
// whatever was read, since a function that returns a value cannot use ASSERT.
JsonObject Read(const std::string &payload) {
    JsonObject o;
    EXPECT_TRUE(ReadJsonObject(payload, &o)) << payload;
    return o;
}

TEST(ForwarderStatus, SaysWhatItCarriesAndWhereItStands) {
    ForwarderStatus status("ovik3/srv/forwarder", {"srv", "/srv/ovik3/results", "3f9a0c1d2b4e5f60",
                                                   "ovik3-forward-srv-3f9a0c1d2b4e"});
    JsonObject o = Read(status.Payload(false));
    EXPECT_EQ(o["state"].text, "offline");
    EXPECT_EQ(o["host"].text, "srv");
    EXPECT_EQ(o["folder"].text, "/srv/ovik3/results");
    EXPECT_EQ(o["source"].text, "3f9a0c1d2b4e5f60");
    EXPECT_EQ(o["client"].text, "ovik3-forward-srv-3f9a0c1d2b4e");
    // A nested array or object comes back as its JSON text, so the empty list is compared as text
    // here and a filled one is parsed again below.
    EXPECT_EQ(o["stations"].text, "[]");
    EXPECT_EQ(o["position"].kind, JsonValue::kNull);
    EXPECT_EQ(o["last_error"].kind, JsonValue::kNull);
    EXPECT_EQ(o["time"].kind, JsonValue::kString);
    EXPECT_EQ(o.count("will"), 0u);
    // The will says it is one: its time is the connect's.
    const JsonValue will = Read(status.Payload(false, true))["will"];
    EXPECT_EQ(will.kind, JsonValue::kBool);
    // A true is read back as the number 1.
    EXPECT_EQ(will.number, 1.0);

    // The literal is split because a hex escape takes in every hex digit that follows: the f of
    // "fplatz" would become part of \xBC.
    status.Carried("Pr\xC3\xBC"
                   "fplatz \"8\"");
    status.Carried("Pruefplatz 7");
    status.Carried("Pruefplatz 7");
    status.At({"2027-01-02", 912, 211, "ab"});
    // The error names a station that was never carried; the list below must still hold just two.
    status.Failed("denied", "the broker refused ovik3/Pruefplatz 9/records");
    o = Read(status.Payload(true));
    EXPECT_EQ(o["state"].text, "online");
    JsonArray stations;
    ASSERT_TRUE(ReadJsonArray(o["stations"].text, &stations));
    ASSERT_EQ(stations.size(), 2u);
    // Carried second and twice, yet listed once and first; in byte order its u (0x75) comes before
    // the 0xC3 of the other name.
    EXPECT_EQ(stations[0].text, "Pruefplatz 7");
    EXPECT_EQ(stations[1].text, "Pr\xC3\xBC"
                                "fplatz \"8\"");
    JsonObject position, error;
    ASSERT_TRUE(ReadJsonObject(o["position"].text, &position));
    // The file's name is built from the day given to At.
    EXPECT_EQ(position["file"].text, "ovik3-2027-01-02.jsonl");
    EXPECT_EQ(position["day"].text, "2027-01-02");
    EXPECT_EQ(position["seq"].number, 211.0);
    ASSERT_TRUE(ReadJsonObject(o["last_error"].text, &error));
    EXPECT_EQ(error["kind"].text, "denied");
    EXPECT_EQ(error["text"].text, "the broker refused ovik3/Pruefplatz 9/records");
    // Failed was given no time, so the status adds one itself.
    EXPECT_EQ(error["time"].kind, JsonValue::kString);
}

TEST(ForwarderStatus, ManyStationsAreCountedNotListed) {
    ForwarderStatus status("t", {});
    // 1800 calls but 600 distinct names: 500 are listed and 100 counted as more. Counting each
    // call would give 1300.
    for (int record = 0; record < 3; ++record)
        for (int i = 0; i < 600; ++i)
            status.Carried("Platz " + std::to_string(i));
    const std::string payload = status.Payload(true);
    JsonObject o = Read(payload);
    JsonArray stations;
    ASSERT_TRUE(ReadJsonArray(o["stations"].text, &stations));
    EXPECT_EQ(stations.size(), 500u);
    EXPECT_EQ(o["stations_more"].number, 100.0) << "each name once, not each record";
    EXPECT_LT(payload.size(), 16384u);
}

} // namespace
