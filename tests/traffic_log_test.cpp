// The traffic log as ovik3ctl writes it: frame by frame, read back as the
// bytes on the line, only into a regular file, anew after a rotation.
#include "platform/text/line_notation.h"
#include "tests/support/settings_fixture.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace settings_fixture;
using TrafficLog = SettingsFiles;

// A log's lines without their time stamps and process ids, which are
// checked on the way (and the process ids collected, if asked).
std::vector<std::string> LogLines(const std::string &text, std::set<std::string> *pids = nullptr) {
    std::istringstream lines(text);
    std::vector<std::string> seen;
    // 2026-12-15T21:09:54.123+01:00 [4711] : local time with its offset from
    // UTC, and the process that wrote the line
    static const std::regex kStamp(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \[(\d+)\] )");
    for (std::string line; std::getline(lines, line);) {
        std::smatch stamp;
        EXPECT_TRUE(std::regex_search(line, stamp, kStamp)) << line;
        if (stamp.empty())
            continue;
        if (pids)
            pids->insert(stamp[1]);
        seen.push_back(stamp.suffix());
    }
    return seen;
}

TEST_F(TrafficLog, ShowsAScanFrameByFrame) {
    SimProcess sim({"--no-pacing", "--device", "2", "--device", "5"});
    const std::string log = root + "/line.log";
    Result r = Ctl({"--device", sim.Path(), "--trace", log, "scan"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> seen = LogLines(Read(log));
    ASSERT_EQ(seen.size(), 19u);
    EXPECT_EQ(seen[0].rfind("log open ovik3ctl " OVIK3_VERSION " pid ", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1], "COM1 open " + sim.Path() + " (option --device)");
    EXPECT_EQ(seen[2], "COM1 tx #1IDR<CR>");
    EXPECT_EQ(seen[3], "COM1 timeout nothing within 1.000 s");
    EXPECT_EQ(seen[4], "COM1 tx #2IDR<CR>");
    EXPECT_EQ(seen[5], "COM1 rx <ACK>#2ZEB-OVIK3-SIM-2<CR>");
    EXPECT_EQ(seen[11], "COM1 rx <ACK>#5ZEB-OVIK3-SIM-5<CR>");
    EXPECT_EQ(seen[18], "COM1 close ");

    // The same in the settings file, for every program; a file that cannot
    // be written is said once and the command goes on.
    Write(userFile, "trace = " + root + "/no/such/dir/line.log\n");
    r = Ctl({"--lang", "en", "--device", sim.Path(), "id", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ZEB-OVIK3-SIM-2\n");
    EXPECT_EQ(r.err, "ovik3: traffic log " + root +
                         "/no/such/dir/line.log: No such file or directory; going on without it\n");
    r = Ctl({"--device", sim.Path(), "id", "2"}); // in the operator's language
    EXPECT_EQ(r.err.find("ovik3: Leitungsprotokoll " + root + "/no/such/dir/line.log: "), 0u)
        << r.err;
    EXPECT_NE(r.err.find("; es geht ohne Protokoll weiter\n"), std::string::npos) << r.err;
    Write(userFile, "trace = " + log + "\n");
    std::remove(log.c_str());
    r = Ctl({"--device", sim.Path(), "id", "5"});
    EXPECT_NE(Read(log).find("COM1 rx <ACK>#5ZEB-OVIK3-SIM-5<CR>"), std::string::npos);
}

TEST_F(TrafficLog, ReadsBackAsTheBytesOnTheLine) {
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
    // Nothing but what the writer writes; the first column that is not.
    const struct {
        const char *text;
        size_t column;
    } refused[] = {{"#1<0x-1>", 3}, {"<0x0x>", 1}, {"ab<0x 1>", 3}, {"<0x1b>", 1},
                   {"a\nb", 2},     {"<FOO>", 1},  {"x<0x1", 2},    {"\xC3\xBC", 1}};
    for (const auto &c : refused) {
        size_t column = 0;
        EXPECT_FALSE(FromLineNotation(c.text, &bytes, &column)) << c.text;
        EXPECT_EQ(column, c.column) << c.text;
    }
}

// Each line says which process wrote it: two programs in one log are told
// apart. Names from the command line or the settings that could forge a line
// are refused or escaped.
TEST_F(TrafficLog, TellsProgramsApartAndTakesNoForgedLines) {
    SimProcess sim({"--no-pacing", "--device", "5"});
    const std::string log = root + "/line.log";
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(Ctl({"--device", sim.Path(), "--trace", log, "id", "5"}).status, 0);
    std::set<std::string> pids;
    LogLines(Read(log), &pids);
    EXPECT_EQ(pids.size(), 2u) << Read(log);

    const std::string forged = root + "/x\n2026-12-16T12:00:00.000+01:00 [1] COM1 rx <ACK>";
    Result r = Ctl({"--device", forged, "--trace", log, "id", "5"});
    EXPECT_EQ(r.status, 2) << "a device with a control character is refused";
    r = Ctl({"--trace", log + "\x1B[2J", "id", "5"});
    EXPECT_EQ(r.status, 2) << "and so is a log's";
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << "nothing raw on the terminal";
    setenv("OVIK3_COM2", forged.c_str(), 1);
    r = Ctl({"--port", "2", "--trace", log, "id", "5"});
    unsetenv("OVIK3_COM2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("OVIK3_COM2: enth\u00e4lt ein Steuerzeichen"), std::string::npos) << r.err;
    for (const std::string &line : LogLines(Read(log)))
        EXPECT_EQ(line.find("COM1 rx <ACK>\n"), std::string::npos);
    EXPECT_EQ(Read(log).find("\n2026-12-16T12:00:00.000+01:00 [1]"), std::string::npos);
}

// A log that could not be written comes back at the rotation's signal (and at
// the next port opened), and the program says so.
TEST_F(TrafficLog, ComesBackAfterItFailed) {
    SimProcess sim({"--no-pacing", "--device", "5"});
    const std::string dir = root + "/later", log = dir + "/line.log", err = root + "/err";
    const pid_t watcher = fork();
    if (watcher == 0) {
        const int said = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(said, 2);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        execl(OVIK3_CTL_PATH, "ovik3ctl", "--lang", "en", "--device", sim.Path().c_str(), "--trace",
              log.c_str(), "watch", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    usleep(1500 * 1000);
    EXPECT_NE(Read(err).find("No such file or directory; going on without it"), std::string::npos)
        << Read(err);
    mkdir(dir.c_str(), 0755);
    kill(watcher, SIGUSR1);
    bool back = false;
    for (int tries = 0; tries < 50 && !back; ++tries) {
        usleep(100 * 1000);
        back = Read(log).find("COM1 rx <ACK>#5S2R") != std::string::npos;
    }
    EXPECT_TRUE(back) << Read(log);
    EXPECT_NE(Read(log).find(" COM1 open " + sim.Path()), std::string::npos)
        << "it says which device the port is";
    EXPECT_NE(Read(err).find("traffic log " + log + ": written again"), std::string::npos)
        << Read(err);
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

// ovik3ctl with a traffic log, on a port that leads nowhere (its "open
// failed" line is written all the same); its standard error into errFile.
int CtlWithLog(const std::string &log, const std::string &errFile, const char *lang = "en") {
    const pid_t child = fork();
    if (child == 0) {
        const int said = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(said, 2);
        execl(OVIK3_CTL_PATH, "ovik3ctl", "--lang", lang, "--device", "/nonexistent/ovik3-tty",
              "--trace", log.c_str(), "id", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stand's shared log: the first operator makes it in a folder of the
// operators' group, and the next one of the group appends to it, whatever
// the umask; a log another may not write says whose it is and what to do.
TEST_F(TrafficLog, InAGroupsFolderIsTheGroups) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as two users needs root";
    const std::string dir = root + "/shared", log = dir + "/line.log", err = dir + "/err";
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
    ASSERT_EQ(chown(dir.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(dir.c_str(), 02775), 0);
    const mode_t mask = umask(022);
    EXPECT_EQ(CtlWithLog(log, root + "/err"), 1);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_TRUE(AsAnotherUser([&] { return CtlWithLog(log, err) == 1; }));
    EXPECT_EQ(Read(err).find("going on without it"), std::string::npos) << Read(err);
    size_t opens = 0;
    for (const std::string &line : LogLines(Read(log)))
        opens += line.find("open failed") != std::string::npos ? 1 : 0;
    EXPECT_EQ(opens, 2u) << "both operators wrote to it";

    // Made by hand by root, for root alone: the next operator is told whose.
    const std::string roots = dir + "/root.log";
    close(open(roots.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(chmod(roots.c_str(), 0644), 0);
    EXPECT_TRUE(AsAnotherUser([&] { return CtlWithLog(roots, err) == 1; }));
    const struct group *folders = getgrgid(65534); // the folder's, by its set-group-id
    ASSERT_NE(folders, nullptr);
    EXPECT_NE(Read(err).find("Permission denied (the file belongs to root, group " +
                             std::string(folders->gr_name) +
                             ", -rw-r--r--; an administrator gives it to the operators' group "
                             "with 'chgrp GROUP " +
                             roots + "' and 'chmod g+w " + roots + "'); going on without it"),
              std::string::npos)
        << Read(err);

    // The group's to write, but the operator is not in the group (not in
    // dialout): what helps is joining it, not chgrp and chmod.
    const struct group *dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const std::string groups = dir + "/dialout.log";
    close(open(groups.c_str(), O_WRONLY | O_CREAT, 0664));
    ASSERT_EQ(chown(groups.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(groups.c_str(), 0664), 0);
    EXPECT_TRUE(AsAnotherUser([&] { return CtlWithLog(groups, err, "de") == 1; }));
    EXPECT_NE(Read(err).find("(die Datei geh\u00f6rt root, Gruppe dialout, -rw-rw-r--; nobody ist "
                             "nicht in der Gruppe dialout: ein Administrator nimmt den Benutzer "
                             "mit \u00bbadduser nobody dialout\u00ab auf, danach neu anmelden); es "
                             "geht ohne Protokoll weiter"),
              std::string::npos)
        << Read(err);
    EXPECT_EQ(Read(err).find("chgrp"), std::string::npos) << Read(err);
}

TEST_F(TrafficLog, TakesOnlyARegularFileAndOpensItAnewOnRotation) {
    SimProcess sim({"--no-pacing", "--device", "5"});
    // A FIFO without a reader: refused at once, the command goes on.
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Result r = Ctl({"--lang", "en", "--device", sim.Path(), "--trace", fifo, "id", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ovik3: traffic log " + fifo + ": not a regular file; going on without it\n");
    // Renamed by a rotation, then SIGUSR1: the next lines go to a new file.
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
    kill(watcher, SIGUSR1);
    EXPECT_TRUE(holds(log, "COM1 rx <ACK>#5S2R")) << "a new file after the rotation";
    EXPECT_NE(Read(log).find(" log open ovik3ctl "), std::string::npos) << "with its header";
    EXPECT_NE(Read(log).find(" COM1 open " + sim.Path() + " (option --device)"), std::string::npos)
        << "and the port's device: " << Read(log);
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

} // namespace
