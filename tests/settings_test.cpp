// The settings file, the list of serial devices (on a small tree of sysfs
// and /dev made here), and ovik3ctl's ports and traffic log.
#include "line_notation.h"
#include "port_list.h"
#include "settings.h"
#include "sim_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Read(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string &file, const std::string &text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The text as UTF-16 with its byte-order mark, as PowerShell 5 writes it.
std::string Utf16(const std::string &ascii, bool little, bool mark = true) {
    std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char c : ascii) {
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

// Runs the check in a child process as the user nobody (root reads any file);
// true when it held.
bool AsAnotherUser(const std::function<bool()> &check) {
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A scratch directory, and the settings files in it for the duration of a test.
class Scratch : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/ovik3-settings-XXXXXX";
        root = mkdtemp(dir);
        systemFile = root + "/system.conf";
        userFile = root + "/config/ovik3/ovik3.conf";
        setenv("OVIK3_SYSTEM_CONF", systemFile.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        mkdir((root + "/config").c_str(), 0755);
        mkdir((root + "/config/ovik3").c_str(), 0755);
        for (int port = 1; port <= 8; ++port)
            saved[port] = std::getenv(("OVIK3_COM" + std::to_string(port)).c_str());
        // COM1 keeps the tests' own variable (leading nowhere); 2 to 5 are free
        // to come from the settings files or their defaults, which only the
        // listing reads: no test opens them there.
        for (int port = 2; port <= 5; ++port)
            unsetenv(("OVIK3_COM" + std::to_string(port)).c_str());
    }
    void TearDown() override {
        for (int port = 1; port <= 8; ++port)
            setenv(("OVIK3_COM" + std::to_string(port)).c_str(), saved[port].c_str(), 1);
        setenv("OVIK3_SYSTEM_CONF", "/nonexistent/ovik3-system.conf", 1);
        setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
        std::system(("rm -rf " + root).c_str());
    }
    std::string root, systemFile, userFile;
    std::string saved[9];
};

using SettingsFile = Scratch;

TEST_F(SettingsFile, UserFileOverSystemFileAndTheVariableOverBoth) {
    Write(systemFile, "# the stand's ports\nCOM2 = /dev/ttyUSB0\ncom3=/dev/ttyUSB1  # spare\n"
                      "COM4 = /dev/ttyUSB4\n");
    Write(userFile, "COM3 = /dev/serial/by-id/usb-FTDI-A50285BI-if00-port0\n\n"
                    "COM4 = /dev/ttyACM0\ntrace = /tmp/line.log\n");
    setenv("OVIK3_COM4", "/dev/pts/9", 1);
    const Settings s = LoadSettings();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(PortDevice(s, 1).origin, kFromVariable);
    EXPECT_EQ(PortDevice(s, 5).value, "/dev/ttyS4");
    EXPECT_EQ(PortDevice(s, 5).origin, kFromDefault);
    EXPECT_EQ(PortDevice(s, 2).value, "/dev/ttyUSB0");
    EXPECT_EQ(PortDevice(s, 2).where, systemFile + ":2");
    EXPECT_EQ(PortDevice(s, 3).value, "/dev/serial/by-id/usb-FTDI-A50285BI-if00-port0");
    EXPECT_EQ(PortDevice(s, 3).origin, kFromUserFile);
    EXPECT_EQ(PortDevice(s, 4).value, "/dev/pts/9");
    EXPECT_EQ(PortDevice(s, 4).origin, kFromVariable);
    EXPECT_EQ(s.trace.value, "/tmp/line.log");
}

TEST_F(SettingsFile, EveryBadLineIsReportedWithItsPlace) {
    Write(userFile, "COM2 /dev/ttyUSB0\n"     // no '='
                    "COM9 = /dev/ttyUSB9\n"   // no such port
                    "speed = 9600\n"          // unknown key
                    "COM3 = ttyUSB1\n"        // not absolute
                    "COM4 =\n"                // empty
                    "COM5 = /dev/ttyUSB5\n"   // fine
                    "com5 = /dev/ttyUSB6\n"); // twice
    const Settings s = LoadSettings();
    const std::vector<std::string> expected = {
        userFile + ":1: expected KEY = VALUE",
        userFile + ":2: unknown key 'COM9' (COM1 to COM8 or trace)",
        userFile + ":3: unknown key 'speed' (COM1 to COM8 or trace)",
        userFile + ":4: COM3 needs an absolute path, not 'ttyUSB1'",
        userFile + ":5: COM4 needs an absolute path, not ''",
        userFile + ":7: com5 given again (first on line 6)",
    };
    EXPECT_EQ(s.errors, expected);
}

TEST_F(SettingsFile, SettingAPortKeepsTheRestOfTheFile) {
    Write(userFile, "# my stand\nCOM1 = /dev/ttyUSB0 # left\nCOM2 = /dev/ttyUSB1\n");
    std::string error;
    ASSERT_TRUE(WritePortSetting(2, "/dev/ttyACM0", &error)) << error;
    ASSERT_TRUE(WritePortSetting(5, "/dev/ttyUSB7", &error)) << error;
    EXPECT_EQ(Read(userFile),
              "# my stand\nCOM1 = /dev/ttyUSB0 # left\nCOM2 = /dev/ttyACM0\nCOM5 = /dev/ttyUSB7\n");
    // A user without a settings directory yet gets one.
    setenv("XDG_CONFIG_HOME", (root + "/fresh/config").c_str(), 1);
    ASSERT_TRUE(WritePortSetting(1, "/dev/ttyUSB3", &error)) << error;
    EXPECT_EQ(Read(root + "/fresh/config/ovik3/ovik3.conf"), "COM1 = /dev/ttyUSB3\n");
}

TEST_F(SettingsFile, AFileThatIsThereButCannotBeReadIsAnError) {
    // A directory in its place.
    ASSERT_EQ(mkdir(userFile.c_str(), 0755), 0);
    EXPECT_EQ(LoadSettings().errors,
              std::vector<std::string>{userFile + ": cannot be read: is a directory"});
    std::string error;
    EXPECT_FALSE(WritePortSetting(2, "/dev/ttyUSB1", &error));
    EXPECT_EQ(error, userFile + ": cannot be read: is a directory; left as it is");
    rmdir(userFile.c_str());
    // A file its reader may not read.
    Write(systemFile, "COM2 = /dev/ttyUSB1\n");
    chmod(systemFile.c_str(), 0600);
    chmod(root.c_str(), 0755);
    const std::string expected = systemFile + ": cannot be read: Permission denied";
    EXPECT_TRUE(AsAnotherUser([&] {
        const Settings s = LoadSettings();
        return s.errors.size() == 1 && s.errors[0] == expected;
    })) << "not taken for a missing file";
}

TEST_F(SettingsFile, FilesFromCommonEditorsAreRead) {
    const std::string lines = "# Pr\xC3\xBC"
                              "fstand 3\r\nCOM2 = /dev/ttyUSB1\r\ntrace = -\r\n";
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"UTF-8 with a byte-order mark (Notepad)", "\xEF\xBB\xBF" + lines},
        {"UTF-16 LE with its mark (PowerShell 5)", Utf16(lines, true)},
        {"UTF-16 BE with its mark", Utf16(lines, false)},
    };
    for (const auto &c : cases) {
        Write(userFile, c.bytes);
        const Settings s = LoadSettings();
        EXPECT_TRUE(s.errors.empty()) << c.what << ": " << (s.errors.empty() ? "" : s.errors[0]);
        EXPECT_EQ(PortDevice(s, 2).value, "/dev/ttyUSB1") << c.what;
        EXPECT_EQ(s.trace.value, "-") << c.what;
    }
    // Setting a port keeps the other lines of such a file.
    std::string error;
    ASSERT_TRUE(WritePortSetting(3, "/dev/ttyUSB3", &error)) << error;
    EXPECT_EQ(PortDevice(LoadSettings(), 2).value, "/dev/ttyUSB1");
    EXPECT_EQ(PortDevice(LoadSettings(), 3).value, "/dev/ttyUSB3");

    Write(userFile, Utf16(lines, true, false));
    const Settings s = LoadSettings();
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("NUL bytes (UTF-16 without a byte-order mark?)"), std::string::npos)
        << s.errors[0];
}

TEST_F(SettingsFile, APortIsWrittenOnlyAsItReadsBack) {
    std::string error;
    // udev's by-id names may hold a '#': only a blank before it starts a comment.
    const std::string byId = "/dev/serial/by-id/usb-Acme#2-if00";
    ASSERT_TRUE(WritePortSetting(2, byId, &error)) << error;
    EXPECT_EQ(PortDevice(LoadSettings(), 2).value, byId);
    Write(userFile, "COM2 = " + byId + "   # the second stand\n");
    EXPECT_EQ(PortDevice(LoadSettings(), 2).value, byId);
    const std::string before = Read(userFile);
    const struct {
        std::string value, why;
    } refused[] = {
        {"/dev/ttyUSB1\ntrace = /etc/passwd", "COM2 holds a control character"},
        {"/dev/ttyUSB1\t", "COM2: blanks at the start or end of"},
        {"/dev/ttyUSB1 ", "COM2: blanks at the start or end of"},
        {"/dev/usb #2", "COM2: the '#' in '/dev/usb #2' would start a comment"},
        {"ttyUSB1", "COM2 needs an absolute path, not 'ttyUSB1'"},
    };
    for (const auto &r : refused) {
        EXPECT_FALSE(WritePortSetting(2, r.value, &error)) << r.value;
        EXPECT_EQ(error.rfind(r.why, 0), 0u) << error;
    }
    EXPECT_EQ(Read(userFile), before) << "nothing written";
}

TEST_F(SettingsFile, SettingAPortKeepsTheFilesLinkModeAndOwner) {
    // Kept in version control: the user's file is a link to it.
    const std::string kept = root + "/stand/ovik3.conf";
    mkdir((root + "/stand").c_str(), 0755);
    Write(kept, "# stand 3\nCOM1 = /dev/ttyUSB0\n");
    ASSERT_EQ(symlink(kept.c_str(), userFile.c_str()), 0);
    for (mode_t mode : {0600, 0444, 0640}) {
        chmod(kept.c_str(), mode);
        std::string error;
        ASSERT_TRUE(WritePortSetting(2, "/dev/ttyUSB" + std::to_string(mode), &error)) << error;
        struct stat st;
        ASSERT_EQ(lstat(userFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    EXPECT_EQ(Read(kept), "# stand 3\nCOM1 = /dev/ttyUSB0\nCOM2 = /dev/ttyUSB416\n");
    if (geteuid() == 0) { // a file of another user's stays theirs
        ASSERT_EQ(chown(kept.c_str(), 65534, 65534), 0);
        std::string error;
        ASSERT_TRUE(WritePortSetting(3, "/dev/ttyUSB3", &error)) << error;
        struct stat st;
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST_F(SettingsFile, PortsSetAtTheSameTimeKeepEveryLine) {
    const std::string kept = "# my stand\ntrace = /tmp/ovik3-line.log\nCOM5 = /dev/ttyUSB5\n";
    Write(userFile, kept);
    for (int round = 0; round < 8; ++round) {
        std::vector<pid_t> setters;
        auto device = [round](int port) {
            return "/dev/ttyR" + std::to_string(round) + "P" + std::to_string(port);
        };
        for (int port : {2, 3, 4, 8}) {
            const std::string n = std::to_string(port), path = device(port);
            const pid_t child = fork();
            if (child == 0) {
                execl(OVIK3_CTL_PATH, "ovik3ctl", "ports", "set", n.c_str(), path.c_str(),
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            setters.push_back(child);
        }
        for (pid_t child : setters) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string text = Read(userFile);
        EXPECT_EQ(text.rfind(kept, 0), 0u) << text;
        for (int port : {2, 3, 4, 8})
            EXPECT_NE(text.find("COM" + std::to_string(port) + " = " + device(port) + "\n"),
                      std::string::npos)
                << text;
    }
}

TEST_F(SettingsFile, TheShippedExampleIsAccepted) {
    std::string text = Read(OVIK3_EXAMPLES "/ovik3.conf");
    ASSERT_FALSE(text.empty());
    Write(systemFile, text);
    EXPECT_TRUE(LoadSettings().errors.empty()) << "as shipped";
    // And with every setting in it taken in, as its reader is told to.
    for (const char *key : {"\n#COM", "\n#trace"})
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.erase(at + 1, 1);
    Write(systemFile, text);
    const Settings s = LoadSettings();
    EXPECT_TRUE(s.errors.empty()) << (s.errors.empty() ? "" : s.errors[0]);
    EXPECT_EQ(PortDevice(s, 2).value, "/dev/ttyUSB1");
    EXPECT_EQ(s.trace.value, "/var/log/ovik3/line.log");
}

// A machine with a UART at ttyS0, an empty ttyS1, an FTDI adapter at
// ttyUSB0 and an Arduino at ttyACM0.
class DeviceTree : public Scratch {
  protected:
    void SetUp() override {
        Scratch::SetUp();
        auto dir = [this](const std::string &path) {
            std::system(("mkdir -p " + root + path).c_str());
        };
        auto link = [this](const std::string &target, const std::string &at) {
            ASSERT_EQ(symlink(target.c_str(), (root + at).c_str()), 0) << at;
        };
        auto file = [this](const std::string &path, const std::string &text) {
            Write(root + path, text + "\n");
        };
        dir("/sys/class/tty");
        dir("/sys/bus/platform/drivers/serial8250");
        dir("/sys/bus/usb-serial/drivers/ftdi_sio");
        dir("/sys/bus/usb/drivers/cdc_acm");
        dir("/sys/devices/platform/serial8250/tty/ttyS0");
        dir("/sys/devices/platform/serial8250/tty/ttyS1");
        file("/sys/devices/platform/serial8250/tty/ttyS0/type", "4");
        file("/sys/devices/platform/serial8250/tty/ttyS1/type", "0");
        link("../../../bus/platform/drivers/serial8250", "/sys/devices/platform/serial8250/driver");
        link("../../devices/platform/serial8250/tty/ttyS0", "/sys/class/tty/ttyS0");
        link("../../devices/platform/serial8250/tty/ttyS1", "/sys/class/tty/ttyS1");
        link("../..", "/sys/devices/platform/serial8250/tty/ttyS0/device");
        const std::string usb = "/sys/devices/pci0000:00/usb1/1-2";
        dir(usb + "/1-2:1.0/ttyUSB0/tty/ttyUSB0");
        file(usb + "/idVendor", "0403");
        file(usb + "/idProduct", "6001");
        file(usb + "/manufacturer", "FTDI");
        file(usb + "/product", "FT232R USB UART");
        file(usb + "/serial", "A50285BI");
        link("../../../../../../bus/usb-serial/drivers/ftdi_sio", usb + "/1-2:1.0/ttyUSB0/driver");
        link("../..", usb + "/1-2:1.0/ttyUSB0/tty/ttyUSB0/device");
        link("../../devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
             "/sys/class/tty/ttyUSB0");
        const std::string acm = "/sys/devices/pci0000:00/usb1/1-3";
        dir(acm + "/1-3:1.0/tty/ttyACM0");
        file(acm + "/idVendor", "2341");
        file(acm + "/idProduct", "0043");
        link("../../../../../bus/usb/drivers/cdc_acm", acm + "/1-3:1.0/driver");
        link("../..", acm + "/1-3:1.0/tty/ttyACM0/device");
        link("../../devices/pci0000:00/usb1/1-3/1-3:1.0/tty/ttyACM0", "/sys/class/tty/ttyACM0");
        dir("/sys/class/tty/tty0"); // a console: never listed
        dir("/dev/serial/by-id");
        for (const char *name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"})
            file(std::string("/dev/") + name, "");
        link("../../ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }
};

TEST_F(DeviceTree, ListsTheSerialDevicesWithWhatTheSystemKnows) {
    const std::vector<SerialDevice> devices = ListSerialDevices(root);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].path, "/dev/ttyS0");
    EXPECT_EQ(devices[0].driver, "serial8250");
    EXPECT_EQ(devices[0].vendorId, "");
    EXPECT_EQ(devices[1].path, "/dev/ttyUSB0");
    EXPECT_EQ(devices[1].driver, "ftdi_sio");
    EXPECT_EQ(devices[1].vendorId + ":" + devices[1].productId, "0403:6001");
    EXPECT_EQ(devices[1].manufacturer, "FTDI");
    EXPECT_EQ(devices[1].product, "FT232R USB UART");
    EXPECT_EQ(devices[1].serial, "A50285BI");
    EXPECT_EQ(devices[1].byId, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(devices[2].path, "/dev/ttyACM0");
    EXPECT_EQ(devices[2].driver, "cdc_acm");
    EXPECT_EQ(devices[2].vendorId, "2341");
    EXPECT_EQ(devices[2].byId, "");

    EXPECT_EQ(StableNameOf(root, "/dev/ttyUSB0"),
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(StableNameOf(root, "/dev/ttyACM0"), "");
}

struct Result {
    int status;
    std::string out, err;
};

Result Ctl(const std::vector<std::string> &args) {
    Result r;
    r.status = RunToEnd(OVIK3_CTL_PATH, args, &r.err, &r.out);
    return r;
}

TEST_F(DeviceTree, CtlListsAndSetsPorts) {
    setenv("OVIK3_DEVICE_ROOT", root.c_str(), 1);
    Write(systemFile, "COM2 = /dev/ttyUSB0\n");
    Result r = Ctl({"ports", "set", "3", "/dev/ttyUSB0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("note: /dev/ttyUSB0 changes with every re-plug; its stable name is\n"
                         "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Read(userFile), "COM3 = /dev/ttyUSB0\n");

    r = Ctl({"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  /dev/ttyUSB0   ftdi_sio 0403:6001 FTDI FT232R USB UART A50285BI\n"
                         "                 /dev/serial/by-id/usb-FTDI"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("COM2  /dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(r.out.find("system file " + systemFile + ":1"), std::string::npos);
    EXPECT_NE(r.out.find("COM3  /dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(r.out.find("user file " + userFile + ":1"), std::string::npos);
    EXPECT_NE(r.out.find("COM4  /dev/ttyS3"), std::string::npos);
    EXPECT_NE(r.out.find("COM1  /nonexistent/ovik3-com1"), std::string::npos)
        << "the tests' own variable";

    r = Ctl({"--json", "ports"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("{\"path\": \"/dev/ttyACM0\", \"driver\": \"cdc_acm\", \"vendor_id\": "
                         "\"2341\", \"product_id\": \"0043\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"port\": 3, \"device\": \"/dev/ttyUSB0\", \"from\": \"user file\""),
              std::string::npos);
    EXPECT_NE(r.out.find("\"errors\": []"), std::string::npos);

    // A bad line is reported by its place, and no port opens while it is there.
    Write(userFile, "COM3 = /dev/ttyUSB0\nbaud = 9600\n");
    r = Ctl({"ports"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(userFile + ":2: unknown key 'baud'"), std::string::npos) << r.err;
    SimProcess sim({"--no-pacing", "--device", "2"});
    r = Ctl({"--device", sim.Path(), "id", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error -100002"), std::string::npos);
    EXPECT_NE(r.err.find("COM1: settings file: " + userFile + ":2: unknown key 'baud'"),
              std::string::npos)
        << r.err;
    unsetenv("OVIK3_DEVICE_ROOT");
}

TEST_F(DeviceTree, TheMachinesConsoleIsNeverOpened) {
    // This tree's console is its ttyS0, which leads to a simulator here.
    const std::string trace = root + "/sim.log";
    SimProcess sim({"--no-pacing", "--trace", trace, "--device", "5"});
    std::system(("mkdir -p " + root + "/sys/class/tty/console").c_str());
    Write(root + "/sys/class/tty/console/active", "tty0 ttyS0\n");
    unlink((root + "/dev/ttyS0").c_str());
    ASSERT_EQ(symlink(sim.Path().c_str(), (root + "/dev/ttyS0").c_str()), 0);
    ASSERT_EQ(symlink(sim.Path().c_str(), (root + "/dev/console").c_str()), 0);
    setenv("OVIK3_DEVICE_ROOT", root.c_str(), 1);
    for (const std::string &device : {root + "/dev/ttyS0", root + "/dev/console"}) {
        Result r = Ctl({"--port", "2", "--device", device, "id", "5"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("error -100002"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("COM2: " + device + ": is this machine's console"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(Read(trace), "") << "nothing reached it";
    // The listing marks it, as a device and as a port's device.
    Write(userFile, "COM3 = " + root + "/dev/ttyS0\n");
    Result r = Ctl({"ports"});
    EXPECT_NE(r.out.find("/dev/ttyS0     serial8250  (this machine's console: never opened)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(":1  (this machine's console: never opened)"), std::string::npos) << r.out;
    r = Ctl({"--json", "ports"});
    EXPECT_NE(r.out.find("\"by_id\": \"\", \"console\": true}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(":1\", \"console\": true}"), std::string::npos) << r.out;
    // Another device is not taken for the console.
    SimProcess another({"--no-pacing", "--device", "5"});
    Result other = Ctl({"--port", "2", "--device", another.Path(), "id", "5"});
    EXPECT_EQ(other.status, 0) << other.err;
    unsetenv("OVIK3_DEVICE_ROOT");
}

TEST_F(DeviceTree, NamesFromTheSystemAreShownAsTheyAre) {
    const std::string usb = root + "/sys/devices/pci0000:00/usb1/1-2";
    Write(usb + "/manufacturer", "M\xC3\xBCller Me\xC3\x9Ftechnik\n");
    Write(usb + "/product", "Wandler\x1B[31m\n");
    const std::string byId = "/dev/serial/by-id/usb-M\xC3\xBCller_Wandler-if00-port0";
    ASSERT_EQ(symlink("../../ttyUSB0", (root + byId).c_str()), 0);
    unlink((root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").c_str());
    setenv("OVIK3_DEVICE_ROOT", root.c_str(), 1);
    Result r = Ctl({"ports"});
    EXPECT_NE(r.out.find("ftdi_sio 0403:6001 M\xC3\xBCller Me\xC3\x9Ftechnik Wandler\\x1B[31m"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(byId), std::string::npos) << r.out;
    r = Ctl({"--json", "ports"});
    EXPECT_NE(r.out.find("\"manufacturer\": \"M\xC3\xBCller Me\xC3\x9Ftechnik\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"product\": \"Wandler\\u001B[31m\""), std::string::npos);
    EXPECT_NE(r.out.find("\"by_id\": \"" + byId + "\""), std::string::npos) << "the real path";
    unsetenv("OVIK3_DEVICE_ROOT");
}

TEST_F(Scratch, PortsSetSaysWhatItWrote) {
    Result r = Ctl({"ports", "set", "2", root + "/dev/ttyUSB9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("note: " + root + "/dev/ttyUSB9 does not exist now; COM2 opens once it does"),
        std::string::npos)
        << r.out;
    r = Ctl({"ports", "set", "2", "/dev/ttyUSB1\ntrace = /etc/passwd"});
    EXPECT_EQ(r.status, 2) << "a bad command line";
    EXPECT_EQ(r.err.rfind("ovik3ctl: COM2 holds a control character\nusage:", 0), 0u) << r.err;
    EXPECT_EQ(Read(userFile), "COM2 = " + root + "/dev/ttyUSB9\n");
}

TEST_F(Scratch, PortsSetSystemWritesTheSystemsFileAsRootOnly) {
    chmod(root.c_str(), 0755);
    const std::string expected =
        systemFile + ": only root writes the system's settings file (sudo ovik3ctl ports set "
                     "--system 2 /dev/ttyUSB1)";
    EXPECT_TRUE(AsAnotherUser([&] {
        const Result r = Ctl({"ports", "set", "--system", "2", "/dev/ttyUSB1"});
        return r.status == 1 && r.err == "ovik3ctl: " + expected + "\n";
    }));
    if (geteuid() != 0)
        return;
    Result r = Ctl({"ports", "set", "--system", "2", "/dev/ttyUSB1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(systemFile), "COM2 = /dev/ttyUSB1\n");
    EXPECT_EQ(Read(userFile), "") << "not root's own file";
}

TEST_F(Scratch, ADeadLineEndsScanAndWatch) {
    const struct {
        std::vector<std::string> command;
        const char *printedBefore;
    } cases[] = {{{"scan"}, "1 -\n"}, {{"watch", "5"}, "status1 0x00"}};
    for (const auto &c : cases) {
        SimProcess sim({"--no-pacing", "--device", "5"});
        // The device's line goes 1.5 s in: the adapter pulled out.
        std::thread pull([&sim] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            kill(sim.Pid(), SIGKILL);
        });
        std::vector<std::string> args = {"--device", sim.Path()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        Result r = Ctl(args);
        pull.join();
        EXPECT_EQ(r.status, 1) << c.command[0];
        EXPECT_NE(r.out.find(c.printedBefore), std::string::npos) << r.out;
        // A hang-up, or the input/output error of a line whose far end is gone.
        EXPECT_NE(r.err.find("ovik3ctl: COM1: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("adapter is gone"), r.err.find("adapter may be gone")) << r.err;
    }
}

TEST_F(Scratch, PortNamedInTheSettingsFileIsTheOneOpened) {
    SimProcess sim({"--no-pacing", "--device", "2"});
    Write(userFile, "COM3 = " + sim.Path() + "\n");
    Result r = Ctl({"--port", "3", "id", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZEB-OVIK3-SIM-2\n");
}

TEST_F(Scratch, OpenFailuresSayWhy) {
    const std::string locked = root + "/locked";
    Write(locked, "");
    chmod(locked.c_str(), 0);
    struct {
        std::string device, why;
    } cases[] = {
        {root + "/absent", root + "/absent: no such device"},
        {root + "/plain", root + "/plain: not a serial device"},
    };
    Write(root + "/plain", "");
    for (const auto &c : cases) {
        Result r = Ctl({"--port", "2", "--device", c.device, "--trace", "-", "id", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ovik3ctl: COM2: " + c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("COM2 open failed " + c.why), std::string::npos) << "in the log";
    }
    if (geteuid() != 0) { // root opens anything
        Result r = Ctl({"--port", "2", "--device", locked, "id", "1"});
        EXPECT_NE(r.err.find("permission denied (add the user to the group dialout"),
                  std::string::npos)
            << r.err;
    }
    // Held by another program.
    SimProcess sim({"--no-pacing", "--device", "2"});
    pid_t holder = fork();
    if (holder == 0) {
        execl(OVIK3_CTL_PATH, "ovik3ctl", "--device", sim.Path().c_str(), "watch", "2",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    Result r;
    for (int tries = 0; tries < 50; ++tries) { // until the watcher holds the port
        usleep(100 * 1000);
        r = Ctl({"--device", sim.Path(), "id", "2"});
        if (r.status != 0)
            break;
    }
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_NE(r.err.find(": held by another program"), std::string::npos) << r.err;
}

// A log's lines without their time stamps, which are checked on the way.
std::vector<std::string> LogLines(const std::string &text) {
    std::istringstream lines(text);
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        // 2026-12-15T21:09:54.123+01:00: local time with its offset from UTC
        EXPECT_GT(line.size(), 30u);
        EXPECT_EQ(line[10], 'T') << line;
        EXPECT_EQ(line[19], '.') << line;
        EXPECT_TRUE(line[23] == '+' || line[23] == '-') << line;
        EXPECT_EQ(line[26], ':') << line;
        seen.push_back(line.substr(30));
    }
    return seen;
}

TEST_F(Scratch, TrafficLogShowsAScanFrameByFrame) {
    SimProcess sim({"--no-pacing", "--device", "2", "--device", "5"});
    const std::string log = root + "/line.log";
    Result r = Ctl({"--device", sim.Path(), "--trace", log, "scan"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> seen = LogLines(Read(log));
    ASSERT_EQ(seen.size(), 19u);
    EXPECT_EQ(seen[0].rfind("log open ovik3ctl " OVIK3_VERSION " pid ", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1], "COM1 open " + sim.Path() + " (variable OVIK3_COM1)");
    EXPECT_EQ(seen[2], "COM1 tx #1IDR<CR>");
    EXPECT_EQ(seen[3], "COM1 timeout nothing within 1.000 s");
    EXPECT_EQ(seen[4], "COM1 tx #2IDR<CR>");
    EXPECT_EQ(seen[5], "COM1 rx <ACK>#2ZEB-OVIK3-SIM-2<CR>");
    EXPECT_EQ(seen[11], "COM1 rx <ACK>#5ZEB-OVIK3-SIM-5<CR>");
    EXPECT_EQ(seen[18], "COM1 close ");

    // The same in the settings file, for every program; a file that cannot
    // be written is said once and the command goes on.
    Write(userFile, "trace = " + root + "/no/such/dir/line.log\n");
    r = Ctl({"--device", sim.Path(), "id", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ZEB-OVIK3-SIM-2\n");
    EXPECT_EQ(r.err, "ovik3: traffic log " + root +
                         "/no/such/dir/line.log: No such file or directory; going on without it\n");
    Write(userFile, "trace = " + log + "\n");
    std::remove(log.c_str());
    r = Ctl({"--device", sim.Path(), "id", "5"});
    EXPECT_NE(Read(log).find("COM1 rx <ACK>#5ZEB-OVIK3-SIM-5<CR>"), std::string::npos);
}

TEST_F(Scratch, TrafficLogReadsBackAsTheBytesOnTheLine) {
    // A device text with '<' and what looks like a control byte's name.
    SimProcess sim({"--no-pacing", "--device", "8:X<CR>#8<ACK>"});
    const std::string log = root + "/line.log";
    Result r = Ctl({"--device", sim.Path(), "--trace", log, "id", "8"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rx;
    for (const std::string &line : LogLines(Read(log)))
        if (line.rfind("COM1 rx ", 0) == 0)
            rx = line.substr(8);
    std::string bytes;
    ASSERT_TRUE(FromLineNotation(rx, &bytes)) << rx;
    EXPECT_EQ(bytes, "\x06#8X<CR>#8<ACK>\r") << rx;
    // Every byte there is, through the notation and back.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    ASSERT_TRUE(FromLineNotation(LineNotation(all), &bytes));
    EXPECT_EQ(bytes, all);
}

TEST_F(Scratch, TrafficLogTakesOnlyARegularFileAndOpensItAnewOnHangUp) {
    SimProcess sim({"--no-pacing", "--device", "5"});
    // A FIFO without a reader: refused at once, the command goes on.
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Result r = Ctl({"--device", sim.Path(), "--trace", fifo, "id", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ovik3: traffic log " + fifo + ": not a regular file; going on without it\n");
    // Renamed by a rotation, then SIGHUP: the next lines go to a new file.
    const std::string log = root + "/line.log";
    const pid_t watcher = fork();
    if (watcher == 0) {
        execl(OVIK3_CTL_PATH, "ovik3ctl", "--device", sim.Path().c_str(), "--trace", log.c_str(),
              "watch", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    auto holds = [](const std::string &file, const std::string &what) {
        for (int tries = 0; tries < 50; ++tries) {
            if (Read(file).find(what) != std::string::npos)
                return true;
            usleep(100 * 1000);
        }
        return false;
    };
    EXPECT_TRUE(holds(log, "COM1 rx <ACK>#5S2R"));
    ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
    kill(watcher, SIGHUP);
    EXPECT_TRUE(holds(log, "COM1 rx <ACK>#5S2R")) << "a new file after the rotation";
    EXPECT_NE(Read(log).find(" log open ovik3ctl "), std::string::npos) << "with its header";
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

} // namespace
