// ovik3ctl results --summary and --dut on a journal of units with retests:
// the counts as JSON, CSV and a table, grouped as asked, and every test of
// one unit across days.
#include "tests/support/settings_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using settings_fixture::Ctl;
using settings_fixture::Result;
using settings_fixture::Write;

// Writes a two-day journal into a fresh folder, points ovik3ctl at it through the environment, and
// removes it after each test. The expected numbers in all the tests below are counted from the
// table in SetUp, so a changed row there shifts them.
class ResultsSummary : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/ovik3-summary-XXXXXX";
        folder = mkdtemp(dir);
        setenv("OVIK3_RESULTS", folder.c_str(), 1);
        // Nothing creates "none", so no settings of the machine running the tests are read from
        // these two places.
        setenv("OVIK3_SYSTEM_CONF", (folder + "/none").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/none").c_str(), 1);
        // A day of station S7 and the next of S8; the unit SN-2 at both.
        Day("2027-01-02", {{"08:00", "S7", "SN-1", 66},
                           {"08:10", "S7", "SN-2", 129},
                           {"09:00", "S7", "SN-2", 66},
                           {"09:30", "S7", "SN-2", 66},
                           {"10:00", "S7", "", 66},
                           {"10:10", "S7", "", 132},
                           {"10:20", "S7", "SN-3", 0xC0},
                           {"11:00", "S7", "SN-4", -1}});
        // SN-2 comes back here with 129 after ending the day before on 66, which makes overall
        // counts differ from those per day or station.
        Day("2027-01-03", {{"07:00", "S8", "SN-2", 129}, {"07:30", "S8", "SN-5", 66}});
    }
    void TearDown() override {
        setenv("OVIK3_RESULTS", "", 1);
        std::filesystem::remove_all(folder);
    }
    // An empty dut leaves the field out of the start record, giving a test that belongs to no
    // unit.
    struct Test {
        const char *time, *station, *dut;
        int status1; // -1: none read
    };
    // Each test's start, its acknowledgement and its status; a disconnect
    // ends the day.
    void Day(const std::string &day, const std::vector<Test> &tests) {
        std::string text;
        // Counts records, not tests. A test with a status takes three, so the day's second test
        // starts at seq 4 and is later listed as 2027-01-02#4.
        int seq = 0;
        // The fields are pasted in after the address, so a non-empty argument must begin with a
        // comma.
        const auto record = [&](const Test &t, const std::string &event,
                                const std::string &fields) {
            text += "{\"time\": \"" + day + "T" + t.time + ":00.000+01:00\", \"event\": \"" +
                    event + "\", \"station\": \"" + t.station +
                    "\", \"user\": \"u\", \"program\": \"ovik3ctl\", \"version\": \"1.1.0\", "
                    "\"pid\": 1, \"port\": \"COM1\", \"device\": \"/dev/a\", \"address\": 5" +
                    fields + ", \"seq\": " + std::to_string(++seq) + "}\n";
        };
        for (const Test &t : tests) {
            record(t, "start",
                   ", \"id\": \"ZEB-5\", \"minwert\": 1.0, \"maxwert\": 2.0, \"mode\": 1, "
                   "\"answer\": \"follows\"" +
                       (*t.dut ? ", \"dut\": \"" + std::string(t.dut) + "\"" : std::string()));
            record(t, "started", ", \"acknowledged\": true, \"code\": 0, \"reason\": null");
            // SN-4 has -1 and gets no status record; it is the one test counted as offen.
            if (t.status1 >= 0)
                record(t, "status",
                       ", \"status1\": " + std::to_string(t.status1) +
                           ", \"status2\": 0, \"id\": \"ZEB-5\"");
        }
        // Borrows the last test's time and station, so tests must not be empty.
        record(tests.back(), "disconnect", "");
        Write(folder + "/ovik3-" + day + ".jsonl", text);
    }
    // Takes only the extra options and puts the fixed ones in front. The status check is an EXPECT
    // because gtest's ASSERT macros need a function returning void.
    static json Summary(std::vector<std::string> args) {
        args.insert(args.begin(), {"results", "--summary", "--json"});
        const Result r = Ctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    }
    std::string folder;
};

TEST_F(ResultsSummary, CountsTheUnitsAsAskedFor) {
    // Without --by the whole journal is a single group.
    const json all = Summary({});
    ASSERT_EQ(all.size(), 1u);
    const json &a = all[0];
    EXPECT_EQ(a["tests"], 10);
    EXPECT_EQ(a["gut"], 5);
    EXPECT_EQ(a["schlecht"], 3);
    EXPECT_EQ(a["unklar"], 1);
    EXPECT_EQ(a["offen"], 1);
    // 5 / (5 + 3): the unklar and offen tests are left out of the divisor.
    EXPECT_DOUBLE_EQ(a["yield"].get<double>(), 0.625);
    EXPECT_EQ(a["units"], 5);      // SN-1 to SN-5
    EXPECT_EQ(a["first_pass"], 2); // SN-1, SN-5
    // 2 / 5: here the divisor is all units, including SN-3 and SN-4, which never got a clear
    // result.
    EXPECT_DOUBLE_EQ(a["fpy"].get<double>(), 0.4);
    EXPECT_EQ(a["retests"], 3); // SN-2 three times after its first
    // The two tests without a unit count in tests and yield, but not in units, first_pass or
    // retests.
    EXPECT_EQ(a["no_unit"], 2);
    EXPECT_EQ(a["causes"], json({{">GW pos", 2}, {"<GW pos", 1}}));
    // The 10:00, 10:10 and 10:20 tests of the first day; the index is the hour as written in the
    // local time.
    EXPECT_EQ(a["hours"][10]["tests"], 3);

    // The period is the group's: SN-2 failed first on each day.
    const struct {
        // A unit is counted anew in each group. By day the units are 4 and 2, six in sum, though
        // only five exist, because SN-2 was tested on both days. Tests without a unit form their
        // own group under a null key.
        const char *by, *key;
        std::vector<std::pair<json, std::vector<int>>> groups; // key: tests, units, first pass
    } cases[] = {
        {"day", "day", {{"2027-01-02", {8, 4, 1}}, {"2027-01-03", {2, 2, 1}}}},
        {"station", "station", {{"S7", {8, 4, 1}}, {"S8", {2, 2, 1}}}},
        {"plan", "plan", {{"frei", {10, 5, 2}}}},
        {"dut",
         "dut",
         {{nullptr, {2, 0, 0}},
          {"SN-1", {1, 1, 1}},
          {"SN-2", {4, 1, 0}},
          {"SN-3", {1, 1, 0}},
          {"SN-4", {1, 1, 0}},
          {"SN-5", {1, 1, 1}}}},
    };
    for (const auto &c : cases) {
        const json groups = Summary({"--by", c.by});
        std::vector<std::pair<json, std::vector<int>>> got;
        for (const json &g : groups)
            got.push_back({g[c.key], {g["tests"], g["units"], g["first_pass"]}});
        // Comparing whole vectors checks the order of the groups as well as their numbers.
        EXPECT_EQ(got, c.groups) << c.by;
    }
}

TEST_F(ResultsSummary, ATableAndACsvForAGermanSpreadsheet) {
    const Result table = Ctl({"results", "--summary", "--by", "station"});
    ASSERT_EQ(table.status, 0) << table.err;
    // Retests are per group too: S7 has 2, and SN-2's single test at S8 is a first one there, so
    // the sum is 2 and not the 3 of the ungrouped summary. The S7 yield is 4 / (4 + 2).
    EXPECT_EQ(table.out,
              "station  tests  GUT  SCHLECHT  unklar  offen   yield  units  first pass     fpy"
              "  retests  no unit\n"
              "S7           8    4         2       1      1  66.7 %      4           1  25.0 %"
              "        2        2\n"
              "S8           2    1         1       0      0  50.0 %      2           1  50.0 %"
              "        0        0\n"
              "causes (S7): >GW pos 1, <GW pos 1\n"
              "causes (S8): >GW pos 1\n");
    const Result csv = Ctl({"results", "--summary", "--by", "dut", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The file starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding. Semicolons part the cells since the comma is the decimal sign.
    const std::string header = "\xEF\xBB\xBF"
                               "Pr\u00fcfling;Pr\u00fcfungen;GUT;SCHLECHT;unklar;offen;Ausbeute %;"
                               "Pr\u00fcflinge;Erstmals GUT;Erstausbeute %;Wiederholungen;Ohne "
                               "Pr\u00fcfling;>GW pos;<GW pos;>GW neg;<GW neg;intern;min >= max;"
                               "min < 25% vom ME\r\n";
    EXPECT_EQ(csv.out.substr(0, header.size()), header);
    // The row without a unit: its name is empty, and so is the first-pass yield, as there are no
    // units to divide by. The leading line break pins the match to the start of a row.
    EXPECT_NE(csv.out.find("\r\n;2;1;1;0;0;50,0;0;0;;0;2;0;1;0;0;0;0;0\r\n"), std::string::npos)
        << csv.out;
    // The unit is written as the formula ="SN-2", with its quotes doubled for CSV, so a
    // spreadsheet keeps it as text. Its first-pass yield is 0,0 and not empty, because there is
    // one unit and it failed first.
    EXPECT_NE(csv.out.find("\r\n\"=\"\"SN-2\"\"\";4;2;2;0;0;50,0;1;0;0,0;3;0;2;0;0;0;0;0;0\r\n"),
              std::string::npos)
        << csv.out;
}

TEST_F(ResultsSummary, EveryTestOfAUnitAcrossDays) {
    Result r = Ctl({"results", "--dut", "SN-2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (const json &t : json::parse(r.out))
        got.push_back(t["test"].get<std::string>() + " " + t["station"].get<std::string>() + " " +
                      t["result"].get<std::string>());
    // The name of a test is its day and the seq of its start record, and the list runs in time
    // order over both files.
    EXPECT_EQ(got, (std::vector<std::string>{"2027-01-02#4 S7 SCHLECHT", "2027-01-02#7 S7 GUT",
                                             "2027-01-02#10 S7 GUT", "2027-01-03#1 S8 SCHLECHT"}));
    // A unit nobody tested is an empty answer, not an error.
    r = Ctl({"results", "--dut", "SN-9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out; // the header alone
    // --dut also narrows a summary: four tests of SN-2, less the first, leave three retests.
    EXPECT_EQ(Summary({"--dut", "SN-2"})[0]["retests"], 3);
}

TEST_F(ResultsSummary, BadOptionsAreRefused) {
    // Covers an unknown grouping, --by without --summary, missing or empty values, and two modes
    // that exclude each other.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"results", "--summary", "--by", "week"},
          {"results", "--by", "day"},
          {"results", "--summary", "--by"},
          {"results", "--dut"},
          {"results", "--dut", ""},
          {"results", "--verify", "--summary"}}) {
        const Result r = Ctl(args);
        EXPECT_EQ(r.status, 2) << args.back();
        // A refusal must leave standard output empty, so that a script reading it never takes an
        // error for data.
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find("ovik3ctl: results"), std::string::npos) << r.err;
    }
}

} // namespace
