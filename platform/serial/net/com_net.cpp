// Serial lines over TCP: socket:// (raw bytes, the server sets the line) and
// rfc2217:// (telnet with the COM-PORT-OPTION: the line set and checked here).
//
// The server is outside input: every operation has its own time limit and
// ends at once when the program ends (Deadline), and everything kept of what
// the server sends is bounded.
//
// What device servers do, as met with ser2net (4.3) and kept here so that
// nobody has to learn it again:
// - A client right after one that left is told "Port already in use" while
//   the server still lets the device go; so is any trial connection made to
//   see whether it listens (the tests read the socket table instead). The
//   open asks again every 0.2 s within its own time.
// - Refusing a client (port in use, "Device open failure: ..." for an
//   adapter that is not there), it sends its telnet offers, then its words,
//   then closes; bytes of ours still unread make that close a reset. A send
//   then fails at once while the words still wait in the socket: they are
//   read before the failure is said.
// - It sends the answer to a purge and holds what follows until that answer
//   is acknowledged (Nagle): every segment is acknowledged at once, or each
//   transaction waits 40 ms.
// - With chardelay on it holds what the device sent for up to two
//   characters' time (20 ms at most) for more to come.
// - What the device sent while no client was connected (a late answer to
//   the last client) waits at the server and is sent to the next one before
//   anything else; so may bytes it read from the device just before the
//   open's purge. The open drops what comes before the purge's answer and
//   for the character delay after it.
// - It may answer only some purges (one for two requests), so a missing
//   answer is a stall only when none at all came for a second.
// - Stopped (SIGSTOP), its kernel still takes and acknowledges our bytes:
//   only its unanswered purges tell. A stopped raw server is not told apart
//   from a silent device; a machine gone is, by bytes left unacknowledged.
#include "platform/serial/net/com_net.h"

#include "platform/serial/com_errors.h"
#include "platform/serial/net/net_socket.h"
#include "platform/serial/net/net_words.h"
#include "platform/serial/net/telnet.h"
#include "platform/settings/port_url.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

using namespace telnet;

constexpr unsigned char kPurgeReceive = 1, kPurgeTransmit = 2;
constexpr unsigned char kNoFlowControl = 1;
// RFC 2217 numbers parity from 1 (none); the seam from 0.
constexpr unsigned char kParityCode[] = {1, 2, 3, 4, 5};

// The open: name lookup, connect, and tries again while the server's port is
// still held by a client that just left. Then the line settings.
constexpr double kOpenSeconds = 3.0, kNegotiateSeconds = 3.0;
// A raw server that cannot open its device says so and closes at once: the
// open waits this long for that, since no exchange would tell.
constexpr double kRawGraceSeconds = 0.1;
// How long a request to the server (a purge) may wait to be sent.
constexpr double kRequestSeconds = 1.0;
// Received data not yet read: beyond this, more is dropped, as a UART
// overruns.
constexpr size_t kReceivedAtMost = 64 * 1024;
// A flush takes all that has come, in one go, for at most this long and this
// much (more than a socket's receive buffer holds): a backlog is gone at
// once, and a server that never stops sending does not hold the flush.
constexpr double kFlushSeconds = 0.1;
constexpr size_t kFlushBytesAtMost = 8 * 1024 * 1024;
// After the line settings, the answer to one purge: what the device sent
// while no client was connected waits at the server and comes before it.
// A server that does not answer purges is waited for this long, once. A
// server may also have read such bytes from its device before the purge and
// hold them for its character delay (ser2net: at most 20 ms): what comes in
// this long after the answer goes too.
constexpr double kOpenPurgeSeconds = 1.0, kOpenSettleSeconds = 0.03;
// A server that answers purges and leaves one unanswered this long, or a
// raw line whose bytes sent are not acknowledged this long, has stalled (a
// stopped server, a broken network): a silent device would not stop it.
constexpr double kStallSeconds = 1.0;

struct Connection {
    std::intptr_t socket = -1;
    bool rfc2217 = false;
    double byteSeconds = 0.0; // one character on the wire
    double sentUntil = 0.0;   // MonotonicSeconds when what was sent has left the far end
    std::string received;     // data bytes not yet read
    size_t next = 0;          // the first of them
    Reader telnet;
    std::string replies; // owed to the server: sent as the socket takes them
    // The line settings asked (-1: none).
    long asked[kSetControl + 1] = {-1, -1, -1, -1, -1, -1};
    bool answersPurges = false; // the server answered the open's purge
    // The first purge sent after the server's last purge answer, when it
    // was sent, and how many answers had come then.
    bool awaitingPurge = false;
    double awaitingSince = 0.0;
    unsigned long answersThen = 0;
    double lastSent = 0.0; // MonotonicSeconds of the last data sent
    bool failed = false;
    NetWords failure;   // why, once it failed
    bool inUse = false; // the server said its port is held by another client
};

constexpr int kMaxConnections = 32;
Connection *g_connections[kMaxConnections];

Connection *Get(int handle) {
    return handle >= 0 && handle < kMaxConnections ? g_connections[handle] : nullptr;
}

// The first failure is the one said: what came after follows from it.
bool Fail(Connection &c, const NetWords &words) {
    if (!c.failed) {
        c.failed = true;
        c.failure = words;
    }
    return false;
}

// Received data, kept up to the bound: beyond it, dropped as a UART overruns.
void Keep(Connection &c, const std::string &data) {
    if (c.next > 0 && c.received.size() + data.size() > kReceivedAtMost) {
        c.received.erase(0, c.next);
        c.next = 0;
    }
    const size_t room = kReceivedAtMost - std::min(kReceivedAtMost, c.received.size());
    c.received.append(data, 0, std::min(room, data.size()));
}

// The data bytes among received ones: over RFC 2217, telnet's commands are
// taken out and their answers added to *replies. False when the server broke
// the telnet protocol.
bool Data(Connection &c, const char *bytes, size_t count, std::string *data, std::string *replies) {
    if (c.rfc2217)
        return c.telnet.Take(bytes, count, data, replies);
    data->assign(bytes, count);
    return true;
}

// What came before the failure and is still unread. A server that closes
// with bytes of ours unread resets the connection: a send fails at once,
// while its last words still wait in the socket. Nothing is answered now.
void TakeLastWords(Connection &c) {
    char buffer[512];
    std::string data, unanswered;
    for (size_t taken = 0; taken < kReceivedAtMost;) {
        NetWhy ignored;
        const long n = NetReceive(c.socket, buffer, sizeof buffer, Deadline::In(0.0), &ignored);
        if (n <= 0)
            return;
        taken += static_cast<size_t>(n);
        data.clear();
        if (!Data(c, buffer, static_cast<size_t>(n), &data, &unanswered))
            return;
        Keep(c, data);
    }
}

// The connection failed: in the server's own words where it said something
// before it closed, else in the system's.
bool Lost(Connection &c, const NetWhy &why) {
    if (!c.failed)
        TakeLastWords(c);
    NetWords said;
    if (ServerSaid(c.received.substr(c.next), &said, &c.inUse))
        return Fail(c, said);
    return Fail(c, ConnectionWords(why, "", kOpenSeconds));
}

bool Send(Connection &c, const std::string &bytes, const Deadline &deadline) {
    NetWhy why;
    const long sent = NetSend(c.socket, bytes.data(), bytes.size(), deadline, &why);
    if (sent < 0)
        return Lost(c, why);
    return sent == static_cast<long>(bytes.size());
}

// A purge request; its answer tells that the server is there.
bool SendPurge(Connection &c, unsigned char which, const Deadline &deadline) {
    if (!c.awaitingPurge || c.telnet.PurgesAnswered() != c.answersThen) {
        c.awaitingPurge = true;
        c.awaitingSince = MonotonicSeconds();
        c.answersThen = c.telnet.PurgesAnswered();
    }
    return Send(c, Subnegotiation(kPurgeData, {char(which)}), deadline);
}

// Whether the server stopped answering, after a read that got nothing.
bool Stalled(Connection &c) {
    const double now = MonotonicSeconds();
    // No purge answer at all since: a server that answers only some of
    // them (one for two requests) is no stalled one.
    if (c.rfc2217)
        return c.answersPurges && c.awaitingPurge && c.telnet.PurgesAnswered() == c.answersThen &&
               now - c.awaitingSince >= kStallSeconds;
    return c.lastSent > 0.0 && now - c.lastSent >= kStallSeconds && NetUnacknowledged(c.socket) > 0;
}

// The refusals owed to the server, as far as it takes them now: a server
// that offers options and reads nothing never holds the line up.
bool SendReplies(Connection &c) {
    if (c.replies.empty())
        return true;
    NetWhy why;
    const long sent =
        NetSend(c.socket, c.replies.data(), c.replies.size(), Deadline::In(0.0), &why);
    if (sent < 0)
        return Lost(c, why);
    c.replies.erase(0, static_cast<size_t>(sent));
    return true;
}

// Takes received bytes apart: data, and telnet's commands between them.
bool Take(Connection &c, const char *bytes, long count) {
    std::string data;
    if (!Data(c, bytes, static_cast<size_t>(count), &data, &c.replies))
        return Fail(c, ProtocolBroken());
    Keep(c, data);
    return SendReplies(c);
}

// Receives what comes before the deadline: true with or without bytes,
// false when the connection failed.
bool Receive(Connection &c, const Deadline &deadline, long *count = nullptr) {
    if (c.failed)
        return false;
    char buffer[512];
    NetWhy why;
    const long n = NetReceive(c.socket, buffer, sizeof buffer, deadline, &why);
    if (count)
        *count = n;
    if (n < 0)
        return Lost(c, why);
    return n == 0 || Take(c, buffer, n);
}

const char *const kSettingNames[] = {"",       "speed",     "data bits",
                                     "parity", "stop bits", "flow control"};
const char *const kSettingNamesGerman[] = {
    "", "Geschwindigkeit", "Datenbits", "Parit\u00e4t", "Stoppbits", "Flusssteuerung"};

std::string Hello(Connection &c, const ComLineSettings &line) {
    std::string hello = {char(kIac), char(kWill), char(kBinary),
                         char(kIac), char(kDo),   char(kBinary),
                         char(kIac), char(kWill), char(kSuppressGoAhead),
                         char(kIac), char(kDo),   char(kSuppressGoAhead),
                         char(kIac), char(kWill), char(kComPort)};
    const unsigned long baud = static_cast<unsigned long>(line.baudRate);
    c.asked[kSetBaudRate] = static_cast<long>(baud);
    c.asked[kSetDataSize] = line.dataBits;
    c.asked[kSetParity] = kParityCode[line.parity];
    c.asked[kSetStopSize] = line.stopBits;
    c.asked[kSetControl] = kNoFlowControl;
    hello += Subnegotiation(kSetBaudRate,
                            {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)});
    for (unsigned char code : {kSetDataSize, kSetParity, kSetStopSize, kSetControl})
        hello += Subnegotiation(code, {char(c.asked[code])});
    return hello;
}

int Refused(const NetWords &words, ComOpenFailure *why, int error = kComErrServer) {
    why->detail = words.english;
    why->detailGerman = words.german;
    return error;
}

// Asks for the line settings and checks every answer; 0, or a ComError with why.
int Negotiate(Connection &c, const ComLineSettings &line, ComOpenFailure *why) {
    const Deadline deadline = Deadline::In(kNegotiateSeconds);
    if (!Send(c, Hello(c, line), deadline))
        return Refused(c.failed ? c.failure : ConnectionWords({}, "", kNegotiateSeconds), why);
    for (unsigned char code = kSetBaudRate; code <= kSetControl; ++code) {
        while (c.telnet.Answered(code) < 0) {
            if (c.telnet.ComPortRefused())
                return Refused(NoRfc2217(), why);
            if (deadline.Passed()) {
                const std::string seconds = std::to_string(static_cast<int>(kNegotiateSeconds));
                std::string english, german; // every setting left unanswered
                for (unsigned char left = code; left <= kSetControl; ++left)
                    if (c.telnet.Answered(left) < 0) {
                        english += std::string(english.empty() ? "" : ", ") + kSettingNames[left];
                        german +=
                            std::string(german.empty() ? "" : ", ") + kSettingNamesGerman[left];
                    }
                return Refused({"the server did not answer the line settings within " + seconds +
                                    " s (" + english + ")",
                                "der Ger\u00e4teserver beantwortete die Leitungseinstellungen "
                                "nicht innerhalb von " +
                                    seconds + " s (" + german + ")"},
                               why, kComErrSettings);
            }
            if (!Receive(c, deadline))
                return Refused(c.failure, why);
        }
        const long answered = c.telnet.Answered(code), asked = c.asked[code];
        if (answered != asked) {
            return Refused({std::string("the server set ") + kSettingNames[code] + " " +
                                std::to_string(answered) + ", not " + std::to_string(asked),
                            std::string("der Ger\u00e4teserver stellte ") +
                                kSettingNamesGerman[code] + " auf " + std::to_string(answered) +
                                " statt " + std::to_string(asked)},
                           why, kComErrSettings);
        }
    }
    // What the device said while no client was connected waits at the
    // server: it is dropped with what came during the settings.
    const unsigned long answered = c.telnet.PurgesAnswered();
    if (!SendPurge(c, kPurgeReceive, deadline))
        return Refused(c.failed ? c.failure : ConnectionWords({}, "", kNegotiateSeconds), why);
    // A server that floods is not waited on: it is not quiet before a frame.
    const Deadline purged = Deadline::In(std::fmin(kOpenPurgeSeconds, deadline.SecondsLeft()));
    long count = 0;
    for (size_t taken = 0;
         c.telnet.PurgesAnswered() == answered && !purged.Passed() && taken < kReceivedAtMost;
         taken += static_cast<size_t>(count))
        if (!Receive(c, purged, &count))
            return Refused(c.failure, why);
    c.answersPurges = c.telnet.PurgesAnswered() > answered;
    const Deadline settled = Deadline::In(std::fmin(kOpenSettleSeconds, deadline.SecondsLeft()));
    for (size_t taken = 0; !settled.Passed() && taken < kReceivedAtMost;
         taken += static_cast<size_t>(count))
        if (!Receive(c, settled, &count))
            return Refused(c.failure, why);
    return 0;
}

// A raw server has nothing to negotiate; one that cannot open its device (or
// whose port another client holds) says so and closes at once.
int AwaitRawRefusal(Connection &c, const Deadline &openDeadline, ComOpenFailure *why) {
    const Deadline grace = Deadline::In(std::fmin(kRawGraceSeconds, openDeadline.SecondsLeft()));
    long count = 0;
    while (!grace.Passed()) {
        if (!Receive(c, grace, &count))
            return Refused(c.failure, why);
        if (count == 0)
            break; // the grace passed with nothing
    }
    return 0;
}

int Connect(Connection &c, const PortUrl &url, const ComLineSettings &line,
            const Deadline &deadline, ComOpenFailure *why) {
    NetWhy failed;
    c.socket = NetConnect(url.host, url.port, deadline, &failed);
    if (c.socket < 0)
        return Refused(ConnectionWords(failed, url.host, kOpenSeconds), why);
    return c.rfc2217 ? Negotiate(c, line, why) : AwaitRawRefusal(c, deadline, why);
}

int LineOpen(const ComOpenRequest *request, ComOpenFailure *why, bool rfc2217) {
    PortUrl url;
    if (!ParsePortUrl(request->device, &url, &why->detail, &why->detailGerman))
        return kComErrBadArgument;
    const ComLineSettings &line = request->line;
    int slot = 0;
    while (slot < kMaxConnections && g_connections[slot])
        ++slot;
    if (slot == kMaxConnections)
        return kComErrTooManyLines;
    const Deadline deadline = Deadline::In(kOpenSeconds);
    for (;;) {
        auto *c = new Connection();
        c->rfc2217 = rfc2217;
        // A character: start bit, data bits, parity bit, stop bits.
        c->byteSeconds = (1 + line.dataBits + (line.parity ? 1 : 0) + line.stopBits) /
                         static_cast<double>(line.baudRate);
        const int result = Connect(*c, url, line, deadline, why);
        if (result == 0) {
            c->received.clear();
            g_connections[slot] = c;
            return slot;
        }
        const bool inUse = c->inUse;
        if (c->socket >= 0)
            NetClose(c->socket);
        delete c;
        // A server whose last client just left may not have let its device
        // go yet: asked again, within the open's time.
        if (!inUse || deadline.SecondsLeft() < 0.3)
            return result;
        Deadline::In(0.2).Await();
    }
}

int LineClose(int handle) {
    Connection *c = Get(handle);
    if (!c)
        return kComErrNotOpen;
    NetClose(c->socket);
    delete c;
    g_connections[handle] = nullptr;
    return 0;
}

// The server's buffers are purged by a request that needs no answer: no round
// trip is added to a transaction. Raw sockets have no such request.
int Purge(int handle, unsigned char which) {
    Connection *c = Get(handle);
    if (!c)
        return kComErrNotOpen;
    if (which == kPurgeReceive) {
        // And all that has come here already (its telnet commands still
        // taken), within the flush's time.
        const Deadline flush = Deadline::In(kFlushSeconds);
        long count = 1;
        for (size_t taken = 0; count > 0 && taken < kFlushBytesAtMost && !flush.Passed();
             taken += static_cast<size_t>(count)) {
            if (!Receive(*c, Deadline::In(0.0), &count))
                return kComErrHangUp;
            c->received.clear();
            c->next = 0;
        }
    } else {
        c->sentUntil = 0.0;
    }
    if (c->rfc2217 && (!SendReplies(*c) || !SendPurge(*c, which, Deadline::In(kRequestSeconds))))
        return c->failed ? kComErrHangUp : 0;
    return 0;
}

int LineFlushIn(int handle) {
    return Purge(handle, kPurgeReceive);
}

int LineFlushOut(int handle) {
    return Purge(handle, kPurgeTransmit);
}

int LineWrite(int handle, const char *bytes, int count, double timeout) {
    Connection *c = Get(handle);
    if (!c)
        return kComErrNotOpen;
    if (c->failed || !SendReplies(*c))
        return kComErrHangUp;
    // 0xFF is telnet's: a data byte 0xFF goes doubled.
    const std::string out = c->rfc2217 ? Escaped(bytes, static_cast<size_t>(count))
                                       : std::string(bytes, static_cast<size_t>(count));
    if (!Send(*c, out, Deadline::In(timeout)))
        return c->failed ? kComErrHangUp : 0; // the time-out ran out: none counted in halves
    c->lastSent = MonotonicSeconds();
    // On the wire after the server got it: as long as the frame takes there.
    c->sentUntil = std::fmax(c->sentUntil, MonotonicSeconds()) + count * c->byteSeconds;
    return count;
}

int LineOutQueueLength(int handle) {
    Connection *c = Get(handle);
    if (!c)
        return kComErrNotOpen;
    const double left = c->sentUntil - MonotonicSeconds();
    return left > 0.0 ? static_cast<int>(std::ceil(left / c->byteSeconds)) : 0;
}

int LineReadByte(int handle, double timeout) {
    Connection *c = Get(handle);
    if (!c)
        return kComErrNotOpen;
    const Deadline deadline = Deadline::In(timeout);
    while (c->next >= c->received.size()) {
        c->received.clear();
        c->next = 0;
        if (deadline.Passed()) {
            // Nothing from the device: or nothing from the server at all.
            if (Stalled(*c)) {
                Fail(*c, NotAnswering(c->rfc2217));
                return kComErrHangUp;
            }
            return kComErrTimeout;
        }
        if (!Receive(*c, deadline))
            return kComErrHangUp; // the server closed the connection, or it broke
    }
    return static_cast<unsigned char>(c->received[c->next++]);
}

std::string LineConfirmed(int handle) {
    const Connection *c = Get(handle);
    if (!c || !c->rfc2217)
        return "";
    static const char *const kParity[] = {"", "no", "odd", "even", "mark", "space"};
    static const char *const kFlow[] = {"", "no flow control", "XON/XOFF", "hardware flow control"};
    const Reader &t = c->telnet;
    const long parity = t.Answered(kSetParity), flow = t.Answered(kSetControl);
    return "the server confirmed " + std::to_string(t.Answered(kSetBaudRate)) + " baud, " +
           std::to_string(t.Answered(kSetDataSize)) + " data bits, " +
           (parity >= 1 && parity <= 5 ? kParity[parity] : "?") + " parity, " +
           (t.Answered(kSetStopSize) == 3 ? "1.5" : std::to_string(t.Answered(kSetStopSize))) +
           (t.Answered(kSetStopSize) == 1 ? " stop bit, " : " stop bits, ") +
           (flow >= 1 && flow <= 3 ? kFlow[flow] : "?");
}

bool LineFailure(int handle, ComOpenFailure *why) {
    const Connection *c = Get(handle);
    if (!c || !c->failed)
        return false;
    why->detail = c->failure.english;
    why->detailGerman = c->failure.german;
    return true;
}

int Rfc2217Open(const ComOpenRequest *request, ComOpenFailure *why) {
    return LineOpen(request, why, true);
}

int SocketOpen(const ComOpenRequest *request, ComOpenFailure *why) {
    return LineOpen(request, why, false);
}

// The two kinds differ in their open only: a connection knows its kind.
const ComBackend kRfc2217Backend = {Rfc2217Open,  LineClose,     LineFlushIn,
                                    LineFlushOut, LineWrite,     LineOutQueueLength,
                                    LineReadByte, LineConfirmed, LineFailure};
const ComBackend kSocketBackend = {SocketOpen,   LineClose,     LineFlushIn,
                                   LineFlushOut, LineWrite,     LineOutQueueLength,
                                   LineReadByte, LineConfirmed, LineFailure};

bool OnlyAConnectionTells(const std::string &) {
    return true;
}

} // namespace

const LineKind kLineKind_rfc2217 = {&kRfc2217Backend, OnlyAConnectionTells};
const LineKind kLineKind_socket = {&kSocketBackend, OnlyAConnectionTells};
