// The driver over network lines, against a small RFC 2217 server of the
// test's own on 127.0.0.1: what is asked of the server, what is refused, and
// what a server that fails does to the line.
#include "driver/ovik3com.h"
#include "platform/serial/failure_words.h"
#include "platform/serial/rs232.h"
#include "tests/loopback.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Drives the driver's calls for COM 1 through a loopback TCP connection and checks both ends of
// it. A test starts a one-connection server, puts its URL into OVIK3_COM1 and only then opens the
// port. The server's thread splits the incoming stream into telnet commands and data, logs both,
// and answers as its behaviour tells it. The test reads copies of those logs while the thread
// still runs. The fixture closes the port after each test and points the variable away from the
// server.
constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kComPort = 44;

// One connection served on a thread: telnet commands answered as told, data
// frames (ending in CR) answered by the device.
class FakeServer {
  public:
    struct Behaviour {
        bool negotiates = true;
        int parity = -1; // the parity answered, -1: as asked
        // Gets the frame with its CR and returns the whole answer, not yet escaped. Left empty,
        // data is logged but never answered.
        std::function<std::string(const std::string &)> device;
        bool closeInAnswer = false; // half the answer, then the connection closed
    };

    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns: the backlog holds the connection until Serve() accepts it.
    explicit FakeServer(Behaviour behaviour) : b_(std::move(behaviour)) {
        listener_ = loopback::Bound(&port_);
        listen(listener_, 1);
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread may be blocked in accept() or recv(); shutting the sockets down wakes it. The
    // join must follow, as destroying a joinable std::thread ends the process.
    ~FakeServer() {
        done_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (client_ >= 0)
            shutdown(client_, SHUT_RDWR);
        thread_.join();
    }
    std::string Url(const char *kind = "rfc2217") const {
        return std::string(kind) + "://127.0.0.1:" + std::to_string(port_);
    }
    // The COM-PORT requests received, as "code:value".
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    std::string Data() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return data_;
    }

  private:
    // MSG_NOSIGNAL makes a send to a peer that has gone fail with an error instead of raising
    // SIGPIPE, which would kill the test program.
    void Send(const std::string &bytes) {
        (void)!send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Parses one byte at a time and keeps its state between reads, so a command split over several
    // TCP segments is read the same way.
    void Serve() {
        client_ = accept(listener_, nullptr, nullptr);
        if (client_ < 0)
            return;
        std::string sub, frame;
        int state = 0; // 0 data, 1 after IAC, 2 option, 3 in SB, 4 IAC in SB
        char c;
        while (!done_ && recv(client_, &c, 1, 0) == 1) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (state == 0 && u == kIac) {
                state = 1;
            } else if (state == 0) {
                std::lock_guard<std::mutex> hold(mutex_);
                data_ += c;
                frame += c;
                // The device runs with the mutex held, so it must not call Data() or Requests().
                if (c == '\r' && b_.device) {
                    std::string answer = b_.device(frame);
                    frame.clear();
                    // An 0xFF in the answer is doubled, or the client would take it for the start
                    // of a telnet command.
                    std::string escaped;
                    for (char a : answer)
                        escaped += a == '\xFF' ? std::string("\xFF\xFF") : std::string(1, a);
                    // Id's answer to address 3 has 17 bytes, so 8 are sent, up to "ZEB-O": the
                    // client gets a beginning but no CR.
                    if (b_.closeInAnswer) {
                        Send(escaped.substr(0, escaped.size() / 2));
                        shutdown(client_, SHUT_RDWR);
                        return;
                    }
                    Send(escaped);
                }
            } else if (state == 1) {
                // A doubled IAC is one data byte 0xFF. Codes 251 to 254 are followed by an option
                // byte, which state 2 drops without a reply; other commands end here.
                state = u == kIac  ? (data_ += c, 0)
                        : u == kSb ? (sub.clear(), 3)
                        : u >= 251 ? 2
                                   : 0;
            } else if (state == 2) {
                state = 0;
            } else if (state == 3) {
                if (u == kIac)
                    state = 4;
                else
                    sub += c;
            } else if (state == 4) {
                // Inside a subnegotiation only IAC SE ends it; a doubled 255 is a value byte and
                // is kept once.
                if (u != kSe) {
                    sub += c;
                    state = 3;
                    continue;
                }
                state = 0;
                // Needs the option, the code and at least one value byte.
                if (sub.size() < 3 || static_cast<unsigned char>(sub[0]) != kComPort)
                    continue;
                const int code = static_cast<unsigned char>(sub[1]);
                // The value comes high byte first: 0, 0, 0x25, 0x80 gives 37 * 256 + 128 = 9600.
                long value = 0;
                for (size_t i = 2; i < sub.size(); ++i)
                    value = value << 8 | static_cast<unsigned char>(sub[i]);
                {
                    // Logged before the answer goes out, so a client that has its answer can rely
                    // on the request being in Requests().
                    std::lock_guard<std::mutex> hold(mutex_);
                    requests_.push_back(std::to_string(code) + ":" + std::to_string(value));
                }
                // A purge (12) is logged but not answered, so a client that waited for a reply to
                // it would stall.
                if (!b_.negotiates || code == 12)
                    continue;
                std::string answer = sub.substr(2);
                if (code == 3 && b_.parity >= 0)
                    answer = std::string(1, static_cast<char>(b_.parity));
                // The server's reply code is the client's plus 100: parity, asked as 3, is
                // answered as 103.
                Send(std::string{char(kIac), char(kSb), char(kComPort), char(code + 100)} + answer +
                     std::string{char(kIac), char(kSe)});
            }
        }
    }

    Behaviour b_;
    int listener_ = -1, client_ = -1, port_ = 0;
    std::atomic<bool> done_{false};
    // Mutable, so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::string data_;
    std::thread thread_;
};

// Answers only a six-byte frame with "IDR" at index 2, and repeats the address byte: '3' gives
// "\x06#3ZEB-OVIK3-NET\r". For other frames the empty string puts nothing on the wire.
std::string Id(const std::string &frame) {
    if (frame.size() == 6 && frame.compare(2, 3, "IDR") == 0)
        return std::string("\x06#") + frame[1] + "ZEB-OVIK3-NET\r";
    return "";
}

class NetLine : public ::testing::Test {
  protected:
    // Runs even when an ASSERT has left the test early, so the next test finds COM 1 closed and no
    // URL of a server that is gone.
    void TearDown() override {
        CloseCom(1);
        setenv("OVIK3_COM1", "/nonexistent/ovik3-com1", 1);
    }
};

TEST_F(NetLine, Rfc2217AsksForTheLineAndCarriesFrames) {
    FakeServer server({.device = Id});
    setenv("OVIK3_COM1", server.Url().c_str(), 1);
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    // 9600 baud, 7 data bits, odd parity (2), 1 stop bit, no flow control (1).
    const std::vector<std::string> line = {"1:9600", "2:7", "3:2", "4:1", "5:1"};
    const std::vector<std::string> asked = server.Requests();
    // Stops here if fewer came, since begin() + 5 below would pass the end.
    ASSERT_GE(asked.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 5), line);
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    ASSERT_EQ(ZEBOVIK3_IDLesen(1, 3, id), 0);
    EXPECT_STREQ(id, "ZEB-OVIK3-NET");
    // The driver's emptied queues are purged at the server, without waiting.
    bool purged = false;
    for (const std::string &r : server.Requests())
        purged = purged || r.rfind("12:", 0) == 0;
    EXPECT_TRUE(purged);
    // A data byte 0xFF goes doubled, and comes back single.
    EXPECT_EQ(ComWrt(1, "#\xFF\r", 3), 3);
    // Id gives no answer to this frame, so there is nothing to wait for; the pause lets the
    // server's thread read the bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(server.Data().find("#\xFF\r"), std::string::npos);
}

TEST_F(NetLine, AServerThatSetsAnotherLineOrNoneIsRefused) {
    const struct {
        FakeServer::Behaviour behaviour;
        int error;
        const char *says;
    } cases[] = {
        {{.parity = 3, .device = Id}, kComErrSettings, "the server set parity 3, not 2"},
        {{.negotiates = false, .device = Id}, kComErrSettings, "did not answer the line settings"},
    };
    // Each case has its own server and port, both gone before the next begins.
    for (const auto &c : cases) {
        FakeServer server(c.behaviour);
        setenv("OVIK3_COM1", server.Url().c_str(), 1);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(ZEBOVIK3_Open(1), -100002);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        EXPECT_EQ(ComLastOpenFailure(1).error, c.error);
        EXPECT_NE(ComOpenFailureWords(ComLastOpenFailure(1), false, true).find(c.says),
                  std::string::npos)
            << ComOpenFailureWords(ComLastOpenFailure(1), false, true);
        // The server logs data even when it does not negotiate, so an empty log shows that none
        // was sent.
        EXPECT_EQ(server.Data(), "") << "no frame to a refused server";
    }
}

TEST_F(NetLine, AConnectionClosedInAnAnswerIsTheLinesFailure) {
    FakeServer server({.device = Id, .closeInAnswer = true});
    setenv("OVIK3_COM1", server.Url().c_str(), 1);
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_LT(ZEBOVIK3_IDLesen(1, 3, id), 0);
    // The time-out is 1 s, so ending within 900 ms tells the two causes apart.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900))
        << "ended by the close, not by the time-out";
    EXPECT_EQ(GetComFailure(1), kComErrHangUp);
}

// The server would log a COM-PORT request whatever its behaviour, so an empty list after a full
// exchange shows that none was sent.
TEST_F(NetLine, RawSocketCarriesTheBytesAsTheyAre) {
    FakeServer server({.negotiates = false, .device = Id});
    setenv("OVIK3_COM1", server.Url("socket").c_str(), 1);
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    ASSERT_EQ(ZEBOVIK3_IDLesen(1, 4, id), 0);
    EXPECT_STREQ(id, "ZEB-OVIK3-NET");
    EXPECT_TRUE(server.Requests().empty()) << "no telnet on a raw socket";
}

TEST_F(NetLine, AServerThatIsNotThereIsSaidSo) {
    // FreePort() has closed its socket again, so the connection is refused at once.
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(loopback::FreePort());
    setenv("OVIK3_COM1", url.c_str(), 1);
    EXPECT_EQ(ZEBOVIK3_Open(1), -100002);
    EXPECT_EQ(ComOpenFailureWords(ComLastOpenFailure(1), false, true),
              url + ": Connection refused");
}

} // namespace
