#include "journal/journal.h"

#include "driver/protocol.h"
#include "platform/serial/failure_words.h"
#include "platform/serial/rs232.h"
#include "platform/serial/traffic_log.h"
#include "platform/serial/traffic_log_system.h"
#include "platform/settings/settings.h"
#include "platform/system/files.h"
#include "platform/system/process.h"
#include "platform/text/cp1252.h"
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

struct Known {
    std::optional<double> values[kParameterCount];
    std::optional<std::string> id; // UTF-8
    bool statusKnown = false;      // since the last start
    int status1 = 0, status2 = 0;
};

std::mutex g_mutex;
std::map<std::pair<int, int>, Known> g_known; // by port and address

int ParameterIndex(const char *name) {
    const ovik3::Parameter *p = ovik3::FindParameter(name);
    return p ? static_cast<int>(p - ovik3::kParameters) : -1;
}

// What the program knows of the device, as the fields of a record.
std::string KnownFields(const Known &known) {
    std::string fields = ", \"id\": " + (known.id ? JsonName(*known.id) : std::string("null"));
    for (int i = 0; i < kParameterCount; ++i)
        fields += std::string(", \"") + ovik3::kParameters[i].name +
                  "\": " + JsonNumber(known.values[i], ovik3::kParameters[i].decimals);
    return fields;
}

// Appends the event with the fields every record has.
JournalFailure Write(const char *event, int port, int address, const std::string &fields, bool sync,
                     bool german) {
    const std::string folder = JournalFolder();
    if (folder.empty())
        return {};
    const std::string time = LocalTimeIso8601();
    const std::string record =
        "{\"time\": \"" + time + "\", \"event\": \"" + event +
        "\", \"station\": " + JsonName(StationName()) + ", \"user\": " + JsonName(UserName()) +
        ", \"program\": " + JsonName(ProgramName()) +
        ", \"version\": \"" OVIK3_VERSION "\", \"pid\": " + std::to_string(ProcessId()) +
        ", \"port\": \"COM" + std::to_string(port) +
        "\", \"device\": " + JsonName(ComDevice(port)) +
        ", \"address\": " + std::to_string(address) + fields + "}\n";
    // A folder that is not there is not made: a share that is not mounted
    // would otherwise get its records on the local disk, unseen.
    const std::filesystem::path dir = PathFromUtf8(folder);
    std::error_code ec;
    int error = 0;
    if (!std::filesystem::is_directory(dir, ec))
        error = std::filesystem::exists(dir, ec) ? ENOTDIR : ENOENT;
    const std::filesystem::path file = dir / PathFromUtf8("ovik3-" + time.substr(0, 10) + ".jsonl");
    if (!error)
        error = AppendRecord(file, record, sync);
    if (!error)
        return {};
    return {Utf8FromPath(error == ENOENT || error == ENOTDIR ? dir : file),
            FileFailureWords(error, german)};
}

} // namespace

std::string JournalFolder() {
    return LoadSettings().results.value;
}

void JournalKnowParameter(int port, int address, const char *parameter, double value) {
    const int i = ParameterIndex(parameter);
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (i >= 0)
        g_known[{port, address}].values[i] = value;
}

void JournalKnowId(int port, int address, const char *id) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Known &known = g_known[{port, address}];
    if (id)
        known.id = Cp1252ToUtf8(id);
    else
        known.id.reset();
}

JournalFailure JournalConnect(int port, int address, bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Known &known = g_known[{port, address}];
    known.statusKnown = false; // the first read of a connection is recorded
    return Write("connect", port, address, KnownFields(known), false, german);
}

JournalFailure JournalDisconnect(int port, int address, bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return Write("disconnect", port, address, "", false, german);
}

JournalFailure JournalParameterWritten(int port, int address, const char *parameter, double value,
                                       bool german) {
    const int i = ParameterIndex(parameter);
    if (i < 0)
        return {};
    const std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<double> &held = g_known[{port, address}].values[i];
    const int decimals = ovik3::kParameters[i].decimals;
    const std::string fields = std::string(", \"parameter\": \"") + parameter +
                               "\", \"old\": " + JsonNumber(held, decimals) +
                               ", \"new\": " + JsonNumber(value, decimals);
    held = value;
    return Write("set", port, address, fields, false, german);
}

JournalFailure JournalStart(int port, int address, bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    // The status read next is the test's, even when it repeats the last one;
    // a start to every device starts each of them.
    for (auto &[key, known] : g_known)
        if (key.first == port && (key.second == address || address == ovik3::kCommonAddress))
            known.statusKnown = false;
    return Write("start", port, address, KnownFields(g_known[{port, address}]), true, german);
}

JournalFailure JournalStatus(int port, int address, int status1, int status2, bool german) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Known &known = g_known[{port, address}];
    if (known.statusKnown && known.status1 == status1 && known.status2 == status2)
        return {};
    const JournalFailure result = Write("status", port, address,
                                        ", \"status1\": " + std::to_string(status1) +
                                            ", \"status2\": " + std::to_string(status2),
                                        false, german);
    // A record that could not be written is tried again at the next read.
    if (!result.Failed()) {
        known.statusKnown = true;
        known.status1 = status1;
        known.status2 = status2;
    }
    return result;
}
