// The settings file ovik3.conf: the device each port stands for, and the
// traffic log. Read from the system's file (/etc/ovik3/ovik3.conf) and then
// the user's ($XDG_CONFIG_HOME/ovik3/ovik3.conf, else ~/.config/ovik3/), the
// later winning; the variables OVIK3_COMn and OVIK3_RESULTS win over both.
//
//   # a comment runs to the end of the line: '#' first or after a blank
//   COM2 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   trace = /var/log/ovik3/line.log
//   results = /srv/ovik3/results
//   broker = mqtts://mes.plant.example:8883
//   dut = required
//
// On Windows a port's value is COM12 or \\.\COM12 (a device name); the log's a
// full path (C:\...). The text is UTF-8 (a byte-order mark is skipped) or
// UTF-16 with its mark. A file that is there but cannot be read, a line that
// cannot, an unknown key or a key given twice in one file is an error with its
// file (and line); while there is one, no port opens.
#pragma once

#include "platform/settings/system_ports.h"
#include "platform/system/files.h"

#include <string>
#include <vector>

// What is wrong with a setting, in English and in German (UTF-8); empty
// when nothing is.
struct SettingsFault {
    std::string english, german;
    bool empty() const { return english.empty(); }
};

// kFromOption: a program's own option (ovik3ctl --device).
enum SettingOrigin { kFromDefault, kFromSystemFile, kFromUserFile, kFromVariable, kFromOption };

struct Setting {
    std::string value;
    SettingOrigin origin = kFromDefault;
    std::string where; // "FILE:LINE", or the variable's name
};

struct Settings {
    std::string systemFile, userFile;
    Setting ports[kSystemPorts + 1]; // [1] to [8]; value empty: the default
    Setting trace;                   // empty: no log
    Setting results;                 // the results journal's folder; empty: none
    Setting station;                 // the stand's name in the records; empty: the host's
    Setting dut;                     // off, optional or required: a test names its unit; empty: off
    // Where ovik3-forward sends the records: mqtt:// or mqtts://, the user,
    // a file with the password, the CA's certificates (empty: none).
    Setting broker, brokerUser, brokerPasswordFile, brokerCafile;
    // The witness's public key (ovik3ctl results --verify --witness).
    Setting witnessKey;
    Setting plans;                   // the folder of the test plans (NAME.plan); empty: none
    Setting planEdit;                // "allowed": a setter may edit the limits of a plan picked
    std::vector<std::string> errors; // "FILE:LINE: what is wrong"
    std::vector<std::string> errorsGerman; // the same for the operator
    std::vector<std::string> errorPlaces;  // each error's "FILE:LINE" (or "FILE")
    // What is wrong with a key this program does not read (the forwarder's
    // broker to the panel): said as a warning, and it stops nothing.
    std::vector<std::string> warnings, warningsGerman;
};

// The keys a program reads. A fault in any other key is a warning to it; a
// fault that belongs to no key (a file that cannot be read, a line without
// '=', an unknown key) stops every program.
enum SettingsKeys : unsigned {
    kReadsPorts = 1,   // COM1 to COM8, OVIK3_COMn
    kReadsTrace = 2,   // trace
    kReadsResults = 4, // results, OVIK3_RESULTS
    kReadsStation = 8, // station
    kReadsBroker = 16, // broker, broker_user, broker_password_file, broker_cafile, witness_key
    kReadsDut = 32,    // dut
    kReadsPlans = 64,  // plans, plan_edit
    kReadsEveryKey = 127,
};
// The keys this process reads, from now on; every key until it is said.
void SetSettingsKeysRead(unsigned keys);

// The longest name a station may have.
constexpr size_t kStationNameLimit = 64;

// Whether a test names the unit under test (dut = ...): not asked (the
// panel as it was), asked, or needed before a start.
enum class DutRule { kOff, kOptional, kRequired };
DutRule DutRuleOf(const Settings &settings);

// Reads both files and the variables as they are now.
Settings LoadSettings();

// A file of another kind in the form of ovik3.conf (KEY = VALUE lines,
// comments, UTF-8 or UTF-16 with its mark): each line's key (lower case) and
// value, in order, and why a line does not read (line 0: the file as a
// whole). A regular file of at most sizeLimit bytes, its bytes as read.
struct KeyValueLine {
    int line;
    std::string key, value;
};
struct KeyValueFault {
    int line;
    SettingsFault what;
};
FileRead ReadKeyValueFile(const std::string &file, size_t sizeLimit, std::string *bytes,
                          std::vector<KeyValueLine> *lines, std::vector<KeyValueFault> *faults);

// The system's and the user's file. OVIK3_SYSTEM_CONF names another system
// file (for tests and packagers).
std::string SystemSettingsFile();
std::string UserSettingsFile();

// The device port n stands for, with where that came from. Ports above 8
// have no line in the files, only their variable.
Setting PortDevice(const Settings &settings, int port);

// Why COMn = path could not be written and read back as it is, or "": in
// German for the operator, else in English.
std::string PortValueProblem(int port, const std::string &path, bool german = false);

// Sets COMn = path in the user's file (through a symbolic link to its
// target), keeping its other lines and comments, its mode and its owner;
// writers at the same time take turns. false with a reason when the value
// cannot be read back as given, or the file cannot be read or written (it is
// then left as it is).
bool WritePortSetting(int port, const std::string &path, std::string *error);
// The same in the given file (the system's, say).
bool WritePortSettingTo(const std::string &file, int port, const std::string &path,
                        std::string *error);

// Port n stands for the device in this process, as if OVIK3_COMn named it
// (ovik3ctl --device), without a change to the environment.
void SetPortDevice(int port, const std::string &device);

// Sets a variable of this process's environment (OVIK3_COMn ...), on every system.
void SetVariable(const std::string &name, const std::string &value);

// Where a setting came from, in words: "variable OVIK3_COM2", "user file", ...
const char *OriginName(SettingOrigin origin);
