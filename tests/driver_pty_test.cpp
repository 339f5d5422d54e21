// The real driver through the real termios layer, against a peer on a pseudo-terminal.
#include "driver/ovik3com.h"
#include "platform/serial/rs232.h"
#include "platform/serial/traffic_log.h"
#include "tests/support/pty_peer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::string IdAnswer(const std::string &frame) {
    if (frame.size() == 6 && frame.compare(2, 3, "IDR") == 0)
        return std::string("\x06#") + frame[1] + "ZEB-OVIK3-" + frame[1] + "\r";
    return "";
}

class PtyLine : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int port = 1; port <= 8; ++port)
            CloseCom(port);
        setenv("OVIK3_COM1", "/nonexistent/ovik3-com1", 1);
        setenv("OVIK3_COM2", "/nonexistent/ovik3-com2", 1);
    }
    // Opens COM1 on the peer with the application's 1.0 s time-out.
    void Connect(PtyPeer &peer) {
        peer.ServePort(1);
        ASSERT_EQ(ZEBOVIK3_Open(1), 0);
        ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    }
};

TEST_F(PtyLine, ReadsAnIdentification) {
    PtyPeer peer(IdAnswer);
    Connect(peer);
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    ASSERT_EQ(ZEBOVIK3_IDLesen(1, 3, text), 0);
    EXPECT_STREQ(text, "ZEB-OVIK3-3");
    EXPECT_EQ(peer.Received(), "#3IDR\r");
    EXPECT_EQ(ZEBOVIK3_Close(1), 0);
}

// A bare ACK ends with no CR, so its line is written at the port's next
// activity; it carries the time it came, not that one.
TEST_F(PtyLine, AnAcknowledgementIsStampedWhenItCame) {
    char file[] = "/tmp/ovik3-stamp-XXXXXX";
    close(mkstemp(file));
    ASSERT_EQ(TrafficLogOpen(file), 0);
    PtyPeer peer([](const std::string &) { return std::string("\x06"); });
    Connect(peer);
    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 1, "maxwert", 450.0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(ZEBOVIK3_Close(1), 0);
    TrafficLogOpen(nullptr);
    std::ifstream in(file);
    std::map<std::string, double> at; // what -> seconds within the minute
    for (std::string line; std::getline(in, line);)
        for (const char *what : {"COM1 rx <ACK>", "COM1 close"})
            if (line.find(what) != std::string::npos)
                at[what] = std::stod(line.substr(17, 6)); // SS.mmm
    unlink(file);
    ASSERT_EQ(at.size(), 2u);
    const double apart = std::fmod(at["COM1 close"] - at["COM1 rx <ACK>"] + 60.0, 60.0);
    EXPECT_GE(apart, 1.1) << "the ACK was stamped when the port closed";
}

// An adapter pulled out and plugged back under the same name (its by-id
// link): the held port opens it again at the next transaction, and the
// transactions go on without anyone closing and opening the port.
TEST_F(PtyLine, APortWhoseAdapterCameBackGoesOnByItself) {
    char dir[] = "/tmp/ovik3-adapter-XXXXXX";
    const std::string link = std::string(mkdtemp(dir)) + "/usb-FTDI-if00-port0";
    auto peer = std::make_unique<PtyPeer>(IdAnswer);
    ASSERT_EQ(symlink(peer->Path().c_str(), link.c_str()), 0);
    setenv("OVIK3_COM1", link.c_str(), 1);
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    ASSERT_EQ(ZEBOVIK3_IDLesen(1, 2, text), 0);
    peer.reset(); // pulled out
    unlink(link.c_str());
    EXPECT_LT(ZEBOVIK3_IDLesen(1, 2, text), 0);
    EXPECT_LT(GetComFailure(1), 0);
    EXPECT_LT(ZEBOVIK3_IDLesen(1, 2, text), 0) << "still gone";
    peer = std::make_unique<PtyPeer>(IdAnswer); // plugged back
    ASSERT_EQ(symlink(peer->Path().c_str(), link.c_str()), 0);
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 2, text), 0);
    EXPECT_STREQ(text, "ZEB-OVIK3-2");
    EXPECT_EQ(GetComFailure(1), 0);
    unlink(link.c_str());
    rmdir(std::string(dir).c_str());
}

TEST_F(PtyLine, SilentPeerTimesOutAfterOneSecond) {
    PtyPeer peer([](const std::string &) { return std::string(); });
    Connect(peer);
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 1, text), -403011);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(seconds, 0.99);
    EXPECT_EQ(ZEBOVIK3_DeviceFunction(1, 9, "start"), 0); // the common address waits for nothing
}

// A device answers a status read half a second after the time-out, and
// refuses the limit written next. Its late ACK must not pass for the write's,
// nor its late answer for the next read's: each waits the late answer out.
TEST_F(PtyLine, LateAcknowledgementIsNotTakenForTheNextCommands) {
    PtyPeer peer([](const std::string &frame) -> std::string {
        if (frame.compare(2, 3, "S1R") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return std::string("\x06#") + frame[1] + "S1R$00\r";
        }
        if (frame.compare(2, 3, "H1W") == 0 || frame.compare(2, 3, "DF1") == 0)
            return "\x15"; // refused
        if (frame.compare(2, 3, "H1R") == 0)
            return std::string("\x06#") + frame[1] + "H1R700.0\r";
        return "";
    });
    Connect(peer);
    int status = 0;
    EXPECT_EQ(ZEBOVIK3_StatusLesen(1, 1, 1, &status), -403062);
    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 1, "maxwert", 450.0), -402040);
    EXPECT_EQ(ZEBOVIK3_StatusLesen(1, 1, 1, &status), -403062);
    EXPECT_EQ(ZEBOVIK3_DeviceFunction(1, 1, "start"), -402020);
    // A read right after a time-out gets its own answer, not the late one.
    EXPECT_EQ(ZEBOVIK3_StatusLesen(1, 1, 1, &status), -403062);
    double value = 0;
    EXPECT_EQ(ZEBOVIK3_ParameterLesen(1, 1, "maxwert", &value), 0);
    EXPECT_EQ(value, 700.0);
}

// A device that answers every command 1.3 s late (the time-out is 1.0 s):
// no late answer passes for a later command's, neither a status answer for
// the identification nor the identification's acknowledgement for a write's.
TEST_F(PtyLine, ALateDevicesAnswersPassForNoOtherCommand) {
    PtyPeer peer([](const std::string &frame) -> std::string {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        const std::string command = frame.substr(2, 3);
        if (command == "S1R")
            return std::string("\x06#") + frame[1] + "S1R$42\r";
        if (command == "IDR")
            return std::string("\x06#") + frame[1] + "ZEB-OVIK3-5\r";
        return "\x15"; // every write refused
    });
    Connect(peer);
    int status = 0;
    EXPECT_EQ(ZEBOVIK3_StatusLesen(1, 5, 1, &status), -403062);
    char text[ZEBOVIK3_ID_BUFFER_SIZE] = "";
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 5, text), -403011);
    EXPECT_EQ(ZEBOVIK3_ParameterSchreiben(1, 5, "maxwert", 456.7), -403042);
}

// Devices at 5 and 6, 5 answering every command 1.5 s late (the time-out is
// 1.0 s), on one line: 6's answer comes behind 5's late one. The read of 6
// goes out at once (no late-answer window for another address), skips 5's
// answer and takes its own; the silent 7 gets none of it; and the close
// takes the last late answer off the line before it lets the line go.
TEST_F(PtyLine, AReadTakesItsOwnAnswerBehindASlowDevicesLateOne) {
    char file[] = "/tmp/ovik3-behind-XXXXXX";
    close(mkstemp(file));
    ASSERT_EQ(TrafficLogOpen(file), 0);
    PtyPeer peer([](const std::string &frame) -> std::string {
        if (frame[1] == '5')
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return frame[1] == '5' || frame[1] == '6' ? IdAnswer(frame) : "";
    });
    Connect(peer);
    char text[ZEBOVIK3_ID_BUFFER_SIZE] = "";
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 5, text), -403011);
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 6, text), 0);
    EXPECT_STREQ(text, "ZEB-OVIK3-6");
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 7, text), -403011);
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 5, text), -403011);
    EXPECT_EQ(ZEBOVIK3_Close(1), 0);
    TrafficLogOpen(nullptr);
    std::ifstream in(file);
    std::vector<std::string> events; // what the log says, in its order
    for (std::string line; std::getline(in, line);)
        for (const char *what : {"tx #5IDR", "tx #6IDR", "#5ZEB-OVIK3-5<CR>", "#6ZEB-OVIK3-6<CR>",
                                 "tx #7IDR", "close"})
            if (line.find(what) != std::string::npos)
                events.push_back(what);
    unlink(file);
    const std::vector<std::string> expected = {"tx #5IDR",          "tx #6IDR", "#5ZEB-OVIK3-5<CR>",
                                               "#6ZEB-OVIK3-6<CR>", "tx #7IDR", "tx #5IDR",
                                               "#5ZEB-OVIK3-5<CR>", "close"};
    EXPECT_EQ(events, expected);
}

// An identification answer of another read's shape is no identification,
// however it came (a late status or parameter answer of the same address).
TEST_F(PtyLine, AnIdentificationIsNoOtherReadsAnswer) {
    for (const char *payload : {"S1R$00", "S2R$08", "L1R300.0", "H1R700.0", "M1R-1"}) {
        PtyPeer peer([payload](const std::string &frame) {
            return std::string("\x06#") + frame[1] + payload + "\r";
        });
        Connect(peer);
        char text[ZEBOVIK3_ID_BUFFER_SIZE];
        EXPECT_EQ(ZEBOVIK3_IDLesen(1, 5, text), -404014) << payload;
        CloseCom(1);
    }
    for (const char *payload : {"ZEB-OVIK3-0005", "FOREIGN-7", "S1RIUS", "L1Rx"}) {
        PtyPeer peer([payload](const std::string &frame) {
            return std::string("\x06#") + frame[1] + payload + "\r";
        });
        Connect(peer);
        char text[ZEBOVIK3_ID_BUFFER_SIZE];
        EXPECT_EQ(ZEBOVIK3_IDLesen(1, 5, text), 0) << payload;
        EXPECT_STREQ(text, payload);
        CloseCom(1);
    }
}

TEST_F(PtyLine, OverlongAnswerIsCutAndItsRestFlushed) {
    int calls = 0;
    PtyPeer peer([&calls](const std::string &frame) {
        if (calls++ == 0)
            return "\x06#1" + std::string(60, 'Z') + "\r";
        return IdAnswer(frame);
    });
    Connect(peer);
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 1, text), -404014);
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 1, text), 0);
    EXPECT_STREQ(text, "ZEB-OVIK3-1");
}

TEST_F(PtyLine, LineFloodedWithoutCarriageReturn) {
    int calls = 0;
    PtyPeer peer([&calls](const std::string &frame) {
        if (calls++ == 0)
            return "\x06#1" + std::string(5000, 'Z');
        return IdAnswer(frame);
    });
    Connect(peer);
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 1, text), -404014);
    // The flood may still be arriving for the next command or two; each ends
    // with a code of its own, and once it has passed the line answers again.
    int result = -1;
    for (int attempt = 0; attempt < 10 && result != 0; ++attempt) {
        result = ZEBOVIK3_IDLesen(1, 1, text);
        if (result != 0) {
            EXPECT_EQ(result / 1000, -404) << result;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(result, 0) << "the flood was never flushed";
}

TEST_F(PtyLine, DeviceHangsUpMidAnswer) {
    PtyPeer peer([](const std::string &) { return std::string("\x06#1ZEB"); });
    Connect(peer);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 10.0), 0);
    peer.HangUpAfterNextAnswer();
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEBOVIK3_IDLesen(1, 1, text), -404013);
    EXPECT_LT(ZEBOVIK3_IDLesen(1, 1, text), 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 5.0) << "a line that is gone is reported, not waited for";
    EXPECT_EQ(ZEBOVIK3_Close(1), 0);
}

TEST_F(PtyLine, OpenFailures) {
    PtyPeer peer(IdAnswer);
    setenv("OVIK3_COM1", "/nonexistent/ovik3-port", 1);
    EXPECT_EQ(ZEBOVIK3_Open(1), -100002);

    char file[] = "/tmp/ovik3-not-a-tty-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    setenv("OVIK3_COM1", file, 1);
    EXPECT_EQ(ZEBOVIK3_Open(1), -100002);
    close(fd);
    unlink(file);

    peer.ServePort(1);
    peer.ServePort(2);
    EXPECT_EQ(ZEBOVIK3_Open(1), 0);
    EXPECT_EQ(ZEBOVIK3_Open(1), -100002); // already open here
    EXPECT_EQ(ZEBOVIK3_Open(2), -100002); // the same line held through another port
    EXPECT_EQ(ZEBOVIK3_Close(1), 0);
    EXPECT_EQ(ZEBOVIK3_Open(2), 0);
}

TEST_F(PtyLine, ClosedPortGivesNegativeResults) {
    EXPECT_LT(CloseCom(1), 0);
    EXPECT_LT(SetComTime(1, 1.0), 0);
    EXPECT_LT(FlushInQ(1), 0);
    EXPECT_LT(FlushOutQ(1), 0);
    EXPECT_LT(ComWrt(1, "#", 1), 0);
    EXPECT_LT(GetOutQLen(1), 0);
    EXPECT_LT(static_cast<signed char>(ComRdByte(1) & 0xFF), 0);
}

TEST_F(PtyLine, PeerGoneEndsReadsAtOnce) {
    auto peer = std::make_unique<PtyPeer>(IdAnswer);
    Connect(*peer);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 10.0), 0);
    peer.reset();
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    auto begin = std::chrono::steady_clock::now();
    EXPECT_LT(ZEBOVIK3_IDLesen(1, 1, text), 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 5.0); // a line that is gone is reported, not waited for
}

} // namespace
