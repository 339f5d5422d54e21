/*
 * Joins two views: the serial devices found below the device root, and the settings that tie port
 * numbers to device paths. The listing reads both afresh on each call and matches them port by
 * port, as JSON or as a table. Setting a port writes one entry to a settings file first and only
 * then looks at the device, so what it finds there becomes a note or a flag and not a failure. The
 * small helpers at the top keep the JSON and the presence test the same wherever they are used.
 */
#include "ctl/ports.h"

#include "ctl/commands.h"
#include "ctl/output.h"
#include "platform/serial/failure_words.h"
#include "platform/serial/line_kinds.h"
#include "platform/serial/port_list.h"
#include "platform/serial/rs232.h"
#include "platform/settings/settings.h"
#include "platform/settings/system_ports.h"
#include "platform/text/json_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace ctl {
namespace {

// The name goes in as it is, so it must need no escaping; the value's quotes and escapes are left
// to JsonName.
std::string Field(const char *name, const std::string &value) {
    return std::string("\"") + name + "\": " + JsonName(value);
}

std::string Flag(const char *name, bool value) {
    return std::string("\"") + name + "\": " + (value ? "true" : "false");
}

// A default has no place to point to, so both listings get an empty text for it.
std::string Where(const Setting &s) {
    return s.origin == kFromDefault ? "" : s.where;
}

// As the device's kind of line tells it (a network line: only a connection).
bool ExistsNow(const std::string &path) {
    return LineKindOf(path).presentNow(path);
}

// Whether the device a port stands for is there now. A serial port node
// (ttyS) with no UART behind it is a file only: the listing leaves it out.
// The device's path is the machine's, or one below the device root the
// listing reads (a test's tree).
bool Present(const std::string &device, const std::vector<SerialDevice> &devices) {
    namespace fs = std::filesystem;
    const fs::path root = DeviceRoot();
    fs::path at = device;
    // The path as given wins; the root is tried only when that path is absent. relative_path()
    // drops the leading slash, since joining an absolute path would discard the root: /dev/ttyS4
    // under /tmp/t becomes /tmp/t/dev/ttyS4.
    if (!ExistsNow(at.string()) && !root.empty())
        at = root / at.relative_path();
    if (!ExistsNow(at.string()))
        return false;
    std::error_code ec;
    // Links are followed first, so a link that ends at a ttyS node is judged as that node. With
    // the error code a failure does not throw: a path that cannot be resolved counts as present,
    // because ExistsNow has already said so.
    const fs::path real = fs::canonical(at, ec);
    if (ec || real.filename().string().rfind("ttyS", 0) != 0)
        return true;
    // Only file names are compared, so it does not matter whether the listing's path carries the
    // device root.
    for (const SerialDevice &d : devices)
        if (fs::path(d.path).filename() == real.filename())
            return true;
    return false;
}

} // namespace

int ListPorts(bool json) {
    // One scan serves both halves of the output, so a port's presence is judged against the same
    // devices that are listed.
    const std::vector<SerialDevice> devices = ListSerialDevices(DeviceRoot());
    const Settings settings = LoadSettings();
    if (json) {
        std::string out = "{\"devices\": [";
        for (size_t i = 0; i < devices.size(); ++i) {
            const SerialDevice &d = devices[i];
            out += std::string(i ? ", " : "") + "{" + Field("path", d.path) + ", " +
                   Field("driver", d.driver) + ", " + Field("vendor_id", d.vendorId) + ", " +
                   Field("product_id", d.productId) + ", " + Field("manufacturer", d.manufacturer) +
                   ", " + Field("product", d.product) + ", " + Field("serial", d.serial) + ", " +
                   Field("by_id", d.byId) + ", " + Flag("console", d.console) + "}";
        }
        out += "], \"ports\": [";
        for (int port = 1; port <= kSystemPorts; ++port) {
            const Setting s = PortDevice(settings, port);
            out += std::string(port > 1 ? ", " : "") + "{\"port\": " + std::to_string(port) + ", " +
                   Field("device", s.value) + ", " + Field("from", OriginName(s.origin)) + ", " +
                   Field("where", Where(s)) + ", " +
                   Flag("console", IsSystemConsole(DeviceRoot(), s.value)) + ", " +
                   Flag("present", Present(s.value, devices)) + "}";
        }
        out += "], \"errors\": [";
        for (size_t i = 0; i < settings.errors.size(); ++i)
            out += std::string(i ? ", " : "") + JsonName(settings.errors[i]);
        // The collected text is passed as an argument and not as the format, so a % in a device's
        // name is printed as it stands.
        std::printf("%s]}\n", out.c_str());
        // Errors in the settings do not cut the listing short: it is printed in full with the
        // errors in it, and only the exit status turns to 1.
        return settings.errors.empty() ? 0 : 1;
    }
    std::printf("Serial devices:\n");
    if (devices.empty())
        std::printf("  none\n");
    for (const SerialDevice &d : devices) {
        std::string about = d.driver.empty() ? "-" : d.driver;
        // The product id is shown only together with a vendor id: driver ftdi_sio with 0403 and
        // 6001 gives "ftdi_sio 0403:6001".
        if (!d.vendorId.empty())
            about.append(" ").append(d.vendorId).append(":").append(d.productId);
        for (const std::string *s : {&d.manufacturer, &d.product, &d.serial})
            if (!s->empty())
                about.append(" ").append(*s);
        if (d.console)
            about += "  (this machine's console: never opened)";
        std::printf("  %-14s %s\n", d.path.c_str(), PrintableName(about).c_str());
        if (!d.byId.empty())
            std::printf("  %-14s %s\n", "", PrintableName(d.byId).c_str());
    }
    std::printf("Ports:\n");
    for (int port = 1; port <= kSystemPorts; ++port) {
        const Setting s = PortDevice(settings, port);
        std::string from = OriginName(s.origin);
        if (!Where(s).empty())
            from.append(" ").append(Where(s));
        // The console note takes precedence, so a port gets at most one of the two notes; the JSON
        // gives both flags independently.
        if (IsSystemConsole(DeviceRoot(), s.value))
            from += "  (this machine's console: never opened)";
        else if (!Present(s.value, devices))
            from += "  (not present)";
        std::printf("  %s  %-40s %s\n", PortName(port).c_str(), PrintableName(s.value).c_str(),
                    PrintableName(from).c_str());
    }
    for (const std::string &error : settings.errors)
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(error).c_str());
    return settings.errors.empty() ? 0 : 1;
}

// Returns 1 when nothing could be set and 0 once the entry is written, even if the device is
// absent or is the console.
int SetPort(const Invocation &inv) {
    const int port = inv.port;
    const std::string &path = inv.path;
    const bool json = inv.json;
    const std::string file = inv.system ? SystemSettingsFile() : UserSettingsFile();
    std::string error;
#ifndef _WIN32
    // Under sudo the user's own file would be root's: the system's file is asked for by name.
    if (inv.system && geteuid() != 0)
        error = file +
                ": only root writes the system's settings file (sudo ovik3ctl ports set "
                "--system " +
                std::to_string(port) + " " + path + ")";
#endif
    // An error found above skips the write altogether; otherwise the write itself fills in the
    // message.
    if (!error.empty() || !WritePortSettingTo(file, port, path, &error)) {
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(error).c_str());
        // With --json the failure goes out twice: as plain text on stderr and as an object on
        // stdout, so a reader of stdout still gets valid JSON.
        if (json)
            std::printf("{\"error\": {\"code\": null, \"text\": %s, \"reason\": \"\"}}\n",
                        JsonName(error).c_str());
        return 1;
    }
    const std::string stable = StableNameOf(DeviceRoot(), path);
    // A plainer test than the listing's: a ttyS node with no UART behind it exists here, yet
    // ListPorts reports it as not present.
    const bool exists = ExistsNow(path);
    const bool console = IsSystemConsole(DeviceRoot(), path);
    if (json) {
        std::printf("{\"port\": %d, %s, %s, %s, %s, %s}\n", port, Field("device", path).c_str(),
                    Field("file", file).c_str(), Field("stable", stable).c_str(),
                    Flag("exists", exists).c_str(), Flag("console", console).c_str());
        return 0;
    }
    std::printf("%s = %s in %s\n", PortName(port).c_str(), PrintableName(path).c_str(),
                PrintableName(file).c_str());
    if (!exists)
        std::printf("note: %s does not exist now; %s opens once it does\n",
                    PrintableName(path).c_str(), PortName(port).c_str());
    if (console)
        std::printf("note: %s is this machine's console: it is never opened\n",
                    PrintableName(path).c_str());
    // An empty stable name means there is none to suggest, and the note is left out.
    if (!stable.empty())
        std::printf("note: %s changes with every re-plug; its stable name is\n  %s\n"
                    "  ovik3ctl ports set %d %s\n",
                    path.c_str(), stable.c_str(), port, stable.c_str());
    return 0;
}

// The wording comes from the failure recorded for this port, so ask before the port is opened
// again.
std::string OpenFailureExplained(int port, bool german) {
    const ComOpenFailure &failure = ComLastOpenFailure(port);
    std::string why = ComOpenFailureWords(failure, german, true);
#ifndef _WIN32
    // Serial device nodes commonly belong to the group dialout on Linux. Group membership is taken
    // up at login, hence the advice to log in again.
    if (failure.error == kComErrPermission)
        why += german ? " (den Benutzer in die Gruppe dialout aufnehmen: sudo adduser $USER "
                        "dialout, dann neu anmelden)"
                      : " (add the user to the group dialout: sudo adduser $USER dialout, then "
                        "log in again)";
#endif
    return why;
}

} // namespace ctl
