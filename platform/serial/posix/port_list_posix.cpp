/*
 * Lists the serial ports found in sysfs and answers whether a device is one of the system's
 * consoles. Paths are looked up below a root directory, so a copied tree can stand in for the live
 * one, while the device and by-id paths handed back leave the root out. ListSerialDevices filters
 * and sorts the tty names, fills in each record from sysfs attributes and links, and asks
 * IsSystemConsole for the console flag. Files or links that cannot be read become empty strings,
 * not errors. The two console checks share ConsoleMatches, one starting from a path and the other
 * from an open descriptor.
 */
#include "platform/serial/port_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path must begin with a slash: "/tmp/r" and "/sys" give "/tmp/r/sys", while root "/" returns
// "/sys" unchanged and avoids a double slash.
std::string Join(const std::string &root, const std::string &path) {
    return root == "/" ? path : root + path;
}

std::string ReadAttribute(const std::string &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// A directory that cannot be opened gives an empty list; names come in readdir's order, so a
// caller that needs an order must sort.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string Canonical(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Natural order: ttyUSB2 before ttyUSB10.
bool Before(const std::string &a, const std::string &b) {
    const size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
    // This also rules out npos before it is used as a pointer offset below. With equal prefixes
    // the numbers decide: 2 < 10, where a text comparison would put "10" first.
    if (a.substr(0, da) != b.substr(0, db) || da == std::string::npos || db == std::string::npos)
        return a < b;
    return std::atol(a.c_str() + da) < std::atol(b.c_str() + db);
}

// /dev/serial/by-id links by the device name they lead to.
std::string ByIdOf(const std::string &root, const std::string &name) {
    const std::string dir = Join(root, "/dev/serial/by-id");
    for (const std::string &link : Entries(dir)) {
        char target[PATH_MAX];
        // readlink adds no terminating zero, so the string is built from the returned length. A
        // link text of "../../ttyUSB0" is matched by its last part, "ttyUSB0".
        const ssize_t n = readlink((dir + "/" + link).c_str(), target, sizeof target - 1);
        if (n > 0 && BaseName(std::string(target, static_cast<size_t>(n))) == name)
            return "/dev/serial/by-id/" + link;
    }
    return "";
}

} // namespace

std::vector<SerialDevice> ListSerialDevices(const std::string &root) {
    std::vector<std::string> names = Entries(Join(root, "/sys/class/tty"));
    // Groups come first, numbers second: ttyS1, ttyS10, ttyUSB0, ttyACM0. Names of other kinds
    // share the last rank and are dropped in the loop.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        auto rank = [](const std::string &n) {
            return n.rfind("ttyS", 0) == 0 ? 0 : n.rfind("ttyUSB", 0) == 0 ? 1 : 2;
        };
        return rank(a) != rank(b) ? rank(a) < rank(b) : Before(a, b);
    });
    std::vector<SerialDevice> devices;
    for (const std::string &name : names) {
        const bool uart = name.rfind("ttyS", 0) == 0;
        if (!uart && name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0)
            continue;
        const std::string tty = Join(root, "/sys/class/tty/" + name);
        // A ttyS without a UART behind it reports type 0 (unknown).
        const std::string type = uart ? ReadAttribute(tty + "/type") : "";
        if (uart && (type.empty() || type == "0"))
            continue;
        SerialDevice device;
        device.name = name;
        device.path = "/dev/" + name;
        device.driver = BaseName(Canonical(tty + "/device/driver"));
        // The USB device: the nearest directory above the interface with idVendor.
        std::string dir = Canonical(tty + "/device");
        const std::string top = Canonical(Join(root, "/sys"));
        // Each pass cuts off the last path component, so the walk ends at the sysfs top at the
        // latest. A port with no idVendor above it keeps its USB fields unset.
        while (!dir.empty() && dir.size() > top.size()) {
            if (access((dir + "/idVendor").c_str(), R_OK) == 0) {
                device.vendorId = ReadAttribute(dir + "/idVendor");
                device.productId = ReadAttribute(dir + "/idProduct");
                device.manufacturer = ReadAttribute(dir + "/manufacturer");
                device.product = ReadAttribute(dir + "/product");
                device.serial = ReadAttribute(dir + "/serial");
                break;
            }
            dir = dir.substr(0, dir.rfind('/'));
        }
        device.byId = ByIdOf(root, name);
        // IsSystemConsole expects a device path that already includes the root, unlike
        // StableNameOf, which adds it itself.
        device.console = IsSystemConsole(root, Join(root, device.path));
        devices.push_back(device);
    }
    return devices;
}

std::string StableNameOf(const std::string &root, const std::string &path) {
    if (path.rfind("/dev/serial/by-id/", 0) == 0)
        return "";
    const std::string resolved = Canonical(Join(root, path));
    return resolved.empty() ? "" : ByIdOf(root, BaseName(resolved));
}

std::string DeviceRoot() {
    const char *root = std::getenv("OVIK3_DEVICE_ROOT");
    return root && *root ? root : "/";
}

namespace {

// Whether the device (its resolved name, and its node's numbers if it is one)
// is one of the system's consoles.
bool ConsoleMatches(const std::string &root, const std::string &resolved, const struct stat *node) {
    // An active list of "tty0 ttyS0" gives three candidates: console, tty0 and ttyS0.
    std::vector<std::string> consoles = {"console"};
    std::istringstream active(ReadAttribute(Join(root, "/sys/class/tty/console/active")));
    for (std::string name; active >> name;)
        consoles.push_back(name);
    for (const std::string &name : consoles) {
        const std::string console = Canonical(Join(root, "/dev/" + name));
        if (console.empty())
            continue;
        struct stat st;
        // The same name, or another name for the same device node.
        if ((!resolved.empty() && console == resolved) ||
            (node && stat(console.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
             st.st_rdev == node->st_rdev))
            return true;
    }
    return false;
}

} // namespace

bool IsSystemConsole(const std::string &root, const std::string &device) {
    const std::string resolved = Canonical(device);
    if (resolved.empty())
        return false; // not there: its open fails on its own
    struct stat target;
    // Anything but a character device passes a null node, leaving only the resolved names to
    // compare.
    const bool node = stat(resolved.c_str(), &target) == 0 && S_ISCHR(target.st_mode);
    return ConsoleMatches(root, resolved, node ? &target : nullptr);
}

bool IsSystemConsoleOpen(const std::string &root, int fd) {
    struct stat opened;
    // A descriptor brings no name, so the empty string turns the name comparison off and the
    // device numbers alone decide.
    return fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) && ConsoleMatches(root, "", &opened);
}
