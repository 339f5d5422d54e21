// Tests counted, as a plant asks for them: how many, with which verdict, the
// yield, the first-pass yield of the units under test, their retests, the
// tests of each hour and the causes of the tests that failed. Fed the tests
// as TestReader hands them over, in any order: a unit's first test is the
// one started first (by its test id), whichever ended first. One count for
// ovik3ctl results --summary and the forwarder's summary topics.
#pragma once

#include "journal/report.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The tests of an hour: all, and those with each verdict.
struct HourCount {
    long tests = 0, gut = 0, schlecht = 0;
};

// What a count shows.
struct TallyFigures {
    long tests = 0, gut = 0, schlecht = 0, unklar = 0, offen = 0;
    long noUnit = 0;                   // tests without a unit under test
    long units = 0;                    // distinct units under test
    long firstPass = 0;                // units whose first test was GUT
    std::array<HourCount, 24> hours{}; // by the local hour of the test's start
    // SCHLECHT and unklar tests by each fault their status shows, by the
    // name of its LED.
    std::map<std::string, long> causes;

    // Tests of a unit after its first.
    long Retests() const { return tests - noUnit - units; }
    // GUT over GUT and SCHLECHT; first-pass units over units. None without
    // a test that counts.
    std::optional<double> Yield() const;
    std::optional<double> FirstPassYield() const;
};

class TestCount {
  public:
    void Add(const TestRow &row);
    const TallyFigures &Figures() const { return f_; }
    // The figures with these tests added as well (those still open, as
    // they stand), this count left as it is: no copy of its units.
    TallyFigures With(const std::vector<const TestRow *> &more) const;

    long Tests() const { return f_.tests; }
    long Gut() const { return f_.gut; }
    long Schlecht() const { return f_.schlecht; }
    long Unklar() const { return f_.unklar; }
    long Offen() const { return f_.offen; }
    long NoUnit() const { return f_.noUnit; }
    long Units() const { return f_.units; }
    long FirstPass() const { return f_.firstPass; }
    long Retests() const { return f_.Retests(); }
    std::optional<double> Yield() const { return f_.Yield(); }
    std::optional<double> FirstPassYield() const { return f_.FirstPassYield(); }
    const std::array<HourCount, 24> &Hours() const { return f_.hours; }
    const std::map<std::string, long> &Causes() const { return f_.causes; }

    using TestOrder = std::pair<std::string, long>; // its start's day and seq
    struct Unit {
        TestOrder first; // its first test
        bool good = false;
    };

  private:
    TallyFigures f_;
    std::unordered_map<std::string, Unit> units_;
};

// What the tests are grouped by.
enum class TallyBy { kAll, kDay, kStation, kPlan, kDut };
// "day", "station", "plan", "dut"; false for another word.
bool TallyByOf(const std::string &word, TallyBy *by);
const char *TallyByName(TallyBy by);

// A test's group: its start's local day, its station, its plan's name
// ("frei" without one), its unit (none without one); "" for kAll.
std::optional<std::string> TallyKey(const TestRow &row, TallyBy by);

class Tally {
  public:
    explicit Tally(TallyBy by) : by_(by) {}
    void Add(const TestRow &row) { groups_[TallyKey(row, by_)].Add(row); }
    // A group of that key, empty if no test came.
    void Keep(const std::optional<std::string> &key) { groups_[key]; }
    TallyBy By() const { return by_; }
    // By their key, none first.
    const std::map<std::optional<std::string>, TestCount> &Groups() const { return groups_; }

  private:
    TallyBy by_;
    std::map<std::optional<std::string>, TestCount> groups_;
};

// A ratio as the outputs write it: four places; null for none.
std::string RatioJson(const std::optional<double> &ratio);
// The LEDs that name a cause (the limit flags and the error flags), in the
// protocol's order.
std::vector<std::string> CauseLeds();
// The names of the LEDs a test's status lights, in the protocol's order.
std::vector<std::string> TestLeds(const TestRow &row);
// The counts as the members of a JSON object, without its braces: "tests":
// 57, "gut": 50, ... "hours": [...], "causes": {...}.
std::string TestCountJson(const TallyFigures &figures);
inline std::string TestCountJson(const TestCount &count) {
    return TestCountJson(count.Figures());
}
