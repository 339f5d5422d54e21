// The simulator driven from the driver's side over its pseudo-terminal.
#include "driver/ovik3com.h"
#include "platform/serial/rs232.h"
#include "tests/support/sim_process.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The extra arguments go after the defaults, so a test that brings its own --test-seconds, as the
// common-address test does with 5, puts it behind the 0.3 given here.
std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--no-pacing", "--test-seconds", "0.3"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// There is no SetUp: a test calls Start first, with the devices it needs, and the helpers below
// then talk to them through COM1.
class Sim : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this function and the test body goes on, so one early failure
    // here can bring a row of later ones. ServePort comes before the open, as COM1 has to lead to
    // this simulator by then.
    void Start(std::vector<std::string> extra) {
        sim = std::make_unique<SimProcess>(Args(std::move(extra)));
        ASSERT_FALSE(sim->Path().empty());
        sim->ServePort(1);
        ASSERT_EQ(ZEBOVIK3_Open(1), 0);
        ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    }
    void TearDown() override {
        // The port is closed while the simulator still runs; only then is the process let go.
        CloseCom(1);
        sim.reset();
        // COM1 is left naming a path that should not exist, so an open after this test does not
        // reach the pseudo-terminal it used.
        setenv("OVIK3_COM1", "/nonexistent/ovik3-com1", 1);
    }
    // Gives the identification, or the driver's code as decimal text, so that one comparison
    // covers both: "ZEB-OVIK3-SIM-1" or "-403011".
    std::string Id(int address) {
        char text[ZEBOVIK3_ID_BUFFER_SIZE];
        int result = ZEBOVIK3_IDLesen(1, address, text);
        return result == 0 ? text : std::to_string(result);
    }
    double Get(int address, const char *name) {
        // The -99 is what a caller sees if the read fails without setting a value. The check is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        double value = -99;
        EXPECT_EQ(ZEBOVIK3_ParameterLesen(1, address, name, &value), 0) << name;
        return value;
    }
    // Status byte and driver code share one int. The codes expected here are negative and a status
    // byte is not, so a failed read cannot pass for a status.
    int Status(int address, int selector) {
        int status = -1;
        int result = ZEBOVIK3_StatusLesen(1, address, selector, &status);
        return result == 0 ? status : result;
    }
    // Sends a raw frame and returns the acknowledgement character (or a negative read result).
    int Raw(const std::string &frame) {
        // Whatever an earlier answer left in the queue is dropped first, or its next byte would be
        // taken for this frame's acknowledgement. Only one byte is read below; the rest of an
        // answer stays queued.
        FlushInQ(1);
        ComWrt(1, frame.data(), static_cast<int>(frame.size()));
        return ComRdByte(1);
    }
    std::unique_ptr<SimProcess> sim;
};

TEST_F(Sim, AnswersEachCommand) {
    Start({"--device", "1", "--device", "2:OTHER-DEVICE"});
    EXPECT_EQ(Id(1), "ZEB-OVIK3-SIM-1");
    EXPECT_EQ(Id(2), "OTHER-DEVICE");
    EXPECT_EQ(Id(3), "-403011");

    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 2, "minwert", 12.34), 0);
    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 2, "maxwert", 999.9), 0);
    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 2, "mode", -1.0), 0);
    // One decimal survives the way there and back: 12.34 is written and 12.3 is read.
    EXPECT_DOUBLE_EQ(Get(2, "minwert"), 12.3);
    EXPECT_DOUBLE_EQ(Get(2, "maxwert"), 999.9);
    EXPECT_DOUBLE_EQ(Get(2, "mode"), -1.0);
    EXPECT_DOUBLE_EQ(Get(1, "minwert"), 300.0); // the other device keeps its own

    EXPECT_EQ(Status(2, 2), 0x08); // min < 25% of full scale
    EXPECT_EQ(sim->Command("status 1 1 0xA5"), "ok status 1 1 0xA5");
    EXPECT_EQ(Status(1, 1), 0xA5);
}

TEST_F(Sim, TestRunsThenReportsItsResult) {
    Start({"--device", "3"});
    // With the limits a device starts with, 300 and 700, a measured 800 lies above the upper one.
    EXPECT_EQ(sim->Command("measure 3 800"), "ok measure 3 800");
    EXPECT_EQ(ZEBOVIK3_DeviceFunction(1, 3, "start"), 0);
    // While the test runs, a second start and a change of a parameter are both refused, each with
    // its own code.
    EXPECT_EQ(ZEBOVIK3_DeviceFunction(1, 3, "start"), -405021);
    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 3, "minwert", 1), -405041);
    EXPECT_EQ(Status(3, 1), 0); // running: no result yet, and no CAN
    // The test lasts 0.3 s, so 0.4 s leaves 0.1 s to spare. The parameter written next also
    // depends on this wait, as it would be refused during the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Status(3, 1), 0x01 | 0x80); // above the upper limit: >GW, Nicht OK

    // Both polarities, inside the limits.
    ASSERT_EQ(ZEBOVIK3_ParameterSchreiben(1, 3, "mode", 0), 0);
    EXPECT_EQ(sim->Command("measure 3 500"), "ok measure 3 500");
    ASSERT_EQ(ZEBOVIK3_DeviceFunction(1, 3, "start"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // 500 lies between 300 and 700; the three bits together read 0x52.
    EXPECT_EQ(Status(3, 1), 0x02 | 0x10 | 0x40);
}

TEST_F(Sim, StatusByteTwoFollowsTheLimits) {
    Start({"--device", "4"});
    EXPECT_EQ(Status(4, 2), 0);
    // Only the lower limit moves: 800 against the upper limit's 700 gives 0x02 alone, and 100
    // afterwards clears that bit and sets 0x08.
    ASSERT_EQ(ZEBOVIK3_ParameterSchreiben(1, 4, "minwert", 800), 0);
    EXPECT_EQ(Status(4, 2), 0x02); // min >= max
    ASSERT_EQ(ZEBOVIK3_ParameterSchreiben(1, 4, "minwert", 100), 0);
    EXPECT_EQ(Status(4, 2), 0x08); // min < 25% of full scale
    EXPECT_EQ(sim->Command("internal 4 on"), "ok internal 4 on");
    // The internal switch adds 0x01 and leaves the limit's bit standing: 0x08 | 0x01.
    EXPECT_EQ(Status(4, 2), 0x09);
}

TEST_F(Sim, RefusesWhatADeviceWould) {
    Start({"--device", "1"});
    // Two kinds of refusal: a bad frame to a device that is there gets 0x15, while a frame to an
    // address without a device, or one without its '#', gets no answer at all. 999.9 is the
    // largest value taken here; 1000.0 is refused.
    struct {
        const char *frame;
        int ack;
    } cases[] = {
        {"#1L1W1000.0\r", 0x15},     {"#1M1W2\r", 0x15},
        {"#1L1W12.3.4\r", 0x15},     {"#1L1W\r", 0x15},
        {"#1L1W1e2\r", 0x15},        {"#1XYZ\r", 0x15},
        {"#1IDRX\r", 0x15},          {"#1\r", 0x15},
        {"#1H1W-0.1\r", 0x15},       {"#1L1W999.9\r", 0x06},
        {"#7IDR\r", kComErrTimeout}, {"#0IDR\r", kComErrTimeout},
        {"1IDR\r", kComErrTimeout},
    };
    // The three silent cases each wait for the full time-out, so it is cut from 1 s to 0.2 s.
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 0.2), 0);
    for (const auto &c : cases)
        EXPECT_EQ(Raw(c.frame), c.ack) << c.frame;
}

TEST_F(Sim, CommonAddressReachesEveryDeviceAndIsNeverAnswered) {
    // The tests last long enough for the starts that follow a silence: after
    // a time-out each waits one more.
    Start({"--device", "2", "--device", "5", "--trace", "/dev/null", "--test-seconds", "5"});
    // The driver reports success without an acknowledgement; the read that follows shows that none
    // was sent.
    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 9, "maxwert", 555.5), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 0.2), 0);
    EXPECT_EQ(ComRdByte(1), kComErrTimeout);
    EXPECT_DOUBLE_EQ(Get(2, "maxwert"), 555.5);
    EXPECT_DOUBLE_EQ(Get(5, "maxwert"), 555.5);
    EXPECT_EQ(ZEBOVIK3_DeviceFunction(1, 9, "start"), 0);
    // -405021 is the refusal of a start during a running test, so it proves that the start to
    // address 9 reached this device.
    EXPECT_EQ(ZEBOVIK3_DeviceFunction(1, 2, "start"), -405021);
    EXPECT_EQ(ZEBOVIK3_DeviceFunction(1, 5, "start"), -405021);
}

TEST_F(Sim, InjectedFaultsGiveTheDriverCodes) {
    Start({"--device", "1", "--fault", "1:silent"});
    // Several faults end in the same code, so a row shows what the driver makes of a fault, not
    // which one it was. "none" has to stay last: it clears the fault for the identification read
    // after the loop.
    struct {
        const char *fault;
        int code;
    } cases[] = {
        {"silent", -403011},  {"nak", -402009}, {"can", -405010},  {"badack", -404012},
        {"badaddr", -404014}, {"cut", -404013}, {"long", -404014}, {"slow", -403011},
        {"bit7", -403011},    {"none", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sim->Command(std::string("fault 1 ") + c.fault),
                  std::string("ok fault 1 ") + c.fault);
        char text[ZEBOVIK3_ID_BUFFER_SIZE];
        EXPECT_EQ(ZEBOVIK3_IDLesen(1, 1, text), c.code) << c.fault;
        // "bit7" comes next and expects the code of a time-out; a late answer arriving then could
        // be taken for its own.
        if (std::string(c.fault) == "slow") // its answer is still on the way
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    // The late answer of "slow" and the rest of "long" are gone by the next command.
    EXPECT_EQ(Id(1), "ZEB-OVIK3-SIM-1");
}

TEST_F(Sim, DevicesJoinAndLeave) {
    // The simulator also runs without any device; the line is there and nobody answers.
    Start({});
    EXPECT_EQ(Id(6), "-403011");
    EXPECT_EQ(sim->Command("add 6 ZEB-OVIK3-9"), "ok add 6 ZEB-OVIK3-9");
    EXPECT_EQ(Id(6), "ZEB-OVIK3-9");
    EXPECT_EQ(sim->Command("add 6"), "error add: address 6 has a device");
    EXPECT_EQ(sim->Command("remove 6"), "ok remove 6");
    EXPECT_EQ(Id(6), "-403011");
    EXPECT_EQ(sim->Command("remove 6"), "error remove: no device at address 6");
    // rfind from position 0 matches only at the start, so these three checks leave the rest of the
    // message open.
    EXPECT_EQ(sim->Command("fault 9 nak").rfind("error", 0), 0u);
    EXPECT_EQ(sim->Command("status 6 3 1").rfind("error", 0), 0u);
    EXPECT_EQ(sim->Command("bogus").rfind("error unknown command", 0), 0u);
}

TEST_F(Sim, NoiseOnTheLineLeavesItAnswering) {
    Start({"--device", "4"});
    // The fixed seed gives the same noise on every run with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string noise;
    for (int round = 0; round < 200; ++round) {
        noise.clear();
        // Every tenth round sends 5000 bytes, the others 1 to 39: round 7 sends 7, round 47 again
        // 7.
        int length = round % 10 == 0 ? 5000 : round % 40;
        for (int i = 0; i < length; ++i)
            noise += static_cast<char>(byte(random));
        if (round % 3 == 0)
            noise += "#4IDR"; // a frame cut off by the noise that follows
        noise += std::string(round % 5, '\0');
        ComWrt(1, noise.data(), static_cast<int>(noise.size()));
        // These rounds are also multiples of ten, so the question follows a 5000-byte burst. In
        // rounds 0, 60, 120 and 180 the burst ends in "#4IDR" without its CR, and the question's
        // own '#' has to begin a new frame.
        if (round % 20 == 0) {
            // Let the answers to frames hidden in the noise pass before asking.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(Id(4), "ZEB-OVIK3-SIM-4") << round;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Id(4), "ZEB-OVIK3-SIM-4");
}

TEST_F(Sim, TraceShowsFramesReadably) {
    char trace[] = "/tmp/ovik3-trace-XXXXXX";
    int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    close(fd);
    Start({"--device", "1", "--trace", trace});
    EXPECT_EQ(Id(1), "ZEB-OVIK3-SIM-1");
    // Refused, which gives the <NAK> looked for below and leaves mode at the 1 that the held line
    // shows.
    Raw("#1M1W7\r");
    Raw("#1L1W123.4\r");
    Raw("#1DF1\r");
    // The trace is read only after the simulator has ended, so that nothing is still to be
    // written.
    sim->Stop();
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    // Removed before the checks; the text is already in memory, and a failure leaves no file
    // behind.
    unlink(trace);
    EXPECT_NE(text.str().find("rx #1IDR<CR>"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("tx <ACK>#1ZEB-OVIK3-SIM-1<CR>"), std::string::npos);
    EXPECT_NE(text.str().find("tx <NAK>"), std::string::npos);
    // What the device held when told to test, after the start's reply.
    EXPECT_NE(text.str().find("rx #1DF1<CR>"), std::string::npos);
    // The line end matters: the identification's answer also begins with "tx <ACK>", but goes on
    // with "#1".
    EXPECT_NE(text.str().find("tx <ACK>\n"), std::string::npos);
    EXPECT_NE(text.str().find(" held device 1 id=ZEB-OVIK3-SIM-1 minwert=123.4 maxwert=700.0 "
                              "mode=1 measured=500.0 status1=0x00 status2=0x08 testing=1"),
              std::string::npos)
        << text.str();
}

TEST(SimLifecycle, LinkIsMadeAndRemoved) {
    // The process number keeps test runs at the same time from sharing a link.
    std::string link = "/tmp/ovik3-sim-link-" + std::to_string(getpid());
    for (bool closeInput : {false, true}) {
        std::vector<std::string> args = {"--device", "1", "--link", link};
        if (closeInput)
            args.push_back("--until-eof");
        SimProcess sim(args);
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(sim.Stop(closeInput), 0);
        // lstat looks at the link itself. stat would also fail on a link whose target is gone, and
        // so miss one left behind.
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
    }
}

TEST(SimLifecycle, AnswersOnAnExistingSerialDevice) {
    // The far end of a pseudo-terminal stands in for a serial line to the program.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    SimProcess sim({"--no-pacing", "--device", "3", "--port", ptsname(master)});
    ASSERT_EQ(sim.Path(), ptsname(master));
    ASSERT_EQ(write(master, "#3IDR\r", 6), 6);
    std::string answer;
    // The answer may come in pieces, so reading goes on up to its CR; 50 polls of 100 ms end the
    // wait after about 5 s if none comes.
    for (int i = 0; i < 50 && answer.find('\r') == std::string::npos; ++i) {
        pollfd p = {master, POLLIN, 0};
        char buffer[64];
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(answer, "\x06#3ZEB-OVIK3-SIM-3\r");
    close(master);
}

TEST(SimLifecycle, BadCommandLinesAreRefused) {
    // Besides malformed values, these hold clashes between arguments: an address given twice, a
    // fault for an address without a device, and a link where a directory already stands.
    const std::vector<std::vector<std::string>> cases = {
        {"--device", "0"},
        {"--device", "9"},
        {"--device", "12"},
        {"--device", "2", "--device", "2:X"},
        {"--device", "2:ZEB OVIK3"},
        {"--device", "2:" + std::string(27, 'A')},
        {"--device", "2:"},
        {"--frobnicate"},
        {"--device"},
        {"--device", "1", "--fault", "2:nak"},
        {"--device", "1", "--fault", "1:melted"},
        {"--test-seconds", "-1"},
        {"--link", "/tmp"},
    };
    for (const auto &args : cases) {
        std::string err, out;
        int status = RunSimToEnd(args, &err, &out);
        EXPECT_NE(status, 0) << args[0];
        EXPECT_EQ(out, "") << "a half-started simulator for " << args[0];
        EXPECT_EQ(err.rfind("ovik3-sim: ", 0), 0u) << err;
    }
    std::string err, out;
    // The other side of the length limit: 26 characters are taken, 27 were refused above.
    // --until-eof lets the accepted simulator end by itself.
    EXPECT_EQ(RunSimToEnd({"--device", "2:" + std::string(26, 'A'), "--until-eof"}, &err, &out), 0);
}

} // namespace
