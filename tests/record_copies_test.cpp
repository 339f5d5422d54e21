// The records' copy rule: a record seen again is a copy, another in its
// place a conflict; a record without the publish's names is of its day's
// file; the oldest files are forgotten, not the newest.
#include "broker/record_copies.h"

#include <gtest/gtest.h>

namespace {

using R = RecordCopies::Record;

// The cases run in order against one RecordCopies, so each verdict depends on the records taken
// before it. A place is source, file and seq together. Station is not part of it, so the same hash
// under another station is a conflict, not a new record.
TEST(RecordCopies, ACopyIsDroppedAnotherInItsPlaceIsAConflict) {
    const R real{"Pruefplatz 8", "3f9a0c1d2b4e5f60", "ovik3-2027-01-02.jsonl", 211, "aa"};
    const struct {
        const char *what;
        R record;
        RecordCopies::Seen seen;
    } cases[] = {
        {"the first", real, RecordCopies::kNew},
        {"the same again", real, RecordCopies::kCopy},
        {"another hash at its seq (the forgery that came first kept nothing out)",
         {"Pruefplatz 8", real.source, real.file, 211, "bb"},
         RecordCopies::kConflict},
        {"the same record under another station",
         {"Pruefplatz 7", real.source, real.file, 211, "aa"},
         RecordCopies::kConflict},
        {"the next seq", {"Pruefplatz 8", real.source, real.file, 212, "cc"}, RecordCopies::kNew},
        {"another file's seq 211",
         {"Pruefplatz 8", real.source, "ovik3-2027-01-03.jsonl", 211, "bb"},
         RecordCopies::kNew},
        {"another folder's seq 211",
         {"Pruefplatz 8", "0123456789abcdef", real.file, 211, "bb"},
         RecordCopies::kNew},
    };
    RecordCopies copies;
    for (const auto &c : cases) {
        R first;
        EXPECT_EQ(copies.Take(c.record, &first), c.seen) << c.what;
        // On a conflict Take hands back the record already held. The fourth case shows that a
        // conflict replaces nothing: had "bb" been stored by the third, first.hash would be "bb"
        // here.
        if (c.seen == RecordCopies::kConflict) {
            EXPECT_EQ(first.hash, "aa") << c.what;
        }
    }
}

TEST(RecordCopies, ARecordsPlaceFromItsLineAndProperties) {
    R r;
    const std::string line = "{\"time\": \"2027-01-02T10:00:00.000+01:00\", \"station\": \"P\", "
                             "\"seq\": 7, \"hash\": \"ab\"}";
    // With source and file empty, the file name is built from the date in the line's time, so
    // 2027-01-02T10:00 gives ovik3-2027-01-02.jsonl.
    ASSERT_TRUE(RecordPlace("P", line, "", "", &r));
    EXPECT_EQ(r.file, "ovik3-2027-01-02.jsonl") << "without the names, its time's day";
    EXPECT_EQ(r.seq, 7);
    ASSERT_TRUE(RecordPlace("P", line, "src", "ovik3-2027-01-01.jsonl", &r));
    EXPECT_EQ(r.file, "ovik3-2027-01-01.jsonl") << "a clock behind: the file it is in";
    EXPECT_EQ(r.source, "src");
    EXPECT_FALSE(RecordPlace("P", "{\"time\": \"x\", \"seq\": 7}", "", "", &r)) << "no hash";
    // The object is never closed, so the line is no JSON at all; the case above parses but lacks a
    // field.
    EXPECT_FALSE(RecordPlace("P", "{\"time\": \"x\"", "", "", &r));
}

TEST(RecordCopies, TheOldestFilesAreForgotten) {
    RecordCopies copies;
    const size_t n = RecordCopies::kMostKept;
    // For an even kMostKept the two loops take n/2 + 1 and n/2 records, one more than the bound,
    // which is just enough to make something be forgotten.
    for (size_t i = 0; i < n / 2 + 1; ++i)
        copies.Take({"P", "s", "old", static_cast<long>(i), "h"});
    for (size_t i = 0; i < n / 2; ++i)
        copies.Take({"P", "s", "new", static_cast<long>(i), "h"});
    // The kept file is asked first because a copy adds nothing, while the query for "old" stores a
    // record again and could push out others.
    EXPECT_EQ(copies.Take({"P", "s", "new", 0, "h"}), RecordCopies::kCopy);
    EXPECT_EQ(copies.Take({"P", "s", "old", 0, "h"}), RecordCopies::kNew) << "forgotten";
}

} // namespace
