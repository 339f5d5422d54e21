// The driver over network lines, against a small RFC 2217 server of the
// test's own on 127.0.0.1: what is asked of the server, what is refused, and
// what a server that fails does to the line.
#include "driver/ovik3com.h"
#include "platform/serial/failure_words.h"
#include "platform/serial/net/within_deadline.h"
#include "platform/serial/rs232.h"
#include "tests/support/loopback.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Telnet's command bytes and the option number of RFC 2217: IAC starts a command, SB and SE
// enclose a subnegotiation.
constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kDo = 253, kComPort = 44;

// One connection served on a thread: telnet commands answered as told, data
// frames (ending in CR) answered by the device.
class FakeServer {
  public:
    // The tests fill this with designated initialisers, which C++ accepts in the order of
    // declaration alone, so moving a field breaks them.
    struct Behaviour {
        bool negotiates = true;
        int parity = -1; // the parity answered, -1: as asked
        // Gets a frame with its CR and returns the answer unescaped. An empty answer sends
        // nothing, and with no function set the data is just recorded.
        std::function<std::string(const std::string &)> device;
        bool closeInAnswer = false; // half the answer, then the connection closed
        // Sent before the first purge's answer: what a device said while no
        // client was connected, waiting at the server.
        std::string waiting = {};
    };

    // Listening starts before the thread does, so a client may connect at once: the kernel queues
    // the connection until Serve accepts it.
    explicit FakeServer(Behaviour behaviour) : b_(std::move(behaviour)) {
        listener_ = loopback::Bound(&port_);
        listen(listener_, 1);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: done_ is set first, then the shutdowns wake a thread blocked in accept or
    // recv. Without them the join would wait for a client or a byte that never comes.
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
        // The copy is made under the lock because the serving thread may append while a test
        // looks.
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    std::string Data() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return data_;
    }

  private:
    // MSG_NOSIGNAL turns a send to a closed connection into an error. The SIGPIPE raised otherwise
    // would end the whole test program.
    void Send(const std::string &bytes) {
        (void)!send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Serves a single connection, byte by byte, because a telnet command may be split anywhere
    // between two reads. The state carries over what the last byte began, sub collects a
    // subnegotiation and frame the data since the last CR.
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
                // Held until the answer is sent, so Data() never shows a frame whose answer is
                // still being made. The device function must therefore not call Data() or
                // Requests(), which would deadlock.
                std::lock_guard<std::mutex> hold(mutex_);
                data_ += c;
                frame += c;
                if (c == '\r' && b_.device) {
                    std::string answer = b_.device(frame);
                    frame.clear();
                    std::string escaped;
                    // 0xFF begins a command in telnet, so an answer's byte of that value is sent
                    // twice.
                    for (char a : answer)
                        escaped += a == '\xFF' ? std::string("\xFF\xFF") : std::string(1, a);
                    if (b_.closeInAnswer) {
                        // For the 17 bytes of an id answer this sends 8, so the client has a
                        // beginning but no CR when the connection closes.
                        Send(escaped.substr(0, escaped.size() / 2));
                        shutdown(client_, SHUT_RDWR);
                        return;
                    }
                    Send(escaped);
                }
            } else if (state == 1) {
                // A doubled 0xFF is data, SB starts an empty sub, and 251 to 254 (WILL, WONT, DO,
                // DONT) have an option byte still to come. Other commands are complete and are
                // dropped.
                state = u == kIac  ? (data_ += c, 0)
                        : u == kSb ? (sub.clear(), 3)
                        : u >= 251 ? 2
                                   : 0;
            } else if (state == 2) {
                // The option byte is skipped: this server neither accepts nor refuses what a
                // client offers.
                state = 0;
            } else if (state == 3) {
                if (u == kIac)
                    state = 4;
                else
                    sub += c;
            } else if (state == 4) {
                // Inside a subnegotiation an IAC not followed by SE stands for an escaped byte.
                // That byte is kept once and the collecting goes on.
                if (u != kSe) {
                    sub += c;
                    state = 3;
                    continue;
                }
                state = 0;
                // A request needs the option, a code and at least one value byte. Anything shorter
                // or for another option is neither recorded nor answered.
                if (sub.size() < 3 || static_cast<unsigned char>(sub[0]) != kComPort)
                    continue;
                const int code = static_cast<unsigned char>(sub[1]);
                // The value comes with its highest byte first: 00 00 25 80 becomes 0x2580, so a
                // request with code 1 is recorded as "1:9600".
                long value = 0;
                for (size_t i = 2; i < sub.size(); ++i)
                    value = value << 8 | static_cast<unsigned char>(sub[i]);
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    requests_.push_back(std::to_string(code) + ":" + std::to_string(value));
                }
                // Recorded first and left unanswered second, so that a server told to be silent
                // still shows what it was asked.
                if (!b_.negotiates)
                    continue;
                // Code 12 is the purge. The waiting bytes go out ahead of its answer, so a client
                // can tell them as old by their place in the stream. Clearing them makes this
                // happen once.
                if (code == 12 && !b_.waiting.empty()) {
                    Send(b_.waiting);
                    b_.waiting.clear();
                }
                std::string answer = sub.substr(2);
                if (code == 3 && b_.parity >= 0)
                    answer = std::string(1, static_cast<char>(b_.parity));
                // RFC 2217 numbers a server's answer 100 above the request, so 3 is answered as
                // 103, with the value asked for unless another parity was ordered.
                Send(std::string{char(kIac), char(kSb), char(kComPort), char(code + 100)} + answer +
                     std::string{char(kIac), char(kSe)});
            }
        }
    }

    Behaviour b_;
    int listener_ = -1, client_ = -1, port_ = 0;
    std::atomic<bool> done_{false};
    // Guards requests_ and data_, which the serving thread fills. It is mutable so that the const
    // readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::string data_;
    std::thread thread_;
};

// Answers an id request for whichever address it names: "#5IDR\r" gives "\x06#5ZEB-OVIK3-NET\r",
// the address copied from the second byte. Other frames get an empty string, and thus silence.
std::string Id(const std::string &frame) {
    if (frame.size() == 6 && frame.compare(2, 3, "IDR") == 0)
        return std::string("\x06#") + frame[1] + "ZEB-OVIK3-NET\r";
    return "";
}

class NetLine : public ::testing::Test {
  protected:
    // The driver's port and the environment outlive a test. Closing the port and naming a path
    // that does not exist keep the next test from meeting this one's line. The test's own server
    // is already gone by then, being a local of its body.
    void TearDown() override {
        CloseCom(1);
        setenv("OVIK3_COM1", "/nonexistent/ovik3-com1", 1);
    }
};

TEST_F(NetLine, Rfc2217AsksForTheLineAndCarriesFrames) {
    FakeServer server({.device = Id});
    // The driver learns its device from the environment, so this has to be set before the open.
    setenv("OVIK3_COM1", server.Url().c_str(), 1);
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    // 9600 baud, 7 data bits, odd parity (2), 1 stop bit, no flow control (1).
    const std::vector<std::string> line = {"1:9600", "2:7", "3:2", "4:1", "5:1"};
    // More requests may follow the five settings, such as purges, so the list is compared by its
    // beginning.
    const std::vector<std::string> asked = server.Requests();
    ASSERT_GE(asked.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 5), line);
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    ASSERT_EQ(ZEBOVIK3_IDLesen(1, 3, id), 0);
    EXPECT_STREQ(id, "ZEB-OVIK3-NET");
    // The driver's emptied queues are purged at the server, without waiting.
    bool purged = false;
    // rfind from position 0 tests for a prefix: any request with code 12 counts, whatever its
    // value.
    for (const std::string &r : server.Requests())
        purged = purged || r.rfind("12:", 0) == 0;
    EXPECT_TRUE(purged);
    // A data byte 0xFF goes doubled, and comes back single.
    EXPECT_EQ(ComWrt(1, "#\xFF\r", 3), 3);
    // The write may return before the server's thread has read the bytes, so that thread is given
    // time first.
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
        {{.negotiates = false, .device = Id},
         kComErrSettings,
         "did not answer the line settings within 3 s (speed, data bits, parity, stop bits, flow "
         "control)"},
    };
    for (const auto &c : cases) {
        FakeServer server(c.behaviour);
        setenv("OVIK3_COM1", server.Url().c_str(), 1);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(ZEBOVIK3_Open(1), -100002);
        // The silent server costs the full 3 s in which the settings may be answered, and the rest
        // is margin for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        EXPECT_EQ(ComLastOpenFailure(1).error, c.error);
        EXPECT_NE(ComOpenFailureWords(ComLastOpenFailure(1), false, true).find(c.says),
                  std::string::npos)
            << ComOpenFailureWords(ComLastOpenFailure(1), false, true);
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
    // 900 ms lies below the time-out of 1 s set above, so a driver that merely waited it out would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900))
        << "ended by the close, not by the time-out";
    EXPECT_EQ(GetComFailure(1), kComErrHangUp);
}

// Bytes that waited at the server for the next client are not its answer.
TEST_F(NetLine, WhatWaitedAtTheServerIsNoAnswer) {
    // The waiting bytes look like a proper answer from address 5, the very one asked below. Their
    // form would not give them away, so they have to be discarded at the purge.
    FakeServer server({.device = Id, .waiting = "\x06#5S1R$00\r"});
    setenv("OVIK3_COM1", server.Url().c_str(), 1);
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    ASSERT_EQ(ZEBOVIK3_IDLesen(1, 5, id), 0);
    EXPECT_STREQ(id, "ZEB-OVIK3-NET");
}

TEST_F(NetLine, RawSocketCarriesTheBytesAsTheyAre) {
    // The server would still recognise and record telnet requests, which is what gives the empty
    // list below its meaning.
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
    // The port was bound a moment ago and given up, so a connection to it is refused at once and
    // does not run into a deadline.
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(loopback::FreePort());
    setenv("OVIK3_COM1", url.c_str(), 1);
    EXPECT_EQ(ZEBOVIK3_Open(1), -100002);
    // The flags false, true give the English words with the URL in front, and true, false the
    // German ones without it.
    EXPECT_EQ(ComOpenFailureWords(ComLastOpenFailure(1), false, true),
              url + ": device server not reachable (connection refused)");
    EXPECT_EQ(ComOpenFailureWords(ComLastOpenFailure(1), true, false),
              "Ger\u00e4teserver nicht erreichbar (Verbindung abgelehnt)");
}

// A lookup that never ends (a name server that does not answer) is given up
// at the open's deadline, and the program ends its wait at once on a signal.
TEST(LookupDeadline, AWaitEndsAtTheDeadlineOrTheSignal) {
    // Sleeps well beyond the 600 ms allowed below, yet not for ever, so a thread left behind ends
    // by itself. It captures nothing, so it may outlive the test's variables.
    auto hangs = [] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 1;
    };
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(WithinDeadline<int>(hangs, Deadline::In(0.3)));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(600));
    EXPECT_EQ(WithinDeadline<int>([] { return 7; }, Deadline::In(1.0)), 7);
    begin = std::chrono::steady_clock::now();
    // The signal's part is played by a second thread, which ends the waits after 200 ms while this
    // one stands in a wait of up to 10 s.
    std::thread ender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EndAllWaits();
    });
    EXPECT_FALSE(WithinDeadline<int>(hangs, Deadline::In(10.0)));
    ender.join();
    // Left set, the flag would cut short the waits of later tests in this process. It is reset
    // after the join, when the other thread can no longer set it.
    g_waitsEnded = 0;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(600));
}

// Servers that misbehave, each on its own connection: what ovik3ctl makes of
// them, how long it takes, how much memory, and whether SIGTERM ends it.
class Misbehaving {
  public:
    using Act = std::function<void(int client, const std::atomic<bool> &done)>;
    // Each connection gets a thread of its own for the act, since one server is used by several
    // runs of the program. An act has to return by itself or once done is set, or the destructor
    // waits for it without end.
    explicit Misbehaving(Act act) : act_(std::move(act)) {
        listener_ = loopback::Bound(&port_);
        listen(listener_, 4);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(listener_, nullptr, nullptr);
                // The accept fails once the destructor shuts the listener down. The flag covers a
                // connection that arrives just then.
                if (client < 0 || done_)
                    break;
                clients_.push_back(client);
                served_.emplace_back([this, client] {
                    act_(client, done_);
                    // Ends the connection but keeps the descriptor until the destructor, so its
                    // number cannot be given to another socket meanwhile.
                    shutdown(client, SHUT_RDWR);
                });
            }
        });
    }
    // The accepting thread is joined first because it appends to served_ and clients_. After that
    // both can be walked without a lock, and the descriptors are closed when no act uses them any
    // more.
    ~Misbehaving() {
        done_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
        for (std::thread &t : served_)
            t.join();
        for (int client : clients_)
            close(client);
    }
    std::string Url(const char *kind) const {
        return std::string(kind) + "://127.0.0.1:" + std::to_string(port_);
    }

  private:
    Act act_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> done_{false};
    std::vector<int> clients_;
    std::vector<std::thread> served_;
    std::thread thread_;
};

// Sends until the test ends, without blocking on a client that reads nothing.
void Flood(int client, const std::atomic<bool> &done, const std::string &bytes) {
    size_t at = 0; // a send may take part of the bytes: the stream stays whole
    while (!done) {
        const long n =
            send(client, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        // A full send buffer and a lost client look the same here: both wait 5 ms and try again
        // until done is set.
        if (n < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else
            at = (at + static_cast<size_t>(n)) % bytes.size();
    }
}

// Builds the string byte by byte, so that a zero is kept, where a C string would end.
std::string Iac(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// The answers to 9600 baud, 7 data bits, odd parity (or the parity given), 1
// stop bit, no flow control, after the client's request has come.
void Agree(int client, int parity = 2) {
    // The hello is read but not examined: the answers are fixed, whatever the client asked for.
    char hello[256];
    (void)!recv(client, hello, sizeof hello, 0);
    // The codes 101 to 105 answer the requests 1 to 5. The speed takes four bytes, 0x00002580
    // being 9600.
    const std::string answers = Iac({kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80, kIac, kSe}) +
                                Iac({kIac, kSb, kComPort, 102, 7, kIac, kSe}) +
                                Iac({kIac, kSb, kComPort, 103, parity, kIac, kSe}) +
                                Iac({kIac, kSb, kComPort, 104, 1, kIac, kSe}) +
                                Iac({kIac, kSb, kComPort, 105, 1, kIac, kSe});
    (void)!send(client, answers.data(), answers.size(), MSG_NOSIGNAL);
}

// Waits for the client's next bytes: the open's purge, or a frame.
void AwaitFrame(int client) {
    pollfd first = {client, POLLIN, 0};
    (void)!poll(&first, 1, 3000);
    // What arrives is read and dropped, as only its coming matters to the acts.
    char bytes[256];
    (void)!recv(client, bytes, sizeof bytes, 0);
}

// The line agreed, and the open's purge answered, as ser2net does.
void AgreeAndPurge(int client) {
    Agree(client);
    // The purge comes after the settings are agreed, so it is a second read. Its answer has the
    // code 112, 100 above the request's 12.
    AwaitFrame(client);
    const std::string purged = Iac({kIac, kSb, kComPort, 112, 1, kIac, kSe});
    (void)!send(client, purged.data(), purged.size(), MSG_NOSIGNAL);
}

// The connection reset: its last descriptor goes with SO_LINGER 0.
void Reset(int client) {
    // Lingering switched on with zero seconds makes the last close drop the connection with a
    // reset in place of an orderly end.
    const linger reset = {1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    const int fresh = socket(AF_INET, SOCK_STREAM, 0);
    // dup2 closes the connection but leaves the number in use, now for an unconnected socket. The
    // shutdown and close that Misbehaving does later then cannot strike a descriptor opened by
    // someone else.
    dup2(fresh, client);
    close(fresh);
}

struct Ran {
    // The exit status, or 128 plus the signal that ended the program: 143 for SIGTERM.
    int status = -1;
    // Of the whole run, or counted from the signal if one was sent.
    double seconds = 0.0;
    long maxKiB = 0;
    std::string err;
};

// ovik3ctl against the server; with a signal time, SIGTERM then.
Ran RunCtl(const std::vector<std::string> &args, double termAfter = -1.0) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // The child's error output goes into the pipe, from which the parent collects the words to
        // be checked.
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        std::vector<char *> argv = {const_cast<char *>(OVIK3_CTL_PATH)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(OVIK3_CTL_PATH, argv.data());
        // Reached only if execv fails. _exit leaves out the exit handlers and buffers copied from
        // the test program, and 127 fails the tests that expect a status of 1.
        _exit(127);
    }
    // The parent's own write end must go, or the reader would never see the end of the pipe and
    // its join would hang.
    close(pipeFds[1]);
    std::string err;
    // Reads while the child runs. A child that filled the pipe would otherwise block in its write
    // and spoil the measured time.
    std::thread reader([&] {
        char buffer[512];
        long n = 0;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            err.append(buffer, static_cast<size_t>(n));
    });
    Ran ran;
    double termAt = -1.0;
    if (termAfter >= 0.0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(termAfter));
        kill(child, SIGTERM);
        termAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    int status = 0;
    rusage usage = {};
    // wait4 and not waitpid, because it also gives the resource usage of this one child, with the
    // peak memory in KiB on Linux.
    wait4(child, &status, 0, &usage);
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // With the signal at 0.50 s and the end at 0.62 s, 0.12 s remain.
    if (termAt >= 0.0)
        ran.seconds -= termAt; // from the signal
    reader.join();
    close(pipeFds[0]);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.maxKiB = usage.ru_maxrss;
    ran.err = err;
    return ran;
}

TEST(MisbehavingServer, EndsInItsTimeWithinBoundedMemoryInTheRightWords) {
    // The children inherit these paths, which lead nowhere, so settings on the machine that runs
    // the tests do not change the outcome.
    setenv("OVIK3_SYSTEM_CONF", "/nonexistent/ovik3-system.conf", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
    const std::string nops(4096, '\0');
    std::string nop;
    // 2048 commands of two bytes fill a block of 4096, so the flood is not made of tiny sends.
    for (size_t i = 0; i < 2048; ++i)
        nop += Iac({kIac, 241});
    std::string offers;
    // All 256 options, as WILL (251) for odd numbers and DO (253) for even ones, three bytes each.
    for (int option = 0; option < 256; ++option)
        offers += Iac({kIac, option % 2 ? 251 : 253, option});
    const struct {
        const char *name;
        const char *kind;
        Misbehaving::Act act;
        double seconds; // at most, for id
        const char *says;
        // A * stands for the port, which is known when the server runs. Null leaves out the German
        // run.
        const char *saysGerman = nullptr;
    } cases[] = {
        {"NOPs forever", "rfc2217",
         [&](int c, const std::atomic<bool> &done) {
             Agree(c);
             Flood(c, done, nop);
         },
         7.0, "No answer from device"},
        {"option offers flooded, nothing read", "rfc2217",
         [&](int c, const std::atomic<bool> &done) { Flood(c, done, offers); }, 4.0,
         "did not answer the line settings within 3 s"},
        {"a subnegotiation without end", "rfc2217",
         [&](int c, const std::atomic<bool> &done) {
             (void)!send(c, "\xFF\xFA\x2C", 3, MSG_NOSIGNAL);
             // The block holds no IAC, so the subnegotiation can never end and the client must
             // stop at its own limit.
             Flood(c, done, std::string(4096, 'x'));
         },
         1.0, "broke the telnet protocol (a subnegotiation over 256 bytes)",
         "COM1: rfc2217://127.0.0.1:*: der Ger\u00e4teserver verletzt das Telnet-Protokoll"},
        {"0xFF for ever", "rfc2217",
         [&](int c, const std::atomic<bool> &done) {
             Agree(c);
             // Read as telnet, each pair of these is one data byte 0xFF, so the client gets
             // endless data without a CR.
             Flood(c, done, std::string(4096, '\xFF'));
         },
         7.0, "error -"},
        {"COM-PORT-OPTION refused", "rfc2217",
         [&](int c, const std::atomic<bool> &done) {
             (void)!send(c, "\xFF\xFE\x2C", 3, MSG_NOSIGNAL);
             // The connection is held open so that the refusal alone, and not a close, accounts
             // for the words.
             while (!done)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
         },
         1.0, "the device server does not speak RFC 2217",
         "COM1: rfc2217://127.0.0.1:*: Ger\u00e4teserver kann kein RFC 2217\n"},
        {"settings answered wrong", "rfc2217",
         [&](int c, const std::atomic<bool> &) {
             Agree(c, 3); // even
             // Closing at once might let the client report the lost connection, so it gets a
             // second to judge the wrong parity.
             std::this_thread::sleep_for(std::chrono::seconds(1));
         },
         1.0, "the server set parity"},
        {"in use, said and closed", "rfc2217",
         [&](int c, const std::atomic<bool> &) {
             const std::string text = Iac({kIac, kDo, kComPort}) + "Port already in use\r\n";
             (void)!send(c, text.data(), text.size(), MSG_NOSIGNAL);
         },
         4.0, "device server: port in use"},
        // As ser2net does it: offers, its words, and a close with the
        // client's hello unread, which resets the connection. The client's
        // refusals of the offers then fail to go out before the words are read.
        {"in use, said and reset", "rfc2217",
         [&](int c, const std::atomic<bool> &) {
             pollfd hello = {c, POLLIN, 0};
             (void)!poll(&hello, 1, 2000); // come, and left unread
             // 510 bytes are 170 whole offers, so the words do not begin inside a command and lose
             // a byte to it.
             const std::string text = offers.substr(0, 510) + "Port already in use\r\n";
             (void)!send(c, text.data(), text.size(), MSG_NOSIGNAL);
             const linger reset = {1, 0};
             setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
             const int fresh = socket(AF_INET, SOCK_STREAM, 0);
             dup2(fresh, c); // the connection's last descriptor goes: a reset
             close(fresh);
         },
         4.0, "device server: port in use"},
        {"no device, said and closed", "socket",
         [&](int c, const std::atomic<bool> &) {
             const std::string text = "Device open failure: Value or file not found\r\n";
             (void)!send(c, text.data(), text.size(), MSG_NOSIGNAL);
         },
         1.0, "device server: device not found (Value or file not found)",
         "COM1: socket://127.0.0.1:*: Ger\u00e4teserver: Ger\u00e4t nicht gefunden (Value or file "
         "not found)\n"},
        // A stopped server: the kernel still takes the connection and the
        // bytes, but nothing answers, not even the purge sent with a frame.
        {"stops answering after the open", "rfc2217",
         [&](int c, const std::atomic<bool> &done) {
             AgreeAndPurge(c);
             while (!done)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
         },
         2.0, "COM1: the device server does not answer\n",
         "ovik3ctl: COM1: Ger\u00e4teserver antwortet nicht\n"},
        {"a trickle", "rfc2217",
         [&](int c, const std::atomic<bool> &done) {
             // A NOP every 300 ms makes about ten within the 3 s. A time limit that began anew
             // with each byte would never run out here.
             while (!done && send(c, "\xFF\xF1", 2, MSG_NOSIGNAL) == 2)
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
         },
         4.0, "did not answer the line settings within 3 s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One server for all runs of a case: each run connects anew and meets the act from its
        // beginning.
        Misbehaving server(c.act);
        const std::string url = server.Url(c.kind);
        Ran id = RunCtl({"--lang", "en", "--device", url, "id", "5"});
        EXPECT_EQ(id.status, 1) << id.err;
        EXPECT_LT(id.seconds, c.seconds);
        EXPECT_LT(id.maxKiB, 64 * 1024) << "KiB at most";
        EXPECT_NE(id.err.find(c.says), std::string::npos) << id.err;
        if (c.saysGerman) {
            const Ran german = RunCtl({"--device", url, "id", "5"});
            std::string says = c.saysGerman;
            // The port is what follows the URL's last colon, and it takes the place of the *.
            if (const size_t port = says.find('*'); port != std::string::npos)
                says.replace(port, 1, url.substr(url.rfind(':') + 1));
            EXPECT_NE(german.err.find(says), std::string::npos) << german.err;
        }
        // Watching has no end of its own, so it is stopped after 0.5 s, and the time compared
        // below starts at the signal.
        const Ran watch = RunCtl({"--device", url, "watch", "5"}, 0.5);
        EXPECT_LT(watch.seconds, 1.0) << "after SIGTERM";
        EXPECT_LT(watch.maxKiB, 64 * 1024) << "KiB at most";
        std::printf("%-40s id %.2f s %ld KiB; watch ended %.2f s after SIGTERM\n", c.name,
                    id.seconds, id.maxKiB, watch.seconds);
    }
}

// A line that fails under a single command is said with its reason, as scan
// and watch say it: no "no answer from the device" alone.
TEST(MisbehavingServer, EverySingleCommandSaysWhyTheLineFailed) {
    setenv("OVIK3_SYSTEM_CONF", "/nonexistent/ovik3-system.conf", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
    const struct {
        const char *name;
        Misbehaving::Act act;
        const char *says;
    } servers[] = {
        {"agrees, then resets at the first frame",
         [](int c, const std::atomic<bool> &) {
             // The open has to succeed here, purge included, so that the failure falls into the
             // command's first frame.
             AgreeAndPurge(c);
             AwaitFrame(c);
             Reset(c);
         },
         "COM1: the device server reset the connection\n"},
        {"agrees, then breaks the telnet protocol",
         [](int c, const std::atomic<bool> &done) {
             AgreeAndPurge(c);
             AwaitFrame(c);
             // 300 bytes exceed the 256 a subnegotiation may have, and no SE follows.
             const std::string broken = "\xFF\xFA\x2C" + std::string(300, 'x');
             (void)!send(c, broken.data(), broken.size(), MSG_NOSIGNAL);
             while (!done)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
         },
         "COM1: the device server broke the telnet protocol"},
    };
    const std::vector<std::vector<std::string>> commands = {{"id", "5"},
                                                            {"get", "5", "maxwert"},
                                                            {"set", "5", "maxwert", "600"},
                                                            {"status", "5"},
                                                            {"start", "5"}};
    for (const auto &server : servers) {
        SCOPED_TRACE(server.name);
        for (const std::vector<std::string> &command : commands) {
            SCOPED_TRACE(command[0]);
            // A fresh server for each command, so none meets a connection that an earlier one has
            // left behind.
            Misbehaving fake(server.act);
            std::vector<std::string> args = {"--lang", "en", "--device", fake.Url("rfc2217")};
            args.insert(args.end(), command.begin(), command.end());
            const Ran ran = RunCtl(args);
            EXPECT_EQ(ran.status, 1) << ran.err;
            EXPECT_NE(ran.err.find(server.says), std::string::npos) << ran.err;
        }
    }
}

// Answers the purge requests among the bytes the client sent (carry: a
// request cut off at the end of the last bytes).
void AnswerPurges(int client, const char *bytes, long count, std::string *carry) {
    *carry += std::string(bytes, static_cast<size_t>(std::max(count, 0L)));
    // The beginning of a purge request. Its value and end are not awaited, so the answer goes out
    // as soon as the code is seen.
    const std::string purge = Iac({kIac, kSb, kComPort, 12});
    for (size_t at = carry->find(purge); at != std::string::npos; at = carry->find(purge)) {
        // Removing the text up to and including the request makes sure that it is answered once.
        carry->erase(0, at + purge.size());
        const std::string purged = Iac({kIac, kSb, kComPort, 112, 1, kIac, kSe});
        (void)!send(client, purged.data(), purged.size(), MSG_NOSIGNAL);
    }
    // Four bytes are enough to keep, since a request cut short has at most three here. The rest
    // cannot become a match, and carry stays small however much comes.
    if (carry->size() > purge.size())
        carry->erase(0, carry->size() - purge.size());
}

// A flood of data that has stopped: what came meanwhile goes with the next
// flush, all of it, and the next transaction gets its answer.
TEST_F(NetLine, AFloodThatStoppedIsGoneWithTheNextFlush) {
    // Declared before the server, so that they are destroyed after its threads, which use them,
    // have been joined.
    std::atomic<bool> flooded{false};
    std::atomic<int> connections{0};
    Misbehaving server([&](int c, const std::atomic<bool> &done) {
        AgreeAndPurge(c);
        std::string carry;
        char bytes[512];
        const std::string flood(4096, 'x');
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        const bool first = ++connections == 1; // a line opened again is not flooded
        while (first && std::chrono::steady_clock::now() < until) {
            // Neither the send nor the recv below blocks, so purges are still answered while the
            // client reads nothing and the buffers are full.
            if (send(c, flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            AnswerPurges(c, bytes, recv(c, bytes, sizeof bytes, MSG_DONTWAIT), &carry);
        }
        flooded = true;
        while (!done) {
            pollfd in = {c, POLLIN, 0};
            // A short wait, so that the end of the test is noticed within about 20 ms.
            if (poll(&in, 1, 20) <= 0)
                continue;
            const long n = recv(c, bytes, sizeof bytes, 0);
            if (n <= 0)
                return;
            AnswerPurges(c, bytes, n, &carry);
            if (std::string(bytes, static_cast<size_t>(n)).find("IDR\r") != std::string::npos)
                (void)!send(c, "\x06#5ZEB-OVIK3-NET\r", 17, MSG_NOSIGNAL);
        }
    });
    setenv("OVIK3_COM1", server.Url("rfc2217").c_str(), 1);
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    // The client reads nothing in this time, so the flood piles up in the buffers between the two.
    while (!flooded)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the rest on its way
    int transactions = 0;
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    // The count includes the transaction that succeeds, so an answer at the first try gives 1. The
    // limit of 200 ends the loop if none ever comes.
    for (int result = -1; result != 0 && transactions < 200; ++transactions)
        result = ZEBOVIK3_IDLesen(1, 5, id);
    // One, where the flood has all arrived (a slow build: what was still on
    // its way goes with the second).
    EXPECT_LE(transactions, 2) << "transactions until the answer came";
    // The flood must not have been taken for a failure of the line either.
    EXPECT_EQ(GetComFailure(1), 0);
}

} // namespace
