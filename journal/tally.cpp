#include "journal/tally.h"

#include "driver/protocol.h"
#include "platform/text/json_text.h"

#include <cstdlib>
#include <cstring>

namespace {

// A bit that says a polarity passed, or the verdict itself, is no cause.
constexpr int kNoCause = ovik3::kPosOk | ovik3::kNegOk | ovik3::kStatusGood | ovik3::kStatusBad;

std::pair<std::string, long> OrderOf(const TestRow &row) {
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
    return hour < 24 ? hour : -1;
}

} // namespace

void TestCount::Add(const TestRow &row) {
    const char *result = TestResult(row);
    const bool good = !std::strcmp(result, "GUT"), bad = !std::strcmp(result, "SCHLECHT");
    ++tests_;
    good ? ++gut_ : bad ? ++schlecht_ : !std::strcmp(result, "unklar") ? ++unklar_ : ++offen_;
    if (const int hour = HourOf(row.time); hour >= 0) {
        ++hours_[hour].tests;
        hours_[hour].gut += good;
        hours_[hour].schlecht += bad;
    }
    if (row.status1 && !good && std::strcmp(result, "offen")) {
        for (const ovik3::StatusBit &bit : ovik3::kStatus1Bits)
            if ((*row.status1 & bit.mask) && !(bit.mask & kNoCause))
                ++causes_[bit.label];
        for (const ovik3::StatusBit &bit : ovik3::kStatus2Bits)
            if (row.status2.value_or(0) & bit.mask)
                ++causes_[bit.label];
    }
    if (!row.dut) {
        ++noUnit_;
        return;
    }
    const TestOrder order = OrderOf(row);
    const auto [unit, first] = units_.try_emplace(*row.dut, Unit{order, good});
    if (first) {
        firstPass_ += good;
    } else if (order < unit->second.first) {
        // Ended after a later one of the unit (a start refused while it ran).
        firstPass_ += int(good) - int(unit->second.good);
        unit->second = {order, good};
    }
}

std::optional<double> TestCount::Yield() const {
    if (gut_ + schlecht_ == 0)
        return std::nullopt;
    return double(gut_) / double(gut_ + schlecht_);
}

std::optional<double> TestCount::FirstPassYield() const {
    if (units_.empty())
        return std::nullopt;
    return double(firstPass_) / double(units_.size());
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

std::string TestCountJson(const TestCount &c) {
    std::string json =
        "\"tests\": " + std::to_string(c.Tests()) + ", \"gut\": " + std::to_string(c.Gut()) +
        ", \"schlecht\": " + std::to_string(c.Schlecht()) +
        ", \"unklar\": " + std::to_string(c.Unklar()) +
        ", \"offen\": " + std::to_string(c.Offen()) + ", \"yield\": " + RatioJson(c.Yield()) +
        ", \"units\": " + std::to_string(c.Units()) +
        ", \"first_pass\": " + std::to_string(c.FirstPass()) +
        ", \"fpy\": " + RatioJson(c.FirstPassYield()) +
        ", \"retests\": " + std::to_string(c.Retests()) +
        ", \"no_unit\": " + std::to_string(c.NoUnit()) + ", \"hours\": [";
    for (int h = 0; h < 24; ++h) {
        const HourCount &hour = c.Hours()[h];
        json.append(h ? ", " : "")
            .append("{\"hour\": " + std::to_string(h) + ", \"tests\": " +
                    std::to_string(hour.tests) + ", \"gut\": " + std::to_string(hour.gut) +
                    ", \"schlecht\": " + std::to_string(hour.schlecht) + "}");
    }
    json += "], \"causes\": {";
    bool first = true;
    for (const auto &[led, count] : c.Causes()) {
        json.append(first ? "" : ", ")
            .append(JsonName(led))
            .append(": ")
            .append(std::to_string(count));
        first = false;
    }
    return json + "}";
}
