#include "journal/journal.h"

#include "journal/chain.h"
#include "journal/day_files.h"

#include "driver/holdings.h"
#include "driver/protocol.h"
#include "platform/serial/rs232.h"
#include "platform/settings/settings.h"
#include "platform/system/files.h"
#include "platform/system/process.h"
#include "platform/text/formatio.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace {

using ovik3::kParameterCount;

// The status last recorded of each device since its last start, by port and
// address: a read that repeats it is not recorded again.
struct Recorded {
    bool known = false;
    int status1 = 0, status2 = 0;
    std::optional<std::string> id; // the unit it named: a status of a unit now known is new
};

std::mutex g_mutex;
std::map<std::pair<int, int>, Recorded> g_recorded;

// The last chained record of a whole file, read through: only where its
// last lines hold none (a program that does not chain wrote many after it).
ChainEnd LastChainedOf(const std::filesystem::path &file) {
    ChainEnd end;
    std::vector<std::string> warnings;
    ReadLines(
        file,
        [&end](const std::string &line, int) {
            JsonObject object;
            if (!ReadFlatJsonObject(line, &object))
                return;
            const ChainLink link = ParseLink(line, object);
            if (link.chained)
                end = {"", link.seq, link.hash};
        },
        &warnings);
    return end;
}

// The last chained record of the latest day before this one that has a file,
// for a new day's first record to name; the day alone where its last lines
// hold none, nothing where there is no such day.
ChainEnd LastOfDayBefore(const std::string &folder, const std::string &day) {
    std::vector<DayFile> days;
    std::string error;
    if (!ListDayFiles(folder, "", day, &days, &error))
        return {};
    while (!days.empty() && days.back().day >= day)
        days.pop_back();
    if (days.empty())
        return {};
    ChainEnd end = LastChained(LastLinesOf(days.back().path));
    end.day = days.back().day;
    if (end.seq == 0)
        end.hash.clear();
    return end;
}

// What the program knows of the device, as the fields of a record.
std::string KnownFields(const ovik3::Holdings &known) {
    std::string fields = ", \"id\": " + (known.id ? JsonName(*known.id) : std::string("null"));
    for (int i = 0; i < kParameterCount; ++i)
        fields += std::string(", \"") + ovik3::kParameters[i].name +
                  "\": " + JsonNumber(known.values[i], ovik3::kParameters[i].decimals);
    return fields;
}

// A text of this program's own making (ASCII, nothing to escape) in quotes.
std::string Quoted(const std::string &text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

// What every record says of its writing.
struct Writing {
    std::string time;
    const char *event;
    std::string station;
    int port, address;
};

// The fields every record has, in the order written: each its name and its
// JSON. The event's own fields follow them.
const struct {
    const char *name;
    std::string (*json)(const Writing &);
} kRecordFields[] = {
    {"time", [](const Writing &w) { return Quoted(w.time); }},
    {"event", [](const Writing &w) { return Quoted(w.event); }},
    {"station", [](const Writing &w) { return JsonName(w.station); }},
    {"user", [](const Writing &) { return JsonName(UserName()); }},
    {"program", [](const Writing &) { return JsonName(ProgramName()); }},
    {"version", [](const Writing &) { return Quoted(OVIK3_VERSION); }},
    {"pid", [](const Writing &) { return std::to_string(ProcessId()); }},
    {"port",
     [](const Writing &w) { return Quoted(std::string("COM").append(std::to_string(w.port))); }},
    {"device", [](const Writing &w) { return JsonName(ComDevice(w.port)); }},
    {"address", [](const Writing &w) { return std::to_string(w.address); }},
};

// Appends the event with the fields every record has.
JournalFailure Write(const char *event, int port, int address, const std::string &fields, bool sync,
                     bool german) {
    const Settings settings = LoadSettings();
    const std::string folder = settings.results.value;
    if (folder.empty())
        return {};
    // Named in the settings where cloned PCs share a host name.
    const std::string station =
        settings.station.value.empty() ? StationName() : settings.station.value;
    const std::string time = LocalTimeIso8601();
    // Completed under the writers' lock, to follow the file's last record.
    const Writing writing{time, event, station, port, address};
    std::string record;
    for (const auto &f : kRecordFields)
        record +=
            (record.empty() ? "{\"" : ", \"") + std::string(f.name) + "\": " + f.json(writing);
    record += fields;
    // A folder that is not there is not made: a share that is not mounted
    // would otherwise get its records on the local disk, unseen.
    const std::filesystem::path dir = PathFromUtf8(folder);
    std::error_code ec;
    int error = 0;
    if (!std::filesystem::is_directory(dir, ec))
        error = std::filesystem::exists(dir, ec) ? ENOTDIR : ENOENT;
    const std::string day = time.substr(0, 10);
    const std::filesystem::path file = DayFilePath(dir, day);
    if (!error)
        error = AppendRecord(
            file,
            [&](const std::string &lastLines, bool wholeFile) {
                return ChainedRecord(
                    record, day, lastLines, wholeFile, [&file] { return LastChainedOf(file); },
                    [&folder, &day] { return LastOfDayBefore(folder, day); });
            },
            sync);
    if (!error)
        return {};
    return {Utf8FromPath(error == ENOENT || error == ENOTDIR ? dir : file),
            FileFailureWords(error, german)};
}

} // namespace

std::string JournalFolder() {
    return LoadSettings().results.value;
}

JournalFailure JournalConnect(int port, int address, bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_recorded[{port, address}].known = false; // the first read of a connection is recorded
    return Write("connect", port, address, KnownFields(ovik3::HeldBy(port, address)), false,
                 german);
}

JournalFailure JournalDisconnect(int port, int address, bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return Write("disconnect", port, address, "", false, german);
}

JournalFailure JournalParameterWritten(int port, int address, const ovik3::Parameter &parameter,
                                       double value, bool german, const std::string &planLeft) {
    const ovik3::Parameter *p = &parameter;
    const std::lock_guard<std::mutex> lock(g_mutex);
    // A value written to every device is not acknowledged: what each holds
    // is known again when it is read.
    const std::optional<double> before = address == ovik3::kCommonAddress
                                             ? std::nullopt
                                             : ovik3::HoldValue(port, address, parameter, value);
    if (address == ovik3::kCommonAddress)
        ovik3::ForgetHoldings(port, address);
    const std::string fields = std::string(", \"parameter\": \"") + p->name +
                               "\", \"old\": " + JsonNumber(before, p->decimals) + ", \"new\": " +
                               JsonNumber(RoundedAsWritten(value, p->decimals), p->decimals) +
                               (planLeft.empty() ? "" : ", \"plan_left\": " + JsonName(planLeft));
    return Write("set", port, address, fields, false, german);
}

JournalFailure JournalStart(int port, int address, bool german, const std::string &dut,
                            const TestPlan *plan) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    // The status read next is the test's, even when it repeats the last one;
    // a start to every device starts each of them.
    for (auto &[key, recorded] : g_recorded)
        if (key.first == port && (key.second == address || address == ovik3::kCommonAddress))
            recorded.known = false;
    // "answer": its answer follows in a record of its own ("started").
    return Write("start", port, address,
                 KnownFields(ovik3::HeldBy(port, address)) +
                     (dut.empty() ? "" : ", \"dut\": " + JsonName(dut)) +
                     (plan ? ", \"plan\": " + JsonName(plan->name) +
                                 ", \"plan_version\": " + JsonName(plan->version) +
                                 ", \"plan_sha256\": " + Quoted(plan->sha256)
                           : "") +
                     ", \"answer\": \"follows\"",
                 true, german);
}

JournalFailure JournalStartAnswered(int port, int address, int code, const std::string &reason,
                                    bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const bool everyDevice = address == ovik3::kCommonAddress;
    std::string fields = ", \"acknowledged\": ";
    fields += code != 0 || everyDevice ? "false" : "true";
    fields += ", \"code\": " + std::to_string(code) + ", \"reason\": ";
    fields += code != 0     ? JsonName(reason)
              : everyDevice ? JsonName("to every device: sent without an answer, by design")
                            : std::string("null");
    return Write("started", port, address, fields, false, german);
}

JournalFailure JournalStatus(int port, int address, int status1, int status2, bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Recorded &recorded = g_recorded[{port, address}];
    const std::optional<std::string> id = ovik3::HeldBy(port, address).id;
    if (recorded.known && recorded.status1 == status1 && recorded.status2 == status2 &&
        recorded.id == id)
        return {};
    const JournalFailure result = Write("status", port, address,
                                        ", \"status1\": " + std::to_string(status1) +
                                            ", \"status2\": " + std::to_string(status2) +
                                            ", \"id\": " + (id ? JsonName(*id) : "null"),
                                        false, german);
    // A record that could not be written is tried again at the next read.
    if (!result.Failed()) {
        recorded.known = true;
        recorded.status1 = status1;
        recorded.status2 = status2;
        recorded.id = id;
    }
    return result;
}
