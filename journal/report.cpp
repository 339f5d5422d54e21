#include "journal/report.h"

#include "driver/protocol.h"
#include "platform/system/files.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// A day's file is far larger than a settings file may be; still, a bound.
constexpr size_t kDayFileLimit = size_t{1} << 30;

const char kPrefix[] = "ovik3-", kSuffix[] = ".jsonl";

// The day of a file's name, or "" for a file that is no day's.
std::string DayOf(const std::string &name) {
    const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() != prefix + 10 + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(prefix + 10, suffix, kSuffix) != 0)
        return "";
    const std::string day = name.substr(prefix, 10);
    return IsDay(day) ? day : "";
}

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

using DeviceKey = std::tuple<std::string, std::string, int>; // station, port, address

struct Reading {
    std::vector<TestRow> *rows;
    std::map<DeviceKey, size_t> open; // the row of each device's test still open

    void Event(const JsonObject &o) {
        const std::string event = Text(o, "event");
        const std::optional<double> address = Value(o, "address");
        const DeviceKey key{Text(o, "station"), Text(o, "port"), address ? int(*address) : 0};
        if (event == "start") {
            TestRow row;
            row.time = Text(o, "time");
            row.station = Text(o, "station");
            row.user = Text(o, "user");
            row.program = Text(o, "program");
            row.version = Text(o, "version");
            row.port = Text(o, "port");
            row.device = Text(o, "device");
            row.pid = static_cast<int>(Value(o, "pid").value_or(0));
            row.address = std::get<2>(key);
            const auto id = o.find("id");
            if (id != o.end() && id->second.kind == JsonValue::kString)
                row.id = id->second.text;
            row.minwert = Value(o, "minwert");
            row.maxwert = Value(o, "maxwert");
            row.mode = Value(o, "mode");
            rows->push_back(row);
            open[key] = rows->size() - 1;
        } else if (event == "status") {
            const auto it = open.find(key);
            const std::optional<int> s1 = Byte(o, "status1"), s2 = Byte(o, "status2");
            if (it != open.end() && s1 && s2) {
                (*rows)[it->second].status1 = s1;
                (*rows)[it->second].status2 = s2;
            }
        } else if (event == "disconnect") {
            open.erase(key);
        }
    }
};

bool Wanted(const TestRow &row, const ReportFilter &filter) {
    const std::string day = row.time.substr(0, 10);
    return (filter.from.empty() || day >= filter.from) && (filter.to.empty() || day <= filter.to) &&
           (filter.port == 0 || row.port == "COM" + std::to_string(filter.port)) &&
           (filter.address == 0 || row.address == filter.address);
}

} // namespace

bool IsDay(const std::string &text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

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
    const fs::path dir = PathFromUtf8(folder);
    std::error_code ec;
    std::vector<std::pair<std::string, fs::path>> days;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string day = DayOf(Utf8FromPath(it->path().filename()));
        // A test started late the day before may have its status in the next
        // day's file: every later day is read.
        if (!day.empty() && (filter.from.empty() || day >= filter.from))
            days.emplace_back(day, it->path());
    }
    if (ec) {
        *error = folder + ": " + ec.message();
        return false;
    }
    std::sort(days.begin(), days.end());
    std::vector<TestRow> all;
    Reading reading{&all, {}};
    for (const auto &[day, path] : days) {
        std::string bytes, why;
        if (ReadRegularFile(path, kDayFileLimit, &bytes, &why) != FileRead::kRead) {
            warnings->push_back(Utf8FromPath(path) + ": skipped: " + why);
            continue;
        }
        std::istringstream lines(bytes);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            if (line.empty() || line == "\r")
                continue;
            JsonObject object;
            if (!ReadFlatJsonObject(line, &object) || Text(object, "event").empty()) {
                warnings->push_back(Utf8FromPath(path) + ":" + std::to_string(number) +
                                    ": skipped: not a whole record (a write cut short?)");
                continue;
            }
            reading.Event(object);
        }
    }
    for (const TestRow &row : all)
        if (Wanted(row, filter))
            rows->push_back(row);
    return true;
}
