// The settings files: what they say, how they are read and written, and the
// port they name.
#include "platform/settings/port_url.h"
#include "platform/settings/settings.h"
#include "tests/support/settings_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace settings_fixture;
using SettingsFile = SettingsFiles;
using PortsSet = SettingsFiles;

// The system file is read first, the user's file goes over it key by key, and an OVIK3_COMn
// variable over both. COM2 is only in the system file and keeps that value, COM3 comes from the
// user's file, COM4 stands in both files and still yields to the variable. The mixed spellings,
// com3 without blanks and COM2 with them, are taken alike.
TEST_F(SettingsFile, UserFileOverSystemFileAndTheVariableOverBoth) {
    Write(systemFile, "# the stand's ports\nCOM2 = /dev/ttyUSB0\ncom3=/dev/ttyUSB1  # spare\n"
                      "COM4 = /dev/ttyUSB4\n");
    Write(userFile, "COM3 = /dev/serial/by-id/usb-FTDI-A50285BI-if00-port0\n\n"
                    "COM4 = /dev/ttyACM0\ntrace = /tmp/line.log\n");
    // TearDown sets the variables of ports 1 to 8 back to what SetUp saved, so this one needs no
    // clean-up here.
    setenv("OVIK3_COM4", "/dev/pts/9", 1);
    const Settings s = LoadSettings();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(PortDevice(s, 1).origin, kFromVariable);
    // Port 5 is in neither file and SetUp has unset its variable, so the default shows: port n
    // falls to /dev/ttyS(n-1), here /dev/ttyS4.
    EXPECT_EQ(PortDevice(s, 5).value, "/dev/ttyS4");
    EXPECT_EQ(PortDevice(s, 5).origin, kFromDefault);
    EXPECT_EQ(PortDevice(s, 2).value, "/dev/ttyUSB0");
    // The place is the file and the line counted from 1, comment lines included: COM2 stands below
    // one comment, hence 2.
    EXPECT_EQ(PortDevice(s, 2).where, systemFile + ":2");
    EXPECT_EQ(PortDevice(s, 3).value, "/dev/serial/by-id/usb-FTDI-A50285BI-if00-port0");
    EXPECT_EQ(PortDevice(s, 3).origin, kFromUserFile);
    EXPECT_EQ(PortDevice(s, 4).value, "/dev/pts/9");
    EXPECT_EQ(PortDevice(s, 4).origin, kFromVariable);
    EXPECT_EQ(s.trace.value, "/tmp/line.log");
}

// The results journal's folder: the files as the other keys, the variable
// over both; it is a folder, so never "-", and never a relative path.
TEST_F(SettingsFile, TheResultsFolderAsTheOtherKeys) {
    Write(systemFile, "results = /srv/ovik3/results\n");
    EXPECT_EQ(LoadSettings().results.value, "/srv/ovik3/results");
    // The capital letter is deliberate: keys match whatever their case.
    Write(userFile, "Results = /home/pruefer/results\n");
    EXPECT_EQ(LoadSettings().results.where, userFile + ":1");
    setenv("OVIK3_RESULTS", "/mnt/qs/ovik3", 1);
    EXPECT_EQ(LoadSettings().results.value, "/mnt/qs/ovik3");
    // A bad variable is reported as a bad line is, with the variable's name where the file and
    // line would stand.
    setenv("OVIK3_RESULTS", "results", 1);
    EXPECT_EQ(LoadSettings().errors, std::vector<std::string>{"OVIK3_RESULTS: OVIK3_RESULTS needs "
                                                              "an absolute path, not 'results'"});
    // The variable has to go before the next step, as its own error would join the one expected
    // there. TearDown does not reset it either; it knows only the port variables and the two that
    // lead to the files.
    unsetenv("OVIK3_RESULTS");
    Write(userFile, "results = -\n");
    EXPECT_EQ(LoadSettings().errors,
              std::vector<std::string>{userFile + ":1: results needs a folder, not '-'"});
}

// Whether a test names its unit: off without the key; the user's file over
// the system's; any other word is refused with its place.
TEST_F(SettingsFile, TheUnitUnderTestIsOffOptionalOrRequired) {
    EXPECT_EQ(DutRuleOf(LoadSettings()), DutRule::kOff);
    const struct {
        const char *line;
        DutRule rule;
    } taken[] = {{"dut = off", DutRule::kOff},
                 {"dut = optional", DutRule::kOptional},
                 {"DUT=required  # every unit scanned", DutRule::kRequired}};
    for (const auto &c : taken) {
        Write(userFile, std::string(c.line) + "\n");
        const Settings s = LoadSettings();
        EXPECT_TRUE(s.errors.empty()) << c.line;
        EXPECT_EQ(DutRuleOf(s), c.rule) << c.line;
    }
    Write(systemFile, "dut = required\n");
    Write(userFile, "dut = optional\n");
    EXPECT_EQ(DutRuleOf(LoadSettings()), DutRule::kOptional);
    for (const char *value : {"Required", "yes", "1", ""}) {
        Write(userFile, std::string("dut = ") + value + "\n");
        const Settings s = LoadSettings();
        EXPECT_EQ(s.errors,
                  std::vector<std::string>{userFile + ":1: dut is none of off, optional, required"})
            << value;
        EXPECT_EQ(s.errorsGerman,
                  std::vector<std::string>{userFile + ":1: dut ist keiner der Werte off, optional, "
                                                      "required"})
            << value;
    }
    // A program that does not read it (the forwarder) is only warned.
    SetSettingsKeysRead(kReadsBroker | kReadsResults | kReadsStation);
    EXPECT_TRUE(LoadSettings().errors.empty());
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
        userFile + ":2: unknown key 'COM9' (COM1 to COM8, trace, results, station, broker, "
                   "broker_user, broker_password_file, broker_cafile, witness_key, dut, plans or "
                   "plan_edit)",
        userFile + ":3: unknown key 'speed' (COM1 to COM8, trace, results, station, broker, "
                   "broker_user, broker_password_file, broker_cafile, witness_key, dut, plans or "
                   "plan_edit)",
        userFile + ":4: COM3 needs an absolute path, not 'ttyUSB1'",
        userFile + ":5: COM4 needs an absolute path, not ''",
        userFile + ":7: com5 given again (first on line 6)",
    };
    EXPECT_EQ(s.errors, expected);
}

// The test plans' folder and whether a setter may edit a plan's values:
// read as the other keys, and a fault in them only a warning to a program
// that does not read them.
TEST_F(SettingsFile, TheTestPlansKeys) {
    Write(userFile, "plans = /srv/ovik3/plans\nplan_edit = allowed\n");
    Settings s = LoadSettings();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.plans.value, "/srv/ovik3/plans");
    EXPECT_EQ(s.planEdit.value, "allowed");
    Write(userFile, "plans = plans\nplan_edit = yes\n");
    const std::vector<std::string> expected = {
        userFile + ":1: plans needs an absolute path, not 'plans'",
        userFile + ":2: plan_edit is allowed or locked, not 'yes'"};
    EXPECT_EQ(LoadSettings().errors, expected);
    SetSettingsKeysRead(kReadsPorts | kReadsTrace | kReadsResults | kReadsStation);
    s = LoadSettings();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.warnings, expected);
    SetSettingsKeysRead(kReadsEveryKey);
}

// A fault in a key the program does not read is a warning to it, said in
// German too; one in a key it reads, or in no key at all, stops it as before.
TEST_F(SettingsFile, AFaultInAKeyTheProgramDoesNotReadIsAWarning) {
    Write(userFile, "broker = http://x\n"
                    "COM2 = /dev/ttyUSB1\n"
                    "broker_user = a\n"
                    "broker_user = b\n");
    const std::vector<std::string> german = {
        userFile + ":1: broker: \u00bbhttp://x\u00ab ist keine Broker-Adresse: "
                   "mqtt://RECHNER[:PORT] oder mqtts://RECHNER[:PORT] (PORT 1 bis 65535)",
        userFile + ":4: broker_user doppelt (zuerst in Zeile 3)"};
    SetSettingsKeysRead(kReadsPorts | kReadsTrace | kReadsResults | kReadsStation); // the panel's
    Settings s = LoadSettings();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(PortDevice(s, 2).value, "/dev/ttyUSB1");
    EXPECT_EQ(s.warningsGerman, german);
    EXPECT_EQ(s.warnings.size(), 2u);
    SetSettingsKeysRead(kReadsEveryKey); // ovik3ctl plant's
    s = LoadSettings();
    EXPECT_EQ(s.errorsGerman, german);
    EXPECT_TRUE(s.warnings.empty());
    // The forwarder's: a port's line is a warning, an unknown key a fault.
    Write(userFile, "COM2 = ttyUSB1\nbrokr = mqtt://x\n");
    setenv("OVIK3_COM3", "/dev/tty\nforged", 1);
    SetSettingsKeysRead(kReadsBroker | kReadsResults | kReadsStation);
    s = LoadSettings();
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{userFile + ":1: COM2 needs an absolute path, not 'ttyUSB1'",
                                        "OVIK3_COM3: holds a control character"}));
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].find(userFile + ":2: unknown key 'brokr'"), 0u);
    SetSettingsKeysRead(kReadsEveryKey);
}

TEST_F(SettingsFile, SettingAPortKeepsTheRestOfTheFile) {
    Write(userFile, "# my stand\nCOM1 = /dev/ttyUSB0 # left\nCOM2 = /dev/ttyUSB1\n");
    std::string error;
    ASSERT_TRUE(WritePortSetting(2, "/dev/ttyACM0", &error)) << error;
    ASSERT_TRUE(WritePortSetting(5, "/dev/ttyUSB7", &error)) << error;
    // COM2 had a line and is replaced where it stood; COM5 had none and is added at the end. The
    // comment behind COM1 survives because lines of other ports are not rewritten.
    EXPECT_EQ(Read(userFile),
              "# my stand\nCOM1 = /dev/ttyUSB0 # left\nCOM2 = /dev/ttyACM0\nCOM5 = /dev/ttyUSB7\n");
    // A file written with CR LF (by Notepad) keeps them, on the new line too.
    Write(userFile, "\xEF\xBB\xBF# Pr\xC3\xBC"
                    "fstand\r\nCOM1 = /dev/ttyUSB0\r\n");
    ASSERT_TRUE(WritePortSetting(2, "/dev/ttyACM0", &error)) << error;
    // The byte-order mark is gone after the write, while the umlaut stays in UTF-8. The literal is
    // split after \xBC because a hex escape takes in every hex digit that follows, and the f of
    // the next word is one.
    EXPECT_EQ(Read(userFile), "# Pr\xC3\xBC"
                              "fstand\r\nCOM1 = /dev/ttyUSB0\r\nCOM2 = /dev/ttyACM0\r\n");
    // A user without a settings directory yet gets one.
    setenv("XDG_CONFIG_HOME", (root + "/fresh/config").c_str(), 1);
    // SetUp made only root/config, so here three levels are missing: fresh, config and ovik3. The
    // writer has to create them all.
    ASSERT_TRUE(WritePortSetting(1, "/dev/ttyUSB3", &error)) << error;
    EXPECT_EQ(Read(root + "/fresh/config/ovik3/ovik3.conf"), "COM1 = /dev/ttyUSB3\n");
}

TEST_F(SettingsFile, AFileThatIsThereButCannotBeReadIsAnError) {
    // A directory in its place.
    ASSERT_EQ(mkdir(userFile.c_str(), 0755), 0);
    // A missing user file is no error, as other tests load without one; something unreadable in
    // its place must not pass for that.
    EXPECT_EQ(LoadSettings().errors,
              std::vector<std::string>{userFile + ": cannot be read: is a directory"});
    std::string error;
    EXPECT_FALSE(WritePortSetting(2, "/dev/ttyUSB1", &error));
    EXPECT_EQ(error, userFile + ": cannot be read: is a directory; left as it is");
    // The directory must go, or its error would be counted beside the one expected from the system
    // file.
    rmdir(userFile.c_str());
    // A file its reader may not read.
    Write(systemFile, "COM2 = /dev/ttyUSB1\n");
    chmod(systemFile.c_str(), 0600);
    // mkdtemp makes the directory with mode 0700, through which another user could not even reach
    // the files. The denial has to come from the file's own 0600.
    chmod(root.c_str(), 0755);
    const std::string expected = systemFile + ": cannot be read: Permission denied";
    // The check runs in a forked child, where a failed EXPECT would not reach this process. It
    // therefore returns a bool, which comes back as the exit status.
    EXPECT_TRUE(AsAnotherUser([&] {
        const Settings s = LoadSettings();
        return s.errors.size() == 1 && s.errors[0] == expected;
    })) << "not taken for a missing file";
}

// What is no settings file is neither read nor written: a FIFO (which would
// hang the reader), a device (one that never ends, one that a write would
// replace), a file far too large, a line far too long. Each is an error with
// its place, and ports set leaves it as it is.
// A port over the network is named by a URL, the same on every system; one
// that is not well formed is refused as any bad value is, with the part that
// is wrong named.
TEST(PortUrl, WellFormedOrRefusedNamingThePart) {
    const struct {
        const char *value;
        const char *part; // in the refusal's brackets, nullptr: taken
    } cases[] = {
        {"rfc2217://stand7:4001", nullptr},
        {"socket://127.0.0.1:3000", nullptr},
        {"rfc2217://[::1]:4001", nullptr},
        {"rfc2217://[fe80::1]:04001", nullptr},
        {"rfc2217://[2001:db8::10.0.0.7]:4001", nullptr},
        {"socket://stand-7.lab.example:4002", nullptr},
        {"rfc2217://localhost.:4001", nullptr}, // an absolute name
        {"rfc2217://stand7", "PORT 1 to 65535"},
        {"rfc2217://stand7:0", "PORT 1 to 65535"},
        {"rfc2217://stand7:65536", "PORT 1 to 65535"},
        {"socket://stand7:40x", "PORT 1 to 65535"},
        {"rfc2217://127.0.0.1:+4001", "PORT 1 to 65535"},
        {"rfc2217://[::1]", "PORT 1 to 65535"},
        {"rfc2217://stand7.:4001.", "PORT 1 to 65535"},
        {"rfc2217://:4001", "HOST a name or an address"},
        {"rfc2217://stand7..lab:4001", "HOST a name or an address"},
        {"rfc2217://-stand7:4001", "HOST a name or an address"},
        {"rfc2217://[:]:4001", "HOST a name or an address"},
        {"rfc2217://[1:2:3:4:5:6:7:8:9]:4001", "HOST a name or an address"},
        {"rfc2217://[::1::2]:4001", "HOST a name or an address"},
        {"rfc2217://stand 7:4001", "a blank in it"},
        {"rfc2217://127.0.0.1: 4001", "a blank in it"},
        {"rfc2217://127.0.0.1:4001 ", "a blank in it"},
        {"rfc2217://stand7:4001/", "a path after PORT"},
        {"rfc2217://stand7:4001/path", "a path after PORT"},
        {"rfc2217://stand7:4001?x=1", "a query after PORT"},
        {"rfc2217://stand7:4001#frag", "a fragment after PORT"},
        {"rfc2217://me@stand7:4001", "a user before HOST"},
        {"rfc2217://127.0.0.1:4001:4002", "one PORT"},
        {"rfc2217://::1:4001", "an IPv6 address in brackets: [ADDRESS]:PORT"},
        {"rfc2217://fe80::1:4001", "an IPv6 address in brackets: [ADDRESS]:PORT"},
        {"rfc2217://[::1:4001", "an IPv6 address in brackets: [ADDRESS]:PORT"},
        {"rfc2217://[::1%lo]:4001", "an IPv6 address without a zone"},
        {"rfc2217:/127.0.0.1:4001", "two slashes after rfc2217:"},
        {"socket:127.0.0.1:4001", "two slashes after socket:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_TRUE(LooksLikePortUrl(c.value)) << "a URL, not a device path";
        PortUrl url;
        std::string why, whyGerman;
        EXPECT_EQ(ParsePortUrl(c.value, &url, &why, &whyGerman), c.part == nullptr) << why;
        EXPECT_EQ(PortValueProblem(1, c.value).empty(), c.part == nullptr);
        if (c.part) {
            EXPECT_NE(why.find(std::string("://HOST:PORT (") + c.part + ")"), std::string::npos)
                << why;
            EXPECT_NE(whyGerman.find("://RECHNER:PORT ("), std::string::npos) << whyGerman;
        }
    }
    // The German words name the same part.
    PortUrl url;
    std::string why, whyGerman;
    EXPECT_FALSE(ParsePortUrl("rfc2217://me@stand7:4001", &url, &why, &whyGerman));
    EXPECT_EQ(whyGerman, "\u00bbrfc2217://me@stand7:4001\u00ab ist nicht rfc2217://RECHNER:PORT "
                         "(ein Benutzer vor RECHNER)");
    EXPECT_TRUE(ParsePortUrl("rfc2217://stand7.lab.:4001", &url, &why));
    EXPECT_EQ(url.host, "stand7.lab.");
    EXPECT_EQ(url.port, 4001);
    EXPECT_FALSE(LooksLikePortUrl("/dev/ttyUSB0"));
    EXPECT_FALSE(LooksLikePortUrl("/dev/serial/by-id/rfc2217://x"));
}

TEST_F(SettingsFile, OnlyARegularFileOfASettingsFilesSizeIsTaken) {
    unlink(systemFile.c_str());
    const std::string fifo = root + "/fifo", zero = root + "/zero", null = root + "/null";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // These nodes have the numbers of /dev/zero and /dev/null but lie in the scratch directory, so
    // a writer that replaced its target would not damage the system's own. Making them takes root;
    // without it nodes is false and their cases are skipped.
    const bool nodes = geteuid() == 0 && mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0 &&
                       mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const struct {
        std::string target;   // the user's file is a link to it; "" the file itself
        std::string contents; // of the file itself
        std::string why;
    } cases[] = {
        {fifo, "", userFile + ": cannot be read: not a regular file"},
        {zero, "", userFile + ": cannot be read: not a regular file"},
        {null, "", userFile + ": cannot be read: not a regular file"},
        {"", std::string(2 << 20, '#'), userFile + ": cannot be read: larger than 1024 KiB"},
        {"", "COM1 = /dev/ttyUSB0\n# " + std::string(5000, 'x') + "\n",
         userFile + ":2: longer than 4096 bytes"},
    };
    for (const auto &c : cases) {
        if (!nodes && (c.target == zero || c.target == null))
            continue; // device nodes of the test's own need root
        // The old entry must go first. symlink fails on an existing name, and Write would follow a
        // link left by the case before, where opening a FIFO for writing blocks until somebody
        // reads it.
        unlink(userFile.c_str());
        if (c.target.empty())
            Write(userFile, c.contents);
        else
            ASSERT_EQ(symlink(c.target.c_str(), userFile.c_str()), 0);
        const Settings s = LoadSettings();
        // Exactly one error: 2 << 20 bytes is 2 MiB against a limit of 1 MiB, and the refused file
        // must not be reported line by line as well.
        ASSERT_EQ(s.errors.size(), 1u) << c.why;
        EXPECT_EQ(s.errors[0].substr(0, c.why.size()), c.why);
        // A long line is kept as it is; what cannot be read is not written.
        std::string error;
        // This picks the cases whose file cannot be read at all: the links, with empty contents,
        // and the 2 MiB file. The file with the long line has 5023 bytes, falls between the two
        // bounds, and is left out because only that line is at fault.
        if (c.contents.size() < 4096 || c.contents.size() > (1 << 20)) {
            EXPECT_FALSE(WritePortSetting(2, "/dev/ttyUSB1", &error)) << c.why;
        }
        if (!c.target.empty()) {
            struct stat st;
            // stat follows the link, so this looks at the target itself: it must still be a FIFO
            // or device after the attempted write.
            ASSERT_EQ(stat(c.target.c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode)) << c.target << " was replaced by a file";
        }
    }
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
    // The file is still the last case's, UTF-16 BE, so the writer has to decode it before it can
    // add a line. The two loads after it show that COM2 outlived the change.
    ASSERT_TRUE(WritePortSetting(3, "/dev/ttyUSB3", &error)) << error;
    EXPECT_EQ(PortDevice(LoadSettings(), 2).value, "/dev/ttyUSB1");
    EXPECT_EQ(PortDevice(LoadSettings(), 3).value, "/dev/ttyUSB3");

    // Without the mark nothing declares the encoding, and one byte of each pair is NUL. One error
    // that names the likely cause is wanted, not one for each garbled line.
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
    // The '#' follows a 2, not a blank, so it belongs to the name and must come back whole.
    ASSERT_TRUE(WritePortSetting(2, byId, &error)) << error;
    EXPECT_EQ(PortDevice(LoadSettings(), 2).value, byId);
    Write(userFile, "COM2 = " + byId + "   # the second stand\n");
    EXPECT_EQ(PortDevice(LoadSettings(), 2).value, byId);
    const std::string before = Read(userFile);
    // Each value would read back as something else or be refused on reading. The first would
    // become two lines and set trace as well, blanks at the ends would be trimmed, and '/dev/usb
    // #2' would come back as '/dev/usb'.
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
        // rfind with position 0 matches only at the start, so this is a prefix test; the rest of
        // the message is free.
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
    // Mode 0444 denies writing even to the owner, yet the setting must succeed and leave the mode
    // alone. std::to_string prints the mode in decimal, so the rounds write ttyUSB384, ttyUSB292
    // and ttyUSB416, and the last one, from 0640, is what the file holds at the end.
    for (mode_t mode : {0600, 0444, 0640}) {
        chmod(kept.c_str(), mode);
        std::string error;
        ASSERT_TRUE(WritePortSetting(2, "/dev/ttyUSB" + std::to_string(mode), &error)) << error;
        struct stat st;
        // lstat looks at the link itself, stat below at the file behind it. A writer that put a
        // new file in place of the link would fail here and leave the kept file out of date.
        ASSERT_EQ(lstat(userFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    EXPECT_EQ(Read(kept), "# stand 3\nCOM1 = /dev/ttyUSB0\nCOM2 = /dev/ttyUSB416\n");
    if (geteuid() == 0) { // a file of another user's stays theirs
        ASSERT_EQ(chown(kept.c_str(), 65534, 65534), 0);
        std::string error;
        // The writer runs as root here, so a file it created anew would belong to root unless the
        // owner were carried over.
        ASSERT_TRUE(WritePortSetting(3, "/dev/ttyUSB3", &error)) << error;
        struct stat st;
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// Each setter reads the file, changes one line and writes the whole back. If two read the same
// text, the later write would drop the other's line, so they have to take turns. The children find
// the file through XDG_CONFIG_HOME, which SetUp put into the environment they inherit.
TEST_F(SettingsFile, PortsSetAtTheSameTimeKeepEveryLine) {
    const std::string kept = "# my stand\ntrace = /tmp/ovik3-line.log\nCOM5 = /dev/ttyUSB5\n";
    Write(userFile, kept);
    for (int round = 0; round < 8; ++round) {
        std::vector<pid_t> setters;
        // The round is part of the name, such as /dev/ttyR3P8 for port 8 in round 3, so a line
        // left from an earlier round cannot pass for a new one.
        auto device = [round](int port) {
            return "/dev/ttyR" + std::to_string(round) + "P" + std::to_string(port);
        };
        for (int port : {2, 3, 4, 8}) {
            const std::string n = std::to_string(port), path = device(port);
            const pid_t child = fork();
            if (child == 0) {
                execl(OVIK3_CTL_PATH, "ovik3ctl", "ports", "set", n.c_str(), path.c_str(),
                      static_cast<char *>(nullptr));
                // Reached only if execl fails. _exit keeps the child from running on into the test
                // and removing the scratch directory in TearDown.
                _exit(127);
            }
            setters.push_back(child);
        }
        // The setters are waited for only once all four have started, so that they overlap, and
        // the file is read after the last has ended.
        for (pid_t child : setters) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string text = Read(userFile);
        // The original lines must still open the file unchanged, as the four ports are new to it
        // and are added below.
        EXPECT_EQ(text.rfind(kept, 0), 0u) << text;
        for (int port : {2, 3, 4, 8})
            EXPECT_NE(text.find("COM" + std::to_string(port) + " = " + device(port) + "\n"),
                      std::string::npos)
                << text;
    }
    // Nothing is left beside the file: neither a lock nor a half-written copy.
    std::vector<std::string> beside;
    for (const auto &entry : std::filesystem::directory_iterator(root + "/config/ovik3"))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"ovik3.conf"});
}

TEST_F(SettingsFile, TheShippedExampleIsAccepted) {
    std::string text = Read(OVIK3_EXAMPLES "/ovik3.conf");
    // Read gives an empty text for a missing file, and an empty settings file has no errors, so
    // without this the test would pass on nothing.
    ASSERT_FALSE(text.empty());
    Write(systemFile, text);
    EXPECT_TRUE(LoadSettings().errors.empty()) << "as shipped";
    // And with every setting in it taken in, as its reader is told to.
    for (const char *key : {"\n#COM", "\n#trace"})
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.erase(at + 1, 1);
    // The loop has turned lines such as '#COM2 = ...' into settings by erasing the '#' after the
    // line break. The search may resume at the same position because the match there is gone.
    // Other comment lines keep their '#'.
    Write(systemFile, text);
    const Settings s = LoadSettings();
    EXPECT_TRUE(s.errors.empty()) << (s.errors.empty() ? "" : s.errors[0]);
    EXPECT_EQ(PortDevice(s, 2).value, "/dev/ttyUSB1");
    EXPECT_EQ(s.trace.value, "/var/log/ovik3/line.log");
}

TEST_F(PortsSet, SaysWhatItWrote) {
    Result r = Ctl({"ports", "set", "2", root + "/dev/ttyUSB9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("note: " + root + "/dev/ttyUSB9 does not exist now; COM2 opens once it does"),
        std::string::npos)
        << r.out;
    r = Ctl({"ports", "set", "2", "/dev/ttyUSB1\ntrace = /etc/passwd"});
    EXPECT_EQ(r.status, 2) << "a bad command line";
    EXPECT_EQ(r.err, "ovik3ctl: COM2 enth\u00e4lt ein Steuerzeichen\n");
    // The refusal in the language asked for, German by default.
    r = Ctl({"--lang", "en", "ports", "set", "2", "/dev/ttyUSB1\ntrace = /etc/passwd"});
    EXPECT_EQ(r.err, "ovik3ctl: COM2 holds a control character\n");
    r = Ctl({"--lang", "de", "ports", "set", "2", "rfc2217://stand7:4001/"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ovik3ctl: COM2: \u00bbrfc2217://stand7:4001/\u00ab ist nicht "
                     "rfc2217://RECHNER:PORT (ein Pfad nach PORT)\n");
    EXPECT_EQ(Read(userFile), "COM2 = " + root + "/dev/ttyUSB9\n");
}

TEST_F(PortsSet, SystemWritesTheSystemsFileAsRootOnly) {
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

TEST_F(SettingsFile, PortNamedInTheSettingsFileIsTheOneOpened) {
    SimProcess sim({"--no-pacing", "--device", "2"});
    Write(userFile, "COM3 = " + sim.Path() + "\n");
    Result r = Ctl({"--port", "3", "id", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZEB-OVIK3-SIM-2\n");
}

} // namespace
