// The tests counted: verdicts, yield, first-pass yield and retests of the
// units under test, hours, causes, and the groups, on a table of tests.
#include "journal/tally.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

namespace {

using nlohmann::json;

struct Given {
    const char *test; // its start's day and seq
    const char *time; // hour and minute
    const char *station;
    const char *dut; // null: none
    int status1;     // -1: no verdict read
    int status2;
    const char *plan; // null: none
};

TestRow Row(const Given &g) {
    TestRow row;
    row.test = g.test;
    row.time = std::string(g.test, 10) + "T" + g.time + ":00.000+01:00";
    row.station = g.station;
    if (g.dut)
        row.dut = g.dut;
    if (g.status1 >= 0) {
        row.status1 = g.status1;
        row.status2 = g.status2;
    }
    if (g.plan)
        row.plan = g.plan;
    return row;
}

constexpr int kGut = 0x42, kSchlecht = 0x81, kUnklar = 0xC0;

// Units with retests: A passes at once; B fails, then passes (a retest, not
// first pass); C passes twice (first pass, one retest); D first without a
// verdict, then passes; E fails twice; two tests name no unit. B's first
// test ends last (a start refused while it ran): it is still B's first.
const Given kTable[] = {
    {"2027-01-02#1", "08:05", "S7", "A", kGut, 0, "P1"},
    {"2027-01-02#4", "08:10", "S7", "C", kGut, 0, "P1"},
    {"2027-01-02#7", "08:20", "S7", "D", -1, 0, "P1"},
    {"2027-01-02#10", "09:00", "S7", "C", kGut, 0, nullptr},
    {"2027-01-02#13", "09:10", "S7", nullptr, kGut, 0, nullptr},
    {"2027-01-02#16", "09:20", "S8", "D", kGut, 0, nullptr},
    {"2027-01-02#19", "10:00", "S8", "E", kSchlecht | 0x01, 0x01, "P2"},
    {"2027-01-02#22", "10:05", "S8", nullptr, kUnklar, 0, "P2"},
    {"2027-01-02#25", "23:59", "S8", "E", 0x84, 0, "P2"},
    {"2027-01-03#1", "00:10", "S7", "B", kGut, 0, "P1"},
    {"2027-01-02#2", "08:07", "S7", "B", kSchlecht | 0x01, 0, "P1"},
};

TEST(Tally, CountsTheUnitsFirstPassAndRetestsWhateverTheOrder) {
    std::vector<TestRow> rows;
    for (const Given &g : kTable)
        rows.push_back(Row(g));
    std::mt19937 shuffle(7);
    for (int round = 0; round < 3; ++round) {
        Tally tally(TallyBy::kAll);
        for (const TestRow &row : rows)
            tally.Add(row);
        ASSERT_EQ(tally.Groups().size(), 1u);
        const TestCount &c = tally.Groups().begin()->second;
        EXPECT_EQ(c.Tests(), 11);
        EXPECT_EQ(c.Gut(), 6);
        EXPECT_EQ(c.Schlecht(), 3);
        EXPECT_EQ(c.Unklar(), 1);
        EXPECT_EQ(c.Offen(), 1);
        EXPECT_DOUBLE_EQ(*c.Yield(), 6.0 / 9.0); // unklar and offen not in it
        EXPECT_EQ(c.Units(), 5);                 // A to E
        EXPECT_EQ(c.FirstPass(), 2);             // A and C
        EXPECT_DOUBLE_EQ(*c.FirstPassYield(), 2.0 / 5.0);
        EXPECT_EQ(c.Retests(), 4); // B, C, D, E once each
        EXPECT_EQ(c.NoUnit(), 2);
        EXPECT_EQ(c.Hours()[8].tests, 4);
        EXPECT_EQ(c.Hours()[8].gut, 2);
        EXPECT_EQ(c.Hours()[8].schlecht, 1);
        EXPECT_EQ(c.Hours()[23].schlecht, 1);
        EXPECT_EQ(c.Hours()[0].gut, 1);
        // Faults of the tests that failed or are unclear, by LED: no "OK",
        // no "Nicht OK", nothing of the tests that passed.
        const std::map<std::string, long> causes = {{">GW pos", 2}, {"<GW pos", 1}, {"intern", 1}};
        EXPECT_EQ(c.Causes(), causes);
        std::shuffle(rows.begin(), rows.end(), shuffle);
    }
}

// The forwarder's summary adds the tests still open to a day's count
// without changing it: the same figures as had they been added, whichever
// tests are open (among them units counted already, and a unit's first).
TEST(Tally, TestsAddedAsTheyStandGiveTheSameFigures) {
    TestCount whole;
    for (const Given &g : kTable)
        whole.Add(Row(g));
    const size_t n = std::size(kTable);
    for (size_t split = 0; split <= n; ++split) {
        TestCount ended;
        std::vector<TestRow> open;
        for (size_t i = 0; i < n; ++i)
            (i < split ? ended.Add(Row(kTable[i])) : open.push_back(Row(kTable[i])));
        std::vector<const TestRow *> rows;
        for (const TestRow &row : open)
            rows.push_back(&row);
        const std::string before = TestCountJson(ended);
        EXPECT_EQ(TestCountJson(ended.With(rows)), TestCountJson(whole)) << "split at " << split;
        EXPECT_EQ(TestCountJson(ended), before);
    }
}

TEST(Tally, GroupsByDayStationPlanAndUnit) {
    const struct {
        TallyBy by;
        std::map<std::optional<std::string>, std::vector<long>> groups; // tests, units, first pass
    } cases[] = {
        {TallyBy::kDay, {{"2027-01-02", {10, 5, 2}}, {"2027-01-03", {1, 1, 1}}}},
        {TallyBy::kStation, {{"S7", {7, 4, 2}}, {"S8", {4, 2, 1}}}},
        {TallyBy::kPlan, {{"P1", {5, 4, 2}}, {"P2", {3, 1, 0}}, {"frei", {3, 2, 2}}}},
        {TallyBy::kDut,
         {{std::nullopt, {2, 0, 0}},
          {"A", {1, 1, 1}},
          {"B", {2, 1, 0}},
          {"C", {2, 1, 1}},
          {"D", {2, 1, 0}},
          {"E", {2, 1, 0}}}},
    };
    for (const auto &c : cases) {
        Tally tally(c.by);
        for (const Given &g : kTable)
            tally.Add(Row(g));
        std::map<std::optional<std::string>, std::vector<long>> got;
        for (const auto &[key, count] : tally.Groups())
            got[key] = {count.Tests(), count.Units(), count.FirstPass()};
        EXPECT_EQ(got, c.groups) << TallyByName(c.by);
    }
}

TEST(Tally, NoVerdictNoYieldAndNoUnitNoFirstPassYield) {
    Tally tally(TallyBy::kAll);
    tally.Add(Row({"2027-01-02#1", "08:00", "S7", nullptr, -1, 0, nullptr}));
    tally.Add(Row({"2027-01-02#2", "08:00", "S7", nullptr, kUnklar, 0, nullptr}));
    const json j = json::parse("{" + TestCountJson(tally.Groups().begin()->second) + "}");
    EXPECT_TRUE(j["yield"].is_null());
    EXPECT_TRUE(j["fpy"].is_null());
    EXPECT_EQ(j["tests"], 2);
    EXPECT_EQ(j["offen"], 1);
    EXPECT_EQ(j["unklar"], 1);
    EXPECT_EQ(j["no_unit"], 2);
    EXPECT_EQ(j["retests"], 0);
    ASSERT_EQ(j["hours"].size(), 24u);
    EXPECT_EQ(j["hours"][8], json({{"hour", 8}, {"tests", 2}, {"gut", 0}, {"schlecht", 0}}));
    EXPECT_EQ(j["causes"], json::object());
}

TEST(Tally, TheJsonOfACount) {
    Tally tally(TallyBy::kAll);
    for (const Given &g : kTable)
        tally.Add(Row(g));
    const json j = json::parse("{" + TestCountJson(tally.Groups().begin()->second) + "}");
    EXPECT_EQ(j["tests"], 11);
    EXPECT_EQ(j["gut"], 6);
    EXPECT_EQ(j["schlecht"], 3);
    EXPECT_DOUBLE_EQ(j["yield"].get<double>(), 0.6667);
    EXPECT_EQ(j["units"], 5);
    EXPECT_EQ(j["first_pass"], 2);
    EXPECT_DOUBLE_EQ(j["fpy"].get<double>(), 0.4);
    EXPECT_EQ(j["retests"], 4);
    EXPECT_EQ(j["causes"], json({{">GW pos", 2}, {"<GW pos", 1}, {"intern", 1}}));
}

TEST(Tally, TheLedsOfAStatusAndTheCausesByTheProtocolsTable) {
    TestRow row = Row({"2027-01-02#1", "08:00", "S7", nullptr, kSchlecht | 0x01, 0x09, nullptr});
    EXPECT_EQ(TestLeds(row),
              (std::vector<std::string>{">GW pos", "Nicht OK", "intern", "min < 25% vom ME"}));
    EXPECT_EQ(TestLeds(Row({"2027-01-02#1", "08:00", "S7", nullptr, -1, 0, nullptr})),
              std::vector<std::string>());
    const std::vector<std::string> causes = CauseLeds();
    EXPECT_EQ(causes, (std::vector<std::string>{">GW pos", "<GW pos", ">GW neg", "<GW neg",
                                                "intern", "min >= max", "min < 25% vom ME"}));
}

} // namespace
