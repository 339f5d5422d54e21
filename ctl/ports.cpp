#include "ports.h"

#include "com_backend.h"
#include "output.h"
#include "port_list.h"
#include "settings.h"

#include <cstdio>
#include <cstdlib>

namespace ctl {
namespace {

std::string Field(const char *name, const std::string &value) {
    return std::string("\"") + name + "\": " + JsonString(value.c_str());
}

std::string Where(const Setting &s) {
    return s.origin == kFromDefault ? "" : s.where;
}

} // namespace

std::string DeviceRoot() {
    const char *root = std::getenv("OVIK3_DEVICE_ROOT");
    return root && *root ? root : "/";
}

int ListPorts(bool json) {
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
                   Field("by_id", d.byId) + "}";
        }
        out += "], \"ports\": [";
        for (int port = 1; port <= kSettingsPorts; ++port) {
            const Setting s = PortDevice(settings, port);
            out += std::string(port > 1 ? ", " : "") + "{\"port\": " + std::to_string(port) + ", " +
                   Field("device", s.value) + ", " + Field("from", OriginName(s.origin)) + ", " +
                   Field("where", Where(s)) + "}";
        }
        out += "], \"errors\": [";
        for (size_t i = 0; i < settings.errors.size(); ++i)
            out += std::string(i ? ", " : "") + JsonString(settings.errors[i].c_str());
        std::printf("%s]}\n", out.c_str());
        return settings.errors.empty() ? 0 : 1;
    }
    std::printf("Serial devices:\n");
    if (devices.empty())
        std::printf("  none\n");
    for (const SerialDevice &d : devices) {
        std::string about = d.driver.empty() ? "-" : d.driver;
        if (!d.vendorId.empty())
            about.append(" ").append(d.vendorId).append(":").append(d.productId);
        for (const std::string *s : {&d.manufacturer, &d.product, &d.serial})
            if (!s->empty())
                about.append(" ").append(*s);
        std::printf("  %-14s %s\n", d.path.c_str(), Printable(about.c_str()).c_str());
        if (!d.byId.empty())
            std::printf("  %-14s %s\n", "", Printable(d.byId.c_str()).c_str());
    }
    std::printf("Ports:\n");
    for (int port = 1; port <= kSettingsPorts; ++port) {
        const Setting s = PortDevice(settings, port);
        std::string from = OriginName(s.origin);
        if (!Where(s).empty())
            from.append(" ").append(Where(s));
        std::printf("  COM%d  %-40s %s\n", port, Printable(s.value.c_str()).c_str(),
                    Printable(from.c_str()).c_str());
    }
    for (const std::string &error : settings.errors)
        std::fprintf(stderr, "ovik3ctl: %s\n", error.c_str());
    return settings.errors.empty() ? 0 : 1;
}

int SetPort(int port, const std::string &path, bool json) {
    std::string error;
    if (!WritePortSetting(port, path, &error)) {
        std::fprintf(stderr, "ovik3ctl: %s\n", error.c_str());
        return 1;
    }
    const std::string stable = StableNameOf(DeviceRoot(), path);
    if (json) {
        std::printf("{\"port\": %d, %s, %s, %s}\n", port, Field("device", path).c_str(),
                    Field("file", UserSettingsFile()).c_str(), Field("stable", stable).c_str());
    } else {
        std::printf("COM%d = %s in %s\n", port, path.c_str(), UserSettingsFile().c_str());
        if (!stable.empty())
            std::printf("note: %s changes with every re-plug; its stable name is\n  %s\n"
                        "  ovik3ctl ports set %d %s\n",
                        path.c_str(), stable.c_str(), port, stable.c_str());
    }
    return 0;
}

std::string OpenFailureExplained() {
    std::string why = ComOpenFailure();
    if (why.find("permission denied") != std::string::npos)
        why += " (add the user to the group dialout: sudo adduser $USER dialout, then log in "
               "again)";
    return why;
}

} // namespace ctl
