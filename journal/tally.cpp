/*
 * Turns test rows into counts by verdict, hour, fault and unit, and writes them as JSON. Count
 * books what a row shows by itself, Take what depends on other tests of the same unit;
 * TestCount::Add runs both on the kept state, With on a copy of the figures. The ratios are worked
 * out from the counts when asked for. No row is remembered, so a row handed in twice is counted
 * twice.
 */
#include "journal/tally.h"

#include "driver/protocol.h"
#include "platform/text/json_text.h"

#include <cstdlib>
#include <cstring>

namespace {

// A bit that says a polarity passed, or the verdict itself, is no cause.
constexpr int kNoCause = ovik3::kPosOk | ovik3::kNegOk | ovik3::kStatusGood | ovik3::kStatusBad;

// Splits the test id at '#': "2026-12-16#12" gives {"2026-12-16", 12}. The second part is compared
// as a number, so #9 comes before #12, which comparing the texts would turn round. An id without
// '#' is kept whole, with 0.
TestCount::TestOrder OrderOf(const TestRow &row) {
    const size_t hash = row.test.find('#');
    return {row.test.substr(0, hash),
            hash == std::string::npos ? 0 : std::atol(row.test.c_str() + hash + 1)};
}

// The local hour of a record's time, "2026-12-16T09:14:03.512+01:00"; -1
// for a time of another form.
int HourOf(const std::string &time) {
    if (time.size() < 13 || time[10] != 'T' || time[11] < '0' || time[11] > '2' || time[12] < '0' ||
        time[12] > '9')
        return -1;
    const int hour = (time[11] - '0') * 10 + (time[12] - '0');
    // The digit checks let 24 to 29 through; they end here, since the hour indexes an array of 24.
    return hour < 24 ? hour : -1;
}

} // namespace

namespace {

// A test in the figures but for its unit: whether it was GUT.
bool Count(const TestRow &row, TallyFigures *f) {
    const char *result = TestResult(row);
    const bool good = !std::strcmp(result, "GUT"), bad = !std::strcmp(result, "SCHLECHT");
    ++f->tests;
    // Exactly one of the four goes up, any other word falling to offen, so tests stays their sum.
    good                             ? ++f->gut
    : bad                            ? ++f->schlecht
    : !std::strcmp(result, "unklar") ? ++f->unklar
                                     : ++f->offen;
    if (const int hour = HourOf(row.time); hour >= 0) {
        ++f->hours[hour].tests;
        f->hours[hour].gut += good;
        f->hours[hour].schlecht += bad;
    }
    // strcmp is non-zero when the texts differ, so this takes rows that are neither GUT nor offen.
    // A test adds to each fault it shows, so the causes can add up to more than the tests that
    // failed.
    if (row.status1 && !good && std::strcmp(result, "offen")) {
        for (const ovik3::StatusBit &bit : ovik3::kStatus1Bits)
            if ((*row.status1 & bit.mask) && !(bit.mask & kNoCause))
                ++f->causes[bit.label];
        for (const ovik3::StatusBit &bit : ovik3::kStatus2Bits)
            if (row.status2.value_or(0) & bit.mask)
                ++f->causes[bit.label];
    }
    if (!row.dut)
        ++f->noUnit;
    return good;
}

// A unit's test: it is its first where none came before it (by its
// start), whichever ended first (a start refused while it ran ends first).
void Take(TestCount::Unit *unit, bool known, const TestCount::TestOrder &order, bool good,
          TallyFigures *f) {
    if (!known) {
        ++f->units;
        f->firstPass += good;
        *unit = {order, good};
    } else if (order < unit->first) {
        // The unit is counted already; only its first verdict is replaced. If #5 was GUT and #3,
        // SCHLECHT, comes in later, this adds 0 - 1 and takes the pass back.
        f->firstPass += int(good) - int(unit->good);
        *unit = {order, good};
    }
}

} // namespace

void TestCount::Add(const TestRow &row) {
    const bool good = Count(row, &f_);
    if (!row.dut)
        return;
    // A new unit goes in with a default entry, which Take overwrites without comparing because it
    // is told the unit was not known.
    const auto [unit, added] = units_.try_emplace(*row.dut);
    Take(&unit->second, !added, OrderOf(row), good, &f_);
}

TallyFigures TestCount::With(const std::vector<const TestRow *> &more) const {
    TallyFigures f = f_;
    std::unordered_map<std::string, Unit> changed; // the units these tests touch
    for (const TestRow *row : more) {
        const bool good = Count(*row, &f);
        if (!row->dut)
            continue;
        auto at = changed.find(*row->dut);
        bool known = at != changed.end();
        // A unit's first test in this list starts from the kept entry, later ones from the changed
        // one, so two open tests of a new unit raise units by one, not two.
        if (!known) {
            const auto held = units_.find(*row->dut);
            known = held != units_.end();
            at = changed.emplace(*row->dut, known ? held->second : Unit()).first;
        }
        Take(&at->second, known, OrderOf(*row), good, &f);
    }
    return f;
}

std::optional<double> TallyFigures::Yield() const {
    // unklar and offen stay out: 30 GUT, 10 SCHLECHT and 5 unklar give 0.75.
    if (gut + schlecht == 0)
        return std::nullopt;
    return double(gut) / double(gut + schlecht);
}

std::optional<double> TallyFigures::FirstPassYield() const {
    // Units whose first test was unklar or offen are in the divisor too, so they lower this ratio.
    if (units == 0)
        return std::nullopt;
    return double(firstPass) / double(units);
}

namespace {
constexpr struct {
    TallyBy by;
    const char *name;
} kBy[] = {{TallyBy::kDay, "day"},
           {TallyBy::kStation, "station"},
           {TallyBy::kPlan, "plan"},
           {TallyBy::kDut, "dut"}};
} // namespace

bool TallyByOf(const std::string &word, TallyBy *by) {
    for (const auto &b : kBy)
        if (word == b.name) {
            *by = b.by;
            return true;
        }
    return false;
}

const char *TallyByName(TallyBy by) {
    for (const auto &b : kBy)
        if (b.by == by)
            return b.name;
    return "";
}

std::optional<std::string> TallyKey(const TestRow &row, TallyBy by) {
    switch (by) {
    case TallyBy::kDay:
        return row.time.substr(0, 10);
    case TallyBy::kStation:
        return row.station;
    case TallyBy::kPlan:
        return row.plan.value_or("frei");
    case TallyBy::kDut:
        return row.dut;
    default:
        return "";
    }
}

std::string RatioJson(const std::optional<double> &ratio) {
    return JsonNumber(ratio, 4);
}

std::vector<std::string> CauseLeds() {
    std::vector<std::string> leds;
    // The filter must match the one in Count, or a cause could be counted under a name missing
    // from this list.
    for (const ovik3::StatusBit &bit : ovik3::kStatus1Bits)
        if (!(bit.mask & kNoCause))
            leds.push_back(bit.label);
    for (const ovik3::StatusBit &bit : ovik3::kStatus2Bits)
        leds.push_back(bit.label);
    return leds;
}

std::vector<std::string> TestLeds(const TestRow &row) {
    std::vector<std::string> leds;
    if (!row.status1)
        return leds;
    for (const ovik3::StatusBit &bit : ovik3::kStatus1Bits)
        if (*row.status1 & bit.mask)
            leds.push_back(bit.label);
    for (const ovik3::StatusBit &bit : ovik3::kStatus2Bits)
        if (row.status2.value_or(0) & bit.mask)
            leds.push_back(bit.label);
    return leds;
}

std::string TestCountJson(const TallyFigures &c) {
    std::string json =
        "\"tests\": " + std::to_string(c.tests) + ", \"gut\": " + std::to_string(c.gut) +
        ", \"schlecht\": " + std::to_string(c.schlecht) +
        ", \"unklar\": " + std::to_string(c.unklar) + ", \"offen\": " + std::to_string(c.offen) +
        ", \"yield\": " + RatioJson(c.Yield()) + ", \"units\": " + std::to_string(c.units) +
        ", \"first_pass\": " + std::to_string(c.firstPass) +
        ", \"fpy\": " + RatioJson(c.FirstPassYield()) +
        ", \"retests\": " + std::to_string(c.Retests()) +
        ", \"no_unit\": " + std::to_string(c.noUnit) + ", \"hours\": [";
    // All 24 hours are written, those without tests as zeros.
    for (int h = 0; h < 24; ++h) {
        const HourCount &hour = c.hours[h];
        json.append(h ? ", " : "")
            .append("{\"hour\": " + std::to_string(h) + ", \"tests\": " +
                    std::to_string(hour.tests) + ", \"gut\": " + std::to_string(hour.gut) +
                    ", \"schlecht\": " + std::to_string(hour.schlecht) + "}");
    }
    json += "], \"causes\": {";
    bool first = true;
    // Holds only causes counted at least once, in the map's order by name, not in the protocol's.
    for (const auto &[led, count] : c.causes) {
        json.append(first ? "" : ", ")
            .append(JsonName(led))
            .append(": ")
            .append(std::to_string(count));
        first = false;
    }
    return json + "}";
}
