// What the witness makes of the records of one day file as they come: in
// order, copies, gaps it did not see, conflicts and records that do not
// follow, from a new checkpoint or one read back.
#include "journal/chain.h"
#include "witness/witnessed.h"

#include <gtest/gtest.h>

namespace {

const char kDay[] = "2027-01-02";

// A day's chain of n records, as the journal writes it.
std::vector<std::string> Chain(int n, const std::string &station = "Pruefplatz 7") {
    std::vector<std::string> lines;
    std::string last;
    for (int i = 0; i < n; ++i) {
        // Left without its closing brace, which ChainedRecord has to add. The second is i % 10 to
        // stay one digit: record 11 (i = 10) is again at 10:00:00.
        const std::string open = "{\"time\": \"2027-01-02T10:00:0" + std::to_string(i % 10) +
                                 ".000+01:00\", \"station\": \"" + station + "\", \"event\": \"x\"";
        // last is empty for the first record and afterwards the whole previous line. Both
        // callbacks hand back an empty ChainEnd, so no record from outside this loop enters the
        // chain.
        std::string line = ChainedRecord(
            open, kDay, last, true, [] { return ChainEnd{}; }, [] { return ChainEnd{}; });
        last = line;
        // Cut only after last has its copy: the next record is chained to the line with its final
        // character, while the tests hand Take the line without it.
        line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A checkpoint that has seen nothing yet; its day must be the one Chain writes.
Checkpoint Fresh() {
    Checkpoint c;
    c.source = "0123456789abcdef";
    c.file = std::string("ovik3-") + kDay + ".jsonl";
    c.day = kDay;
    return c;
}

// Both ends belong to the gap and each entry ends in a space: 3 and 4 missing gives "3-4 ", 4
// alone "4-4 ".
std::string Gaps(const Checkpoint &c) {
    std::string out;
    for (const Checkpoint::Gap &g : c.unwitnessed)
        out += std::to_string(g.from) + "-" + std::to_string(g.to) + " ";
    return out;
}

TEST(Witnessed, TakesEachRecordOnceAndSaysWhatItDidNotSee) {
    const std::vector<std::string> chain = Chain(6);
    const struct {
        const char *what;
        std::vector<int> order; // seq taken, in order
        long count, last;
        std::string gaps;
    } cases[] = {
        {"in order", {1, 2, 3, 4, 5, 6}, 6, 6, ""},
        {"copies sent again", {1, 2, 3, 2, 3, 4}, 4, 4, ""},
        {"away for 3 and 4", {1, 2, 5, 6}, 4, 6, "3-4 "},
        {"a gap filled later", {1, 2, 5, 3, 6}, 5, 6, "4-4 "},
        {"started in the middle of the day", {4, 5}, 2, 5, "1-3 "},
    };
    for (const auto &c : cases) {
        WitnessedFile w(Fresh());
        // Seq counts from 1, the vector from 0: seq 5 is chain[4].
        for (int seq : c.order)
            w.Take(chain[seq - 1], "now");
        // Copies do not count, late records do: 1, 2, 5, 3, 6 gives count 5 and last 6, and the
        // gap 3-4 shrinks to 4-4.
        EXPECT_EQ(w.Now().count, c.count) << c.what;
        EXPECT_EQ(w.Now().lastSeq, c.last) << c.what;
        EXPECT_EQ(Gaps(w.Now()), c.gaps) << c.what;
        // The text after << is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(w.Now().breaks.empty()) << c.what << ": " << w.Now().breaks.front().why;
        EXPECT_EQ(w.Now().stations, std::vector<std::string>{"Pruefplatz 7"}) << c.what;
    }
}

TEST(Witnessed, NamesAConflictAndARecordThatDoesNotFollow) {
    // The two chains differ in the station alone, so the same seq carries another hash.
    const std::vector<std::string> chain = Chain(3), other = Chain(3, "Pruefplatz 8");
    std::string changed = chain[1];
    changed.replace(changed.find("\"x\""), 3, "\"y\""); // its hash left as it was
    const struct {
        const char *what;
        std::vector<std::string> lines;
        long seq;
        const char *why;
    } cases[] = {
        {"the same seq with another hash", {chain[0], chain[1], other[1]}, 2, "conflict"},
        {"a record changed", {chain[0], changed}, 2, "its hash does not follow"},
        {"a record of another chain",
         {chain[0], chain[1], other[2]},
         3,
         "its hash does not follow"},
        {"a gap filled by a record that does not follow",
         {chain[0], chain[2], other[1]},
         2,
         "its hash does not follow"},
    };
    for (const auto &c : cases) {
        WitnessedFile w(Fresh());
        for (const std::string &line : c.lines)
            w.Take(line, "now");
        // Stops the test here if the list is empty, since the next lines index it.
        ASSERT_EQ(w.Now().breaks.size(), 1u) << c.what;
        EXPECT_EQ(w.Now().breaks[0].seq, c.seq) << c.what;
        EXPECT_NE(w.Now().breaks[0].why.find(c.why), std::string::npos)
            << c.what << ": " << w.Now().breaks[0].why;
    }
}

TEST(Witnessed, GoesOnFromACheckpointReadBack) {
    const std::vector<std::string> chain = Chain(5), other = Chain(5, "Pruefplatz 8");
    WitnessedFile first(Fresh());
    for (int i = 0; i < 3; ++i)
        first.Take(chain[i], "then");
    const Checkpoint kept = first.Now();
    std::string why;
    Checkpoint read;
    // Through the JSON and back, so that what follows rests only on what the text carries.
    ASSERT_TRUE(ReadCheckpoint(CheckpointJson(kept), &read, &why)) << why;

    WitnessedFile again(read);
    EXPECT_FALSE(again.Take(chain[2], "now")) << "the last record seen is a copy";
    EXPECT_TRUE(again.Take(chain[3], "now"));
    EXPECT_TRUE(again.Now().breaks.empty());
    EXPECT_EQ(again.Now().count, 4);

    // Starts from the same checkpoint, whose last seq is 3: other[2] is seq 3 too, with another
    // hash, so the conflict comes first.
    WitnessedFile rewritten(read);
    rewritten.Take(other[2], "now");
    rewritten.Take(other[3], "now");
    ASSERT_FALSE(rewritten.Now().breaks.empty());
    EXPECT_NE(rewritten.Now().breaks[0].why.find("conflict"), std::string::npos);
}

} // namespace
