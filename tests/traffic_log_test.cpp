// The traffic log as ovik3ctl writes it: frame by frame, read back as the
// bytes on the line, only into a regular file, anew after a rotation.
#include "line_notation.h"
#include "scratch_fixture.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace scratch;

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

TEST_F(Scratch, TrafficLogTakesOnlyARegularFileAndOpensItAnewOnRotation) {
    SimProcess sim({"--no-pacing", "--device", "5"});
    // A FIFO without a reader: refused at once, the command goes on.
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Result r = Ctl({"--device", sim.Path(), "--trace", fifo, "id", "5"});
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
    EXPECT_NE(Read(log).find(" COM1 open " + sim.Path() + " (variable OVIK3_COM1)"),
              std::string::npos)
        << "and the port's device: " << Read(log);
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

} // namespace
