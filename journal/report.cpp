#include "journal/report.h"

#include "journal/day_files.h"

#include "driver/protocol.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

namespace fs = std::filesystem;

namespace {

std::string Text(const JsonObject &o, const char *key) {
    const auto it = o.find(key);
    return it != o.end() && it->second.kind == JsonValue::kString ? it->second.text : "";
}

std::optional<double> Value(const JsonObject &o, const char *key) {
    const auto it = o.find(key);
    if (it == o.end() || it->second.kind != JsonValue::kNumber)
        return std::nullopt;
    return it->second.number;
}

std::optional<int> Byte(const JsonObject &o, const char *key) {
    const std::optional<double> v = Value(o, key);
    if (!v || *v < 0 || *v > 255 || *v != static_cast<int>(*v))
        return std::nullopt;
    return static_cast<int>(*v);
}

// A device: station, port, the device the port stood for, address.
using DeviceKey = std::tuple<std::string, std::string, std::string, int>;
// A line: station, port, the device the port stood for.
using LineKey = std::tuple<std::string, std::string, std::string>;
// A start waiting for its answer: station, pid, port, address.
using StartKey = std::tuple<std::string, int, std::string, int>;

constexpr char kNotAcknowledged[] = "start not acknowledged", kNoStatus[] = "no status read",
               kProgramEnded[] = "program ended", kSuperseded[] = "superseded",
               kEveryDevice[] = "to every device: see each address";

struct Reading {
    std::vector<TestRow> *rows;
    std::map<StartKey, size_t> pending;   // starts whose answer is still to come
    std::map<DeviceKey, size_t> open;     // the test of each device that takes a verdict
    std::map<LineKey, size_t> everyOpen;  // a start to every device on the line
    std::map<DeviceKey, size_t> everyRow; // each address's row of that start
    std::map<DeviceKey, bool> everyEnded; // addresses whose part of it has ended

    // The test ends: one without a verdict says why.
    void End(size_t row, const char *why) {
        TestRow &r = (*rows)[row];
        if (!r.status1 && r.why.empty())
            r.why = why;
    }

    // Every test of the device ends, for the reason given, or as the end of
    // its program where another program's record ends it.
    void EndDevice(const DeviceKey &key, int pid, const char *why) {
        if (const auto it = open.find(key); it != open.end()) {
            End(it->second,
                why == kSuperseded || (*rows)[it->second].pid == pid ? why : kProgramEnded);
            open.erase(it);
        }
        if (const auto it = everyRow.find(key); it != everyRow.end()) {
            End(it->second, why);
            everyRow.erase(it);
        }
        everyEnded[key] = true;
    }

    static bool OnLine(const DeviceKey &key, const LineKey &line) {
        return LineKey{std::get<0>(key), std::get<1>(key), std::get<2>(key)} == line;
    }

    void EndLine(const LineKey &line, int pid, const char *why) {
        std::vector<DeviceKey> devices;
        for (const auto &[key, row] : open)
            if (OnLine(key, line))
                devices.push_back(key);
        for (const auto &[key, row] : everyRow)
            if (OnLine(key, line))
                devices.push_back(key);
        for (const DeviceKey &key : devices)
            EndDevice(key, pid, why);
        everyOpen.erase(line);
    }

    // A start to every device on the line: each address's status after it
    // opens that device's test.
    void OpenEveryDevice(const LineKey &line, size_t row) {
        everyOpen[line] = row;
        for (auto &[device, ended] : everyEnded)
            if (OnLine(device, line))
                ended = false;
    }

    // The status counts for the test when both name the same identification,
    // or either does not know it.
    static bool SameDevice(const TestRow &row, const JsonObject &o) {
        const auto id = o.find("id");
        return !row.id || id == o.end() || id->second.kind != JsonValue::kString ||
               id->second.text == *row.id;
    }

    void Status(const DeviceKey &key, const LineKey &line, const JsonObject &o) {
        const std::optional<int> s1 = Byte(o, "status1"), s2 = Byte(o, "status2");
        if (!s1 || !s2)
            return;
        size_t row = rows->size();
        if (const auto it = open.find(key); it != open.end()) {
            row = it->second;
        } else if (const auto every = everyOpen.find(line);
                   every != everyOpen.end() && !everyEnded[key]) {
            // The first status of an address after a start to every device:
            // that device's test, from the start's record.
            auto [mine, made] = everyRow.try_emplace(key, rows->size());
            if (made) {
                TestRow test = (*rows)[every->second];
                test.address = std::get<3>(key);
                test.id.reset();
                test.dut.reset();
                test.minwert.reset();
                test.maxwert.reset();
                test.mode.reset();
                test.why.clear();
                const auto id = o.find("id");
                if (id != o.end() && id->second.kind == JsonValue::kString)
                    test.id = id->second.text;
                rows->push_back(test);
            }
            row = mine->second;
        }
        if (row == rows->size() || !SameDevice((*rows)[row], o))
            return;
        TestRow &test = (*rows)[row];
        test.status1 = s1;
        test.status2 = s2;
        test.verdictTime = Text(o, "time");
    }

    void Event(const JsonObject &o) {
        const std::string event = Text(o, "event");
        const std::optional<double> address = Value(o, "address");
        const int a = address ? int(*address) : 0;
        const int pid = static_cast<int>(Value(o, "pid").value_or(0));
        const LineKey line{Text(o, "station"), Text(o, "port"), Text(o, "device")};
        const DeviceKey key{Text(o, "station"), Text(o, "port"), Text(o, "device"), a};
        if (event == "start") {
            if (a == ovik3::kCommonAddress)
                EndLine(line, pid, kSuperseded);
            else
                EndDevice(key, pid, kSuperseded);
            TestRow row;
            row.time = Text(o, "time");
            row.station = Text(o, "station");
            row.user = Text(o, "user");
            row.program = Text(o, "program");
            row.version = Text(o, "version");
            row.port = Text(o, "port");
            row.device = Text(o, "device");
            row.pid = pid;
            row.address = a;
            const auto id = o.find("id");
            if (id != o.end() && id->second.kind == JsonValue::kString)
                row.id = id->second.text;
            if (const auto dut = o.find("dut");
                dut != o.end() && dut->second.kind == JsonValue::kString)
                row.dut = dut->second.text;
            row.minwert = Value(o, "minwert");
            row.maxwert = Value(o, "maxwert");
            row.mode = Value(o, "mode");
            row.everyDevice = a == ovik3::kCommonAddress;
            rows->push_back(row);
            const size_t index = rows->size() - 1;
            const StartKey start{Text(o, "station"), pid, Text(o, "port"), a};
            if (Text(o, "answer") == "follows") {
                pending[start] = index;
            } else if (a == ovik3::kCommonAddress) {
                // Written before answers were recorded: taken as it was.
                OpenEveryDevice(line, index);
                (*rows)[index].why = kEveryDevice;
            } else {
                open[key] = index;
            }
        } else if (event == "started") {
            const auto it = pending.find({Text(o, "station"), pid, Text(o, "port"), a});
            if (it == pending.end())
                return;
            TestRow &row = (*rows)[it->second];
            const auto acknowledged = o.find("acknowledged");
            row.acknowledged = acknowledged != o.end() &&
                               acknowledged->second.kind == JsonValue::kBool &&
                               acknowledged->second.number != 0;
            row.code = static_cast<int>(Value(o, "code").value_or(0));
            if (row.code != 0)
                row.answer = Text(o, "reason");
            if (row.acknowledged == true) {
                open[key] = it->second;
            } else if (a == ovik3::kCommonAddress && row.code == 0) {
                // No answer by design: each device's status tells.
                OpenEveryDevice(line, it->second);
                row.why = kEveryDevice;
            } else {
                row.why = kNotAcknowledged;
            }
            pending.erase(it);
        } else if (event == "status") {
            Status(key, line, o);
        } else if (event == "connect" || event == "disconnect") {
            EndDevice(key, pid, kNoStatus);
        }
    }

    // The journal's end: what is still open has no verdict unless it has one.
    void Finish() {
        for (const auto &[key, row] : pending)
            End(row, kNotAcknowledged);
        for (const auto &[key, row] : open)
            End(row, kNoStatus);
        for (const auto &[key, row] : everyRow)
            End(row, kNoStatus);
    }
};

// One line of a day's file: a record, or a warning.
void TakeLine(const std::string &line, int number, const fs::path &path, Reading *reading,
              std::vector<std::string> *warnings) {
    JsonObject object;
    if (!ReadFlatJsonObject(line, &object) || Text(object, "event").empty()) {
        warnings->push_back(Utf8FromPath(path) + ":" + std::to_string(number) +
                            ": skipped: not a whole record (a write cut short?)");
        return;
    }
    reading->Event(object);
}

bool Wanted(const TestRow &row, const ReportFilter &filter) {
    const std::string day = row.time.substr(0, 10);
    return (filter.from.empty() || day >= filter.from) && (filter.to.empty() || day <= filter.to) &&
           (filter.port == 0 || row.port == "COM" + std::to_string(filter.port)) &&
           (filter.address == 0 || row.address == filter.address);
}

} // namespace

const char *TestResult(const TestRow &row) {
    if (!row.status1)
        return "offen";
    const int verdict = *row.status1 & (ovik3::kStatusGood | ovik3::kStatusBad);
    return verdict == ovik3::kStatusGood  ? "GUT"
           : verdict == ovik3::kStatusBad ? "SCHLECHT"
                                          : "unklar";
}

bool ReadTests(const std::string &folder, const ReportFilter &filter, std::vector<TestRow> *rows,
               std::vector<std::string> *warnings, std::string *error) {
    // A test started late the day before may have its status in the next
    // day's file: every later day is read.
    std::vector<DayFile> days;
    if (!ListDayFiles(folder, filter.from, "", &days, error))
        return false;
    std::vector<TestRow> all;
    Reading reading{&all, {}, {}, {}, {}, {}};
    for (const DayFile &day : days)
        ReadLines(
            day.path,
            [&](const std::string &line, int number) {
                TakeLine(line, number, day.path, &reading, warnings);
            },
            warnings);
    reading.Finish();
    for (const TestRow &row : all)
        if (Wanted(row, filter))
            rows->push_back(row);
    return true;
}

std::string TestRowJson(const TestRow &r) {
    const int limit = ovik3::FindParameter("minwert")->decimals;
    const int mode = ovik3::FindParameter("mode")->decimals;
    const auto byte = [](const std::optional<int> &b) {
        return b ? std::to_string(*b) : std::string("null");
    };
    const auto text = [](const std::string &t) { return t.empty() ? "null" : JsonName(t); };
    return "{\"time\": " + JsonName(r.time) + ", \"station\": " + JsonName(r.station) +
           ", \"user\": " + JsonName(r.user) + ", \"program\": " + JsonName(r.program) +
           ", \"version\": " + JsonName(r.version) + ", \"pid\": " + std::to_string(r.pid) +
           ", \"port\": " + JsonName(r.port) + ", \"device\": " + JsonName(r.device) +
           ", \"address\": " + std::to_string(r.address) +
           ", \"id\": " + (r.id ? JsonName(*r.id) : "null") +
           ", \"minwert\": " + JsonNumber(r.minwert, limit) +
           ", \"maxwert\": " + JsonNumber(r.maxwert, limit) +
           ", \"mode\": " + JsonNumber(r.mode, mode) + ", \"status1\": " + byte(r.status1) +
           ", \"status2\": " + byte(r.status2) + ", \"result\": \"" + TestResult(r) +
           "\", \"acknowledged\": " +
           (!r.acknowledged   ? "null"
            : *r.acknowledged ? "true"
                              : "false") +
           ", \"answer\": " +
           (r.code != 0 ? JsonName(std::to_string(r.code) + ": " + r.answer) : "null") +
           ", \"status_time\": " + text(r.verdictTime) + ", \"reason\": " + text(r.why) +
           ", \"dut\": " + (r.dut ? JsonName(*r.dut) : "null") + "}";
}
