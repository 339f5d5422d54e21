// The JSON of the line-per-record files: what is written reads back, and a
// line that is no whole flat object is refused, so that a reader skips it.
// Another program's messages, read a level at a time.
#include "platform/text/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(FlatJson, WhatIsWrittenReadsBack) {
    // The name mixes a two-byte UTF-8 letter, quotes, a backslash, a line feed and a control byte,
    // so it tests both what must be escaped and what may pass. The literal is split after \xBC
    // because a hex escape swallows the hex digits that follow it, and the f of the next part is
    // one.
    const std::string name = "Pr\xC3\xBC"
                             "fplatz \"3\"\\\n\x01";
    const std::string line = "{\"station\": " + JsonName(name) +
                             ", \"minwert\": " + FixedNumber(12.5, 1) +
                             ", \"mode\": " + FixedNumber(-1, 0) + ", \"id\": null, \"ok\": true}";
    JsonObject o;
    ASSERT_TRUE(ReadFlatJsonObject(line, &o)) << line;
    EXPECT_EQ(o["station"].text, name);
    // 12.5 has an exact binary form and needs one decimal, so nothing is lost on the way through
    // text and an exact comparison holds.
    EXPECT_EQ(o["minwert"].number, 12.5);
    EXPECT_EQ(o["mode"].number, -1.0);
    EXPECT_EQ(o["id"].kind, JsonValue::kNull);
    EXPECT_EQ(o["ok"].kind, JsonValue::kBool);
    EXPECT_EQ(FixedNumber(700, 1), "700.0");
    EXPECT_EQ(JsonName("a\xFFz"), "\"a\\uFFFDz\"") << "a byte that is no UTF-8";
}

TEST(FlatJson, AnythingButOneWholeFlatObjectIsRefused) {
    const struct {
        const char *text;
        bool taken;
    } cases[] = {
        {"{}", true},
        {" {\"a\": \"\\u00fc\\ud83d\\ude00\"} ", true},
        {"{\"a\": 1e3, \"b\": -0.5}", true},
        {"{\"time\": \"2026-12-16T09:14", false}, // cut short
        {"{\"a\": 1", false},
        {"{\"a\": 1}{\"b\": 2}", false}, // two records on one line
        {"{\"a\": 1, \"a\": 2}", false}, // a key twice
        {"{\"a\": {\"b\": 1}}", false},  // nested
        {"{\"a\": [1]}", false},
        {"{\"a\": 01x}", false},
        {"{\"a\": \"\\ud83d\"}", false}, // half a surrogate pair
        {"{\"a\": \"\x80\"}", false},    // no UTF-8
        {"{\"a\": \"tab\there\"}", false},
        {"{a: 1}", false},
        {"", false},
    };
    for (const auto &c : cases) {
        // A fresh object for each case keeps the key "a", which most cases share, from meeting
        // itself left over from the case before.
        JsonObject o;
        EXPECT_EQ(ReadFlatJsonObject(c.text, &o), c.taken) << c.text;
    }
}

TEST(NestedJson, ReadALevelAtATime) {
    // The second station holds an escaped quote and a bracket inside its string. A reader that
    // looked for the array's end without minding strings would stop there.
    const std::string text =
        "{\"state\": \"online\", \"stations\": [\"a\", \"b\\\"]\"],"
        " \"position\": {\"seq\": 211, \"x\": [[], {}]}, \"last_error\": null}";
    JsonObject o;
    ASSERT_TRUE(ReadJsonObject(text, &o)) << text;
    EXPECT_EQ(o["state"].text, "online");
    ASSERT_EQ(o["stations"].kind, JsonValue::kArray);
    JsonArray stations;
    // A nested value's text is itself JSON, still escaped, and goes to the next reader as it is.
    // The escapes are resolved when that level is read.
    ASSERT_TRUE(ReadJsonArray(o["stations"].text, &stations)) << o["stations"].text;
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[1].text, "b\"]");
    JsonObject position;
    ASSERT_EQ(o["position"].kind, JsonValue::kObject);
    ASSERT_TRUE(ReadJsonObject(o["position"].text, &position)) << o["position"].text;
    EXPECT_EQ(position["seq"].number, 211.0);
    EXPECT_FALSE(ReadFlatJsonObject(text, &o)) << "the flat reader still takes no nesting";

    // The depth cases sit on both sides of the limit: 32 arrays inside the outer object pass, 33
    // do not. The last case opens 100000 and closes none, which would exhaust the stack of a
    // reader that recursed at each bracket.
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {"{\"a\": []}", true},
        {"{\"a\": [1, \"x\", null, {\"b\": [true]}]}", true},
        {"{\"a\": [1,]}", false},
        {"{\"a\": [1}", false},
        {"{\"a\": {\"b\" 1}}", false},
        {"{\"a\": {1: 2}}", false},
        {"{\"a\": " + std::string(32, '[') + std::string(32, ']') + "}", true},
        {"{\"a\": " + std::string(32, '[') + "1" + std::string(32, ']') + "}", true},
        {"{\"a\": " + std::string(33, '[') + std::string(33, ']') + "}", false}, // one too deep
        {"{\"a\": " + std::string(40, '[') + std::string(40, ']') + "}", false}, // too deep
        {"{\"a\": " + std::string(100000, '['), false},
    };
    for (const auto &c : cases) {
        JsonObject n;
        EXPECT_EQ(ReadJsonObject(c.text, &n), c.taken) << c.text.substr(0, 60);
    }
}

} // namespace
