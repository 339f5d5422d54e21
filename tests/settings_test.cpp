// The settings file, the list of serial devices (on a small tree of sysfs
// and /dev made here), and ovik3ctl's ports and traffic log.
#include "port_list.h"
#include "settings.h"
#include "sim_process.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Read(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string &file, const std::string &text) {
    std::ofstream(file) << text;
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
        Result r = Ctl({"--port", "2", "--device", c.device, "id", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ovik3ctl: COM2: " + c.why), std::string::npos) << r.err;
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

TEST_F(Scratch, TrafficLogShowsAScanFrameByFrame) {
    SimProcess sim({"--no-pacing", "--device", "2", "--device", "5"});
    const std::string log = root + "/line.log";
    Result r = Ctl({"--device", sim.Path(), "--trace", log, "scan"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(Read(log));
    std::vector<std::string> seen; // without the time stamps
    for (std::string line; std::getline(lines, line);) {
        ASSERT_GT(line.size(), 24u);
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[19], '.') << line;
        seen.push_back(line.substr(24));
    }
    ASSERT_EQ(seen.size(), 16u);
    EXPECT_EQ(seen[0], "COM1 tx #1IDR<CR>");
    EXPECT_EQ(seen[1], "COM1 timeout nothing within 1.000 s");
    EXPECT_EQ(seen[2], "COM1 tx #2IDR<CR>");
    EXPECT_EQ(seen[3], "COM1 rx <ACK>#2ZEB-OVIK3-SIM-2<CR>");
    EXPECT_EQ(seen[9], "COM1 rx <ACK>#5ZEB-OVIK3-SIM-5<CR>");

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

} // namespace
