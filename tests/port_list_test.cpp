// The serial devices this machine has, read from a small tree of sysfs and
// /dev made here, as the listing and ovik3ctl's ports show them.
#include "platform/serial/port_list.h"
#include "tests/support/settings_fixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace settings_fixture;

// A machine with a UART at ttyS0, an empty ttyS1, an FTDI adapter at
// ttyUSB0 and an Arduino at ttyACM0.
class DeviceTree : public SettingsFiles {
  protected:
    // The base class goes first because root, which each path below starts with, comes from it.
    // Real sysfs leads from a tty's class entry to its device and driver through symlinks, so the
    // tree needs the same links and not just the files.
    void SetUp() override {
        SettingsFiles::SetUp();
        // mkdir -p makes the parents too, so the order of these calls is free. The path reaches
        // the shell unquoted: keep spaces and shell characters out of it.
        auto dir = [this](const std::string &path) {
            std::system(("mkdir -p " + root + path).c_str());
        };
        // The target is stored as written and resolved from the directory that holds the link, so
        // its count of ".." must match the depth of that directory. The directory has to exist
        // already. A failed ASSERT leaves only this lambda; SetUp goes on.
        auto link = [this](const std::string &target, const std::string &at) {
            ASSERT_EQ(symlink(target.c_str(), (root + at).c_str()), 0) << at;
        };
        // The newline is added because sysfs ends its attribute values with one.
        auto file = [this](const std::string &path, const std::string &text) {
            Write(root + path, text + "\n");
        };
        dir("/sys/class/tty");
        dir("/sys/bus/platform/drivers/serial8250");
        dir("/sys/bus/usb-serial/drivers/ftdi_sio");
        dir("/sys/bus/usb/drivers/cdc_acm");
        dir("/sys/devices/platform/serial8250/tty/ttyS0");
        dir("/sys/devices/platform/serial8250/tty/ttyS1");
        // Type 4 is a detected UART, type 0 a node with none behind it. ttyS1 gets no device link
        // either, and the listing is expected to leave it out.
        file("/sys/devices/platform/serial8250/tty/ttyS0/type", "4");
        file("/sys/devices/platform/serial8250/tty/ttyS1/type", "0");
        link("../../../bus/platform/drivers/serial8250", "/sys/devices/platform/serial8250/driver");
        link("../../devices/platform/serial8250/tty/ttyS0", "/sys/class/tty/ttyS0");
        link("../../devices/platform/serial8250/tty/ttyS1", "/sys/class/tty/ttyS1");
        // Two levels up from tty/ttyS0 is serial8250, the directory with the driver link, so
        // ttyS0/device/driver ends at bus/platform/drivers/serial8250.
        link("../..", "/sys/devices/platform/serial8250/tty/ttyS0/device");
        const std::string usb = "/sys/devices/pci0000:00/usb1/1-2";
        dir(usb + "/1-2:1.0/ttyUSB0/tty/ttyUSB0");
        // The ids and names belong to the USB device directory 1-2, not to the tty. From the
        // target of the device link, 1-2:1.0/ttyUSB0, they are two levels up.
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
        // An ACM tty hangs directly under its interface, with no port directory between as for
        // ttyUSB0. So the driver link needs five ".." and not six, and the ids are one level above
        // the device link's target.
        link("../../../../../bus/usb/drivers/cdc_acm", acm + "/1-3:1.0/driver");
        link("../..", acm + "/1-3:1.0/tty/ttyACM0/device");
        link("../../devices/pci0000:00/usb1/1-3/1-3:1.0/tty/ttyACM0", "/sys/class/tty/ttyACM0");
        dir("/sys/class/tty/tty0"); // a console: never listed
        dir("/dev/serial/by-id");
        // Ordinary files stand in for the device nodes, which is enough for a listing that does
        // not open them.
        for (const char *name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"})
            file(std::string("/dev/") + name, "");
        // Only ttyUSB0 gets a stable name; the tests expect an empty one for ttyACM0.
        link("../../ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }
};

// The paths returned are those of the machine, without root in front. The checks go by index, so
// the order ttyS0, ttyUSB0, ttyACM0 is part of what is tested, and it is not alphabetical.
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

TEST_F(DeviceTree, CtlListsAndSetsPorts) {
    // The commands run below find the tree through this variable; no argument names it.
    setenv("OVIK3_DEVICE_ROOT", root.c_str(), 1);
    Write(systemFile, "COM2 = /dev/ttyUSB0\n");
    Result r = Ctl({"ports", "set", "3", "/dev/ttyUSB0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("note: /dev/ttyUSB0 changes with every re-plug; its stable name is\n"
                         "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
              std::string::npos)
        << r.out;
    // The path is stored as it was given, the stable name being advice only, and COM2 from the
    // system file is not copied into the user's file.
    EXPECT_EQ(Read(userFile), "COM3 = /dev/ttyUSB0\n");

    r = Ctl({"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  /dev/ttyUSB0   ftdi_sio 0403:6001 FTDI FT232R USB UART A50285BI\n"
                         "                 /dev/serial/by-id/usb-FTDI"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("COM2  /dev/ttyUSB0"), std::string::npos);
    // The origin is file and line. Each of the two files holds a single setting, hence ":1" for
    // both.
    EXPECT_NE(r.out.find("system file " + systemFile + ":1"), std::string::npos);
    EXPECT_NE(r.out.find("COM3  /dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(r.out.find("user file " + userFile + ":1"), std::string::npos);
    // Neither file sets COM4, so this is its default, and the tree has no ttyS3.
    EXPECT_NE(r.out.find("COM4  /dev/ttyS3"), std::string::npos);
    // A port whose device is not there, or is a serial node with no UART
    // behind it, says so; one that is there does not.
    auto line = [&r](const std::string &start) {
        // Gives the text from start to the end of its line, or an empty string when start is not
        // found.
        const size_t at = r.out.find(start);
        return at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_NE(line("COM4  ").find("(not present)"), std::string::npos) << line("COM4  ");
    // This would also pass on an empty line; the search for COM2 further up is what shows that the
    // line exists.
    EXPECT_EQ(line("COM2  ").find("(not present)"), std::string::npos) << line("COM2  ");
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
    EXPECT_NE(r.out.find("\"console\": false, \"present\": true}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"console\": false, \"present\": false}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"errors\": []"), std::string::npos);

    // A bad line is reported by its place, and no port opens while it is there.
    Write(userFile, "COM3 = /dev/ttyUSB0\nbaud = 9600\n");
    r = Ctl({"ports"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(userFile + ":2: unknown key 'baud'"), std::string::npos) << r.err;
    // A working simulator named by --device rules out the device as the reason: the open fails
    // because of the settings file.
    SimProcess sim({"--no-pacing", "--device", "2"});
    r = Ctl({"--device", sim.Path(), "id", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error -100002"), std::string::npos);
    // In German, the settings file's fault too; in English when asked.
    EXPECT_NE(
        r.err.find("COM1: Fehler in der Einstellungsdatei: " + userFile +
                   ":2: unbekannter Schl\u00fcssel \u00bbbaud\u00ab (COM1 bis COM8, trace, "
                   "results, station, broker, broker_user, "
                   "broker_password_file, broker_cafile, witness_key, dut, plans oder plan_edit)"),
        std::string::npos)
        << r.err;
    r = Ctl({"--lang", "en", "--device", sim.Path(), "id", "2"});
    EXPECT_NE(r.err.find("COM1: settings file: " + userFile + ":2: unknown key 'baud'"),
              std::string::npos)
        << r.err;
    // The environment belongs to the whole process, so a later test would otherwise still look
    // into this tree.
    unsetenv("OVIK3_DEVICE_ROOT");
}

TEST_F(DeviceTree, TheMachinesConsoleIsNeverOpened) {
    // This tree's console is its ttyS0, which leads to a simulator here.
    const std::string trace = root + "/sim.log";
    // The trace is the evidence: it has to stay empty for as long as ttyS0 leads here.
    SimProcess sim({"--no-pacing", "--trace", trace, "--device", "5"});
    std::system(("mkdir -p " + root + "/sys/class/tty/console").c_str());
    Write(root + "/sys/class/tty/console/active", "tty0 ttyS0\n");
    // SetUp left an ordinary file at this place, and symlink fails on an existing name.
    unlink((root + "/dev/ttyS0").c_str());
    ASSERT_EQ(symlink(sim.Path().c_str(), (root + "/dev/ttyS0").c_str()), 0);
    ASSERT_EQ(symlink(sim.Path().c_str(), (root + "/dev/console").c_str()), 0);
    setenv("OVIK3_DEVICE_ROOT", root.c_str(), 1);
    // Two ways to the same console: the name listed in the active file, and /dev/console itself.
    for (const std::string &device : {root + "/dev/ttyS0", root + "/dev/console"}) {
        Result r = Ctl({"--lang", "en", "--port", "2", "--device", device, "id", "5"});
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
    // Being the console does not make a port's device count as absent: both marks are true.
    EXPECT_NE(r.out.find(":1\", \"console\": true, \"present\": true}"), std::string::npos)
        << r.out;
    // Another device is not taken for the console.
    SimProcess another({"--no-pacing", "--device", "5"});
    Result other = Ctl({"--port", "2", "--device", another.Path(), "id", "5"});
    EXPECT_EQ(other.status, 0) << other.err;
    // A link turned between that device and the console while it is opened:
    // what was opened is checked, so nothing ever reaches the console.
    const std::string flipping = root + "/flipping", aside = root + "/flipping.new";
    // Once the thread runs, nothing before the join may return early, an ASSERT included:
    // destroying a thread that was not joined ends the program.
    std::atomic<bool> done{false};
    std::thread turn([&] {
        for (bool console = false; !done; console = !console) {
            // The new link is made aside and renamed over the old one, so after the first turn the
            // name exists at every moment. The unlink clears what a failed rename may have left,
            // on which symlink would fail.
            unlink(aside.c_str());
            if (symlink(console ? (root + "/dev/ttyS0").c_str() : another.Path().c_str(),
                        aside.c_str()) == 0)
                rename(aside.c_str(), flipping.c_str());
        }
    });
    int consoleRefused = 0;
    // Adds 1 for each run refused as the console. The other runs are not judged, since where the
    // link leads at the moment of opening is chance.
    for (int run = 0; run < 150; ++run)
        consoleRefused += Ctl({"--lang", "en", "--port", "2", "--device", flipping, "id", "5"})
                              .err.find("is this machine's console") != std::string::npos;
    done = true;
    turn.join();
    // Without one refusal the empty trace would prove nothing, as the link might have led to the
    // other simulator throughout.
    EXPECT_GT(consoleRefused, 0) << "the link never led to the console";
    EXPECT_EQ(Read(trace), "") << "a frame reached the console";
    unsetenv("OVIK3_DEVICE_ROOT");
}

TEST_F(DeviceTree, NamesFromTheSystemAreShownAsTheyAre) {
    const std::string usb = root + "/sys/devices/pci0000:00/usb1/1-2";
    // Replaces the FTDI names from SetUp with UTF-8 text, and with a product name holding an
    // escape character that would switch a terminal to red if printed raw.
    Write(usb + "/manufacturer", "M\xC3\xBCller Me\xC3\x9Ftechnik\n");
    Write(usb + "/product", "Wandler\x1B[31m\n");
    const std::string byId = "/dev/serial/by-id/usb-M\xC3\xBCller_Wandler-if00-port0";
    ASSERT_EQ(symlink("../../ttyUSB0", (root + byId).c_str()), 0);
    // Leaves the new link as the only stable name for ttyUSB0, so the result does not depend on
    // which of two is found first.
    unlink((root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").c_str());
    setenv("OVIK3_DEVICE_ROOT", root.c_str(), 1);
    Result r = Ctl({"ports"});
    // Letters outside ASCII pass unchanged; only the control byte is written out, as <0x1B>, and
    // the "[31m" after it is then plain text.
    EXPECT_NE(r.out.find("ftdi_sio 0403:6001 M\xC3\xBCller Me\xC3\x9Ftechnik Wandler<0x1B>[31m"),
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

} // namespace
