// ovik3ctl end to end against the simulator.
#include "tests/support/settings_fixture.h"
#include "tests/support/sim_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using settings_fixture::Result;

// Gives each test its own simulator, with devices at addresses 2, 5 and 7, and its own trace file.
// Device 7 has a quotation mark in its id, so it serves both the foreign mark and the JSON
// escaping.
class CtlTool : public ::testing::Test {
  protected:
    void SetUp() override {
        char path[] = "/tmp/ovik3-ctl-trace-XXXXXX";
        close(mkstemp(path));
        trace = path;
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--no-pacing", "--trace", trace, "--device", "2", "--device",
                                     "5:ZEB-OVIK3-0005", "--device", "7:FOREIGN\"7"});
        ASSERT_FALSE(sim->Path().empty());
    }
    void TearDown() override {
        sim.reset();
        unlink(trace.c_str());
    }
    Result Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--device", sim->Path()});
        Result r;
        r.status = RunToEnd(OVIK3_CTL_PATH, args, &r.err, &r.out);
        return r;
    }
    // Reads the whole file anew at each call. The trace grows over a test, so "nothing sent" is
    // shown by comparing it with an earlier copy.
    std::string Trace() {
        std::ifstream in(trace);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::unique_ptr<SimProcess> sim;
    std::string trace;
};

// The cases share one simulator and run in order, building on the state left before. The mode
// written to address 9 is read back at address 2, so a set to 9 is not for one device. Setting
// minwert to 100 raises 0x08 in status2, printed as 8 in JSON. The second start fails because the
// first is still in effect.
TEST_F(CtlTool, EveryCommand) {
    struct {
        std::vector<std::string> args;
        int status;
        const char *out;
    } cases[] = {
        {{"scan"},
         0,
         "1 -\n2 ZEB-OVIK3-SIM-2\n3 -\n4 -\n5 ZEB-OVIK3-0005\n6 -\n7 FOREIGN\"7 (foreign)\n8 -\n"},
        {{"--json", "scan"},
         0,
         "{\"devices\": [{\"address\": 2, \"id\": \"ZEB-OVIK3-SIM-2\", \"ours\": true}, "
         "{\"address\": 5, \"id\": \"ZEB-OVIK3-0005\", \"ours\": true}, "
         "{\"address\": 7, \"id\": \"FOREIGN\\\"7\", \"ours\": false}]}\n"},
        {{"id", "5"}, 0, "ZEB-OVIK3-0005\n"},
        {{"set", "5", "maxwert", "650"}, 0, ""},
        {{"get", "5", "maxwert"}, 0, "650.0\n"},
        {{"set", "9", "mode", "-1"}, 0, ""},
        {{"--json", "get", "2", "mode"}, 0, "{\"address\": 2, \"mode\": -1}\n"},
        {{"set", "5", "minwert", "100"}, 0, ""},
        {{"status", "5"}, 0, "status1 0x00: \nstatus2 0x08: min < 25% vom ME\n"},
        {{"--json", "status", "5"},
         0,
         "{\"address\": 5, \"status1\": 0, \"status2\": 8, \"flags1\": [], \"flags2\": [\"min < "
         "25% vom ME\"]}\n"},
        {{"start", "5"}, 0, ""},
        {{"start", "5"}, 1, ""}, // still running: CAN
    };
    for (const auto &c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST_F(CtlTool, FailuresGoToStandardErrorWithTheirCode) {
    Result r = Run({"id", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ovik3ctl: error -403011: Keine Antwort vom Gerät\n");
    // The later --device must replace the simulator's path that Run puts first: with the simulator
    // still in use, address 1 would give the no-answer code -403011 and not the open failure.
    r = Run({"--port", "3", "--device", "/nonexistent/port", "id", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ovik3ctl: error -100002: ", 0), 0u) << r.err;
}

// Output that does not reach its reader is a failure: a full disk, or a
// reader gone (with SIGPIPE ignored, as services inherit it) ends a watch,
// which then releases the port.
TEST_F(CtlTool, OutputThatIsNotWrittenIsAFailure) {
    const std::string ctl = std::string(OVIK3_CTL_PATH) + " --device " + sim->Path();
    const std::string err = trace + ".err", status = trace + ".status";
    for (const char *command : {"get 5 maxwert", "id 5", "--json status 5", "ports"}) {
        // Every write to /dev/full fails with ENOSPC, whose text is looked for below. exec
        // replaces the shell, so the exit status is ovik3ctl's own.
        const int rc =
            std::system(("exec " + ctl + " " + command + " >/dev/full 2>" + err).c_str());
        EXPECT_EQ(WEXITSTATUS(rc), 1) << command;
        std::ifstream in(err);
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_NE(said.str().find("standard output: No space left on device"), std::string::npos)
            << command << ": " << said.str();
    }
    const auto begin = std::chrono::steady_clock::now();
    // head leaves after one line, so a later write of the watch fails with EPIPE, and as PIPE is
    // ignored the process lives to report it. The pipeline's own status is head's, hence the file
    // for the status of ovik3ctl. The backslash keeps the outer shell from expanding $? too early.
    const int rc = std::system(("timeout 30 sh -c \"trap '' PIPE; (" + ctl + " watch 5 2>" + err +
                                "; echo \\$? >" + status + ") | head -1 >/dev/null\"")
                                   .c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "the watch did not end";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    std::ifstream in(status);
    std::string ended;
    in >> ended;
    EXPECT_EQ(ended, "1");
    EXPECT_EQ(Run({"id", "5"}).status, 0) << "the port is free again";
}

// The device answered a status read late, after that ovik3ctl had given up
// and ended; the next ovik3ctl writes a limit the device refuses. The late ACK
// must not pass for the write's.
TEST_F(CtlTool, LateAnswerOfAnEarlierRunIsNoAcknowledgement) {
    // The answer to S1R is held back long enough for the status command to give up with 1, and is
    // then still due when the next process opens the port.
    ASSERT_EQ(sim->Command("fault 5 slow S1R"), "ok fault 5 slow S1R");
    Result r = Run({"status", "5"});
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(sim->Command("fault 5 nak H1W"), "ok fault 5 nak H1W");
    r = Run({"--json", "set", "5", "maxwert", "450"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\"code\": -402040"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("written"), std::string::npos) << r.out;
}

// A late answer belongs to the run whose command timed out: that run takes
// it off the line before it ends, and the next runs get their own answers.
TEST_F(CtlTool, ALateAnswerIsTakenByTheRunThatCausedIt) {
    char path[] = "/tmp/ovik3-ctl-late-XXXXXX";
    close(mkstemp(path));
    const std::string first = path;
    ASSERT_EQ(sim->Command("fault 5 slow L1R"), "ok fault 5 slow L1R");
    Result r = Run({"--trace", first, "get", "5", "minwert"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ovik3ctl: error -403052: Keine Antwort vom Ger\xC3\xA4t\n");
    ASSERT_EQ(sim->Command("fault 5 none"), "ok fault 5 none");
    r = Run({"set", "9", "minwert", "123.4"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run({"get", "5", "minwert"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "123.4\n");
    // The first run's log: the late answer came before its close.
    std::ifstream in(first);
    std::stringstream log;
    log << in.rdbuf();
    const size_t late = log.str().find("#5L1R300.0<CR>"), closed = log.str().find("close");
    EXPECT_NE(late, std::string::npos) << log.str();
    EXPECT_LT(late, closed) << log.str();
    unlink(path);
}

// A device that answers late hides none behind it: the next address's read
// skips the late answer and takes its own, and the next one's gets none of it.
TEST_F(CtlTool, AScanFindsTheDeviceBehindASlowOne) {
    ASSERT_EQ(sim->Command("add 6"), "ok add 6");
    ASSERT_EQ(sim->Command("fault 5 slow"), "ok fault 5 slow");
    Result r = Run({"scan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 -\n2 ZEB-OVIK3-SIM-2\n3 -\n4 -\n5 -\n6 ZEB-OVIK3-SIM-6\n7 FOREIGN\"7 "
                     "(foreign)\n8 -\n");
    EXPECT_NE(Trace().find("tx (late)"), std::string::npos) << Trace();
}

// What ovik3ctl says it wrote or read is what the frame carried, rounded as the
// panel shows it; a polarity is a whole number or refused.
TEST_F(CtlTool, ValuesPrintedAsTheFrameCarriesThem) {
    // 12.25 is exact in binary, and printf with one decimal would round the tie to even, giving
    // 12.2. The expected 12.3 is the tie rounded up, and the JSON, the frame and the value read
    // back must agree on it.
    Result r = Run({"--json", "set", "5", "maxwert", "12.25"});
    EXPECT_EQ(r.out, "{\"address\": 5, \"maxwert\": 12.3, \"written\": true}\n") << r.err;
    EXPECT_NE(Trace().find("#5H1W12.3<CR>"), std::string::npos);
    r = Run({"get", "5", "maxwert"});
    EXPECT_EQ(r.out, "12.3\n");
    // A decimal comma, as on the panel; an exponent, as scripts print.
    r = Run({"set", "5", "minwert", "12,5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Trace().find("#5L1W12.5<CR>"), std::string::npos);
    // The exponent is applied before rounding to one decimal: 1e-3 is 0.001 and goes out as 0.0,
    // 2.5E+2 as 250.0. A comma and an exponent may be combined, so 1,25e2 is 125.0.
    for (const auto &[typed, frame] :
         {std::pair{"1e-3", "#5L1W0.0<CR>"}, std::pair{"2.5E+2", "#5L1W250.0<CR>"},
          std::pair{"1,25e2", "#5L1W125.0<CR>"}}) {
        r = Run({"set", "5", "minwert", typed});
        EXPECT_EQ(r.status, 0) << typed << ": " << r.err;
        EXPECT_NE(Trace().find(frame), std::string::npos) << typed;
    }
    // Exit status 2 stands for a usage error, 1 for a failed command. Rounding must not rescue a
    // value: -0.4 would otherwise pass as 0.
    for (const char *mode : {"0.5", "-0.4", "2"}) {
        r = Run({"set", "5", "mode", mode});
        EXPECT_EQ(r.status, 2) << mode;
        EXPECT_NE(r.err.find("none of -1, 0, 1"), std::string::npos) << r.err;
    }
    // A value the device would refuse is a usage error, found before the port
    // is touched.
    const std::string before = Trace();
    // 1000 and -0.1 lie just outside the range of 0.0 to 999.9. 1e309 is beyond the largest
    // double, about 1.8e308, and nan and inf are words that strtod accepts, so a successful
    // conversion is not enough.
    const struct {
        const char *value, *says;
    } refused[] = {{"1000", "is not 0.0 to 999.9"},
                   {"-0.1", "is not 0.0 to 999.9"},
                   {"1e309", "is not"},
                   {"nan", "is not"},
                   {"inf", "is not"},
                   {"12,5,0", "is not a number"}};
    for (const auto &c : refused) {
        r = Run({"set", "5", "minwert", c.value});
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_NE(r.err.find(std::string("'") + c.value + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(Trace(), before) << "nothing reached the line";
    EXPECT_EQ(Trace().find("M1W"), std::string::npos);
}

TEST_F(CtlTool, HelpFitsAConsoleOf80Columns) {
    Result r = settings_fixture::Ctl({"--help"});
    EXPECT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_LT(line.size(), 80u) << line;
    EXPECT_GT(count, 10);
}

TEST_F(CtlTool, BadArgumentsSendNothing) {
    // Address 9 is accepted by set in EveryCommand but refused by id, and 10 is refused even for
    // set. Names are matched with their case, so Minwert is unknown. Numbers such as 1.000,5 or
    // 1e2.5 are refused whole and not cut to the part that reads as a number.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"id"},
        {"id", "0"},
        {"id", "9"},
        {"id", "x"},
        {"id", "5", "6"},
        {"get", "5", "Minwert"},
        {"set", "5", "minwert"},
        {"set", "5", "minwert", "abc"},
        {"set", "5", "minwert", "12,5,0"},
        {"set", "5", "minwert", "1.000,5"},
        {"set", "5", "minwert", "nan"},
        {"set", "5", "minwert", "inf"},
        {"set", "5", "minwert", "1e"},
        {"set", "5", "minwert", "1e2.5"},
        {"set", "5", "minwert", "e2"},
        {"set", "10", "minwert", "1"},
        {"--port", "9", "scan"},
        {"--lang", "fr", "scan"},
        {"--bogus", "scan"},
    };
    for (const auto &args : cases) {
        Result r = Run(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        if (args.empty()) { // no command: the whole usage
            EXPECT_NE(r.err.find("usage: ovik3ctl"), std::string::npos);
            continue;
        }
        // One bad argument: one line that names it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("(ovik3ctl --help shows the usage)"), std::string::npos) << r.err;
        EXPECT_TRUE(std::any_of(args.begin(), args.end(), [&r](const std::string &a) {
            return r.err.find(a) != std::string::npos;
        })) << r.err;
    }
    EXPECT_EQ(Trace(), "") << "a bad command line reached the line";
}

} // namespace

namespace {

TEST_F(CtlTool, WatchRunsUntilInterruptedAndSaysBy) {
    const std::regex record(R"(\{"time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d", )"
                            R"("address": 2, "status1": 0, .*\})");
    for (const auto &[signal, status] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
        Result r;
        // --preserve-status makes timeout return the exit status of ovik3ctl; otherwise it would
        // return 124 once its 2.5 seconds are up. The expected numbers are 128 plus the signal: 2
        // for INT gives 130, 15 for TERM gives 143.
        r.status = RunToEnd("/usr/bin/timeout",
                            {"--preserve-status", "-s", signal, "2.5", OVIK3_CTL_PATH, "--device",
                             sim->Path(), "--json", "watch", "2"},
                            &r.err, &r.out);
        EXPECT_EQ(r.status, status) << signal << ": " << r.err;
        std::istringstream lines(r.out);
        int records = 0;
        for (std::string line; std::getline(lines, line); ++records) {
            // regex_match must cover the whole line, so a record cut off by the signal fails here.
            // The pattern leaves the end of the record open, hence the separate check that the
            // line is valid JSON.
            EXPECT_TRUE(std::regex_match(line, record)) << line;
            EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        }
        EXPECT_GE(records, 2) << r.out;
    }
    // The port was released: another program opens it at once.
    EXPECT_EQ(Run({"id", "2"}).status, 0);
}

// With --json, standard output must hold one JSON document whether the command succeeds or fails.
// The cases run in order on one simulator: the first start of device 5 succeeds, the second gets
// status 1.
TEST_F(CtlTool, JsonFromEveryCommandErrorsIncluded) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char *key; // the result holds it
    } cases[] = {
        {{"scan"}, 0, "devices"},
        {{"id", "5"}, 0, "id"},
        {{"get", "5", "maxwert"}, 0, "maxwert"},
        {{"set", "5", "maxwert", "650"}, 0, "written"},
        {{"start", "5"}, 0, "started"},
        {{"status", "5"}, 0, "status1"},
        {{"start", "5"}, 1, "error"}, // still running: CAN
        {{"id", "3"}, 1, "error"},
        {{"set", "5", "minwert", "1000"}, 2, "error"}, // refused before the port
        {{"--device", "/nonexistent/port", "id", "1"}, 1, "error"},
        {{"ports"}, 0, "ports"},
        {{"frobnicate"}, 2, "error"},
        {{"set", "5", "minwert", "12,5,0"}, 2, "error"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        Result r = Run(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        nlohmann::json result;
        ASSERT_NO_THROW(result = nlohmann::json::parse(r.out)) << c.args[0] << ": " << r.out;
        EXPECT_TRUE(result.contains(c.key)) << r.out;
        if (c.status == 1) {
            EXPECT_TRUE(result["error"]["code"].is_number_integer()) << r.out;
            EXPECT_TRUE(result["error"]["text"].is_string()) << r.out;
            EXPECT_TRUE(result["error"]["reason"].is_string()) << r.out;
        }
    }
    // The open failure says why, in the result too, in the language asked for.
    Result r = Run({"--json", "--device", "/nonexistent/port", "id", "1"});
    EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["reason"],
              "/nonexistent/port: Ger\u00e4t nicht vorhanden (Adapter eingesteckt?)");
    // The literal is split because a hex escape takes in every hex digit after it: written in one
    // piece, \xB6 would swallow the two f's of ffnen.
    EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["text"], "Fehler beim \xC3\xB6"
                                                             "ffnen der seriellen Schnittstelle");
    r = Run({"--json", "--lang", "en", "--device", "/nonexistent/port", "id", "1"});
    EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["reason"], "/nonexistent/port: no such device");
}

} // namespace

// ovik3ctl's port: why it did not open, and a line that dies under a command.
namespace {

using namespace settings_fixture;
using CtlPort = SettingsFiles;

// A device that trickles a byte every 0.95 s keeps each read's time-out from
// running out. A signal still ends watch at once: SIGINT, SIGTERM, and SIGHUP
// (its terminal gone) as SIGTERM; SIGUSR1 (a log's rotation) ends nothing.
TEST_F(CtlPort, WatchEndsOnASignalAtOnceAndARotationEndsNothing) {
    const int line = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    ASSERT_EQ(grantpt(line), 0);
    ASSERT_EQ(unlockpt(line), 0);
    const std::string device = ptsname(line);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            (void)!write(line, "#", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(950));
        }
    });
    for (const auto &[signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        const pid_t watcher = fork();
        if (watcher == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execl(OVIK3_CTL_PATH, "ovik3ctl", "--device", device.c_str(), "watch", "5",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(watcher, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int ended = 0;
        EXPECT_EQ(waitpid(watcher, &ended, WNOHANG), 0) << "a rotation's signal ended the watch";
        const auto sent = std::chrono::steady_clock::now();
        kill(watcher, signal);
        waitpid(watcher, &ended, 0);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_TRUE(WIFEXITED(ended)) << signal << ": killed, not ended";
        EXPECT_EQ(WEXITSTATUS(ended), status) << signal;
        EXPECT_LT(took, 1.0) << signal << ": the watch ended late";
    }
    done = true;
    trickle.join();
    close(line);
}

TEST_F(CtlPort, ADeadLineEndsScanAndWatch) {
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
        EXPECT_NE(r.err.find("Adapter getrennt)"), r.err.find("Adapter getrennt?)")) << r.err;
    }
}

// A path of over 256 bytes below the folder, of names of a usual length.
std::string LongPath(std::string path) {
    // Adds 9 bytes a round, so a path of 30 bytes takes 30 rounds to reach 300. Each name stays
    // far below the usual limit of 255 bytes.
    while (path.size() < 300)
        path += "/abcdefgh";
    return path;
}

// ovik3ctl as an operator runs it: as the user nobody when the tests run as
// root, who opens a line held with TIOCEXCL all the same.
Result CtlAsAnOperator(std::vector<std::string> args) {
    std::string program = OVIK3_CTL_PATH;
    if (geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program});
        program = "/usr/bin/setpriv";
    }
    Result r;
    r.status = RunToEnd(program, args, &r.err, &r.out);
    return r;
}

// Whether another user than root opens the line now (root is exempt from
// TIOCEXCL, so only that shows it set).
bool OpensForAnOperator(const std::string &line) {
    return settings_fixture::AsAnotherUser([&line] {
        const int fd = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    });
}

// Runs ovik3ctl with its standard output into a pipe whose reader reads
// `lines` lines and goes, SIGPIPE as a shell leaves it; the exit status, or -1
// when it did not end within 10 s (it is killed then).
int IntoAPipeThatCloses(const std::vector<std::string> &args, int lines) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char *> argv{const_cast<char *>("ovik3ctl")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(OVIK3_CTL_PATH, argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    FILE *reader = fdopen(pipeEnds[0], "r");
    char text[512];
    for (int read = 0; read < lines && std::fgets(text, sizeof text, reader);)
        read += std::strchr(text, '\n') ? 1 : 0;
    std::fclose(reader); // the reader goes, as head does
    int status = 0;
    for (int waited = 0; waited < 100; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(100 * 1000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// A reader that goes (ovik3ctl watch 5 | head -n 1, ovik3ctl status 5 | true)
// is a failure said with 1, and the line is released as at any end: an
// operator who is not root opens it next.
TEST_F(CtlPort, AClosedPipeEndsWithOneAndLeavesTheLineFree) {
    SimProcess sim({"--no-pacing", "--device", "2"});
    ASSERT_FALSE(sim.Path().empty());
    chmod(sim.Path().c_str(), 0666);
    chmod(root.c_str(), 0755); // the operator reads the settings files' folder
    const struct {
        std::vector<std::string> command;
        int linesRead;
    } cases[] = {{{"watch", "2"}, 1}, {{"--json", "watch", "2"}, 1}, {{"status", "2"}, 0}};
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--device", sim.Path()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        EXPECT_EQ(IntoAPipeThatCloses(args, c.linesRead), 1) << c.command.back();
        EXPECT_TRUE(OpensForAnOperator(sim.Path())) << c.command.front() << ": left exclusive";
        const Result r = CtlAsAnOperator({"--device", sim.Path(), "id", "2"});
        EXPECT_EQ(r.status, 0) << c.command.front() << ": " << r.err;
    }
}

// A typo in a key only the forwarder reads opens the port all the same, and
// is said in the language asked for; one in a port's line stops as before.
TEST_F(CtlPort, AFaultInTheBrokersKeyStopsNoDeviceCommand) {
    SimProcess sim({"--no-pacing", "--device", "2"});
    ASSERT_FALSE(sim.Path().empty());
    Write(userFile, "broker = http://x\n");
    Result r = Ctl({"--device", sim.Path(), "id", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ovik3ctl: Warnung: " + userFile +
                         ":1: broker: \u00bbhttp://x\u00ab ist keine Broker-Adresse"),
              std::string::npos)
        << r.err;
    r = Ctl({"--lang", "en", "--device", sim.Path(), "id", "2"});
    EXPECT_NE(r.err.find("warning: " + userFile + ":1: broker: 'http://x' is no broker URL"),
              std::string::npos)
        << r.err;
    Write(userFile, "broker = http://x\nCOM3 = ttyUSB1\n");
    r = Ctl({"--device", sim.Path(), "id", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":2: COM3 braucht einen absoluten Pfad"), std::string::npos) << r.err;
}

// However a command ends, by a signal too, its line is released: a
// pseudo-terminal would keep its exclusive mode past the last close.
TEST_F(CtlPort, ASignalLeavesTheLineFree) {
    SimProcess sim({"--no-pacing", "--device", "2"});
    ASSERT_FALSE(sim.Path().empty());
    chmod(sim.Path().c_str(), 0666);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGABRT}) {
        const pid_t scan = fork();
        if (scan == 0) { // a scan waits on seven silent addresses
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            const rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            execl(OVIK3_CTL_PATH, "ovik3ctl", "--device", sim.Path().c_str(), "scan",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        usleep(1500 * 1000);
        EXPECT_FALSE(OpensForAnOperator(sim.Path())) << "the scan does not hold its line";
        kill(scan, signal);
        int ended = 0;
        waitpid(scan, &ended, 0);
        EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == signal)
            << strsignal(signal) << ": ends by it, as before";
        EXPECT_TRUE(OpensForAnOperator(sim.Path())) << strsignal(signal) << ": left exclusive";
    }
}

TEST_F(CtlPort, OpenFailuresSayWhy) {
    const std::string locked = root + "/locked";
    Write(locked, "");
    chmod(locked.c_str(), 0);
    // The operator's language on standard error; the log is always English.
    struct {
        std::string device, english, german;
    } cases[] = {
        {root + "/absent", "no such device", "Ger\u00e4t nicht vorhanden (Adapter eingesteckt?)"},
        {root + "/plain", "not a serial device", "keine serielle Schnittstelle"},
        {LongPath(root + "/absent"), "no such device", "Ger\u00e4t nicht vorhanden"},
    };
    Write(root + "/plain", "");
    for (const auto &c : cases) {
        Result r = Ctl({"--port", "2", "--device", c.device, "--trace", "-", "id", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ovik3ctl: COM2: " + c.device + ": " + c.german), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("COM2 open failed " + c.device + ": " + c.english), std::string::npos)
            << "in the log";
        r = Ctl({"--lang", "en", "--port", "2", "--device", c.device, "id", "1"});
        EXPECT_NE(r.err.find("ovik3ctl: COM2: " + c.device + ": " + c.english), std::string::npos)
            << r.err;
    }
    if (geteuid() != 0) { // root opens anything
        Result r = Ctl({"--lang", "en", "--port", "2", "--device", locked, "id", "1"});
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
    // Any other opener is refused too, not only one that takes the lock
    // (root is exempt, so a plain open as another user).
    chmod(sim.Path().c_str(), 0666);
    chmod(root.c_str(), 0755);
    // An operator who is not root, whom the exclusive mode refuses before the
    // lock does, reads the same.
    const Result operatorSees = CtlAsAnOperator({"--device", sim.Path(), "id", "2"});
    const Result inEnglish = CtlAsAnOperator({"--lang", "en", "--device", sim.Path(), "id", "2"});
    const std::string line = sim.Path();
    auto opens = [&line] {
        const int fd = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool opened = fd >= 0;
        if (opened)
            close(fd);
        return opened;
    };
    if (geteuid() == 0) {
        EXPECT_TRUE(AsAnotherUser([&] { return !opens() && errno == EBUSY; }))
            << "a plain open got the held port";
    }
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_NE(r.err.find(": von einem anderen Programm belegt"), std::string::npos) << r.err;
    EXPECT_EQ(operatorSees.status, 1);
    EXPECT_NE(
        operatorSees.err.find("ovik3ctl: COM1: " + line + ": von einem anderen Programm belegt"),
        std::string::npos)
        << operatorSees.err;
    EXPECT_NE(inEnglish.err.find(": held by another program"), std::string::npos) << inEnglish.err;
    // Another program that takes only the lock: the operator reads the same.
    const int locker = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(locker, 0);
    ASSERT_EQ(flock(locker, LOCK_EX | LOCK_NB), 0);
    const Result lockedOnly = CtlAsAnOperator({"--device", line, "id", "2"});
    EXPECT_NE(
        lockedOnly.err.find("ovik3ctl: COM1: " + line + ": von einem anderen Programm belegt"),
        std::string::npos)
        << lockedOnly.err;
    close(locker);
    if (geteuid() == 0) {
        EXPECT_TRUE(AsAnotherUser(opens)) << "released at the end";
    }
}

} // namespace
