// Serial lines over TCP: socket:// (raw bytes, the server sets the line) and
// rfc2217:// (telnet with the COM-PORT-OPTION: the line set and checked here).
#include "platform/serial/net/com_net.h"

#include "platform/serial/com_errors.h"
#include "platform/serial/net/net_socket.h"
#include "platform/settings/port_url.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Telnet (RFC 854) and its COM-PORT-OPTION (RFC 2217).
enum : unsigned char {
    kSe = 240,
    kSb = 250,
    kWill = 251,
    kWont = 252,
    kDo = 253,
    kDont = 254,
    kIac = 255,
    kBinary = 0,
    kSuppressGoAhead = 3,
    kComPort = 44,
};
// Client requests; the server answers each with the code plus 100.
enum : unsigned char {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kPurgeData = 12,
    kServerOffset = 100,
};
constexpr unsigned char kPurgeReceive = 1, kPurgeTransmit = 2;
constexpr unsigned char kNoFlowControl = 1;
// RFC 2217 numbers parity from 1 (none); the seam from 0.
constexpr unsigned char kParityCode[] = {1, 2, 3, 4, 5};

// How long a server may take to connect, and to answer the line settings.
constexpr double kConnectSeconds = 3.0, kNegotiateSeconds = 3.0;

struct Connection {
    std::intptr_t socket = -1;
    bool rfc2217 = false;
    double byteSeconds = 0.0; // one character on the wire
    double sentUntil = 0.0;   // MonotonicSeconds when what was sent has left the far end
    std::string received;     // data bytes not yet read
    size_t next = 0;          // the first of them
    // The telnet parser between two receives.
    enum State { kData, kCommand, kOption, kSub, kSubCommand } state = kData;
    unsigned char command = 0;
    std::string sub;
    // The line settings asked, and what the server answered to each (-1: nothing yet).
    long asked[6] = {-1, -1, -1, -1, -1, -1};
    long answered[6] = {-1, -1, -1, -1, -1, -1};
};

constexpr int kMaxConnections = 32;
Connection *g_connections[kMaxConnections];

Connection *Get(int handle) {
    return handle >= 0 && handle < kMaxConnections ? g_connections[handle] : nullptr;
}

bool Send(Connection &c, const std::string &bytes, const Deadline &deadline) {
    return NetSend(c.socket, bytes.data(), bytes.size(), deadline) ==
           static_cast<long>(bytes.size());
}

std::string Subnegotiation(unsigned char code, const std::string &value) {
    std::string out = {char(kIac), char(kSb), char(kComPort), char(code)};
    for (char b : value) {
        out += b;
        if (static_cast<unsigned char>(b) == kIac)
            out += b; // doubled inside too
    }
    return out + std::string{char(kIac), char(kSe)};
}

// A server's COM-PORT answer: what it set, kept to check against what was asked.
void Answer(Connection &c, const std::string &sub) {
    if (sub.size() < 2 || static_cast<unsigned char>(sub[0]) != kComPort)
        return; // another option's: not ours
    const unsigned code = static_cast<unsigned char>(sub[1]);
    if (code <= kServerOffset || code > kServerOffset + kSetControl)
        return; // notifications, purge answers: nothing to check
    long value = 0;
    for (size_t i = 2; i < sub.size(); ++i)
        value = value << 8 | static_cast<unsigned char>(sub[i]);
    c.answered[code - kServerOffset] = value;
}

// Options the server offers or asks for: ours are agreed, any other refused,
// each once (an answer to an answer would loop).
void Option(Connection &c, unsigned char command, unsigned char option) {
    const bool ours = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    if (ours || command == kWont || command == kDont)
        return; // what we asked for, or a refusal, needs no reply
    const std::string reply = {char(kIac), char(command == kDo ? kWont : kDont), char(option)};
    Send(c, reply, Deadline::In(1.0));
}

// Takes received bytes apart: data, and telnet's commands between them.
void Take(Connection &c, const char *bytes, long count) {
    for (long i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (!c.rfc2217) {
            c.received += static_cast<char>(b);
            continue;
        }
        switch (c.state) {
        case Connection::kData:
            if (b == kIac)
                c.state = Connection::kCommand;
            else
                c.received += static_cast<char>(b);
            break;
        case Connection::kCommand:
            if (b == kIac) {
                c.received += static_cast<char>(b); // an escaped 0xFF
                c.state = Connection::kData;
            } else if (b == kSb) {
                c.sub.clear();
                c.state = Connection::kSub;
            } else if (b >= kWill && b <= kDont) {
                c.command = b;
                c.state = Connection::kOption;
            } else {
                c.state = Connection::kData; // NOP, GA and the like
            }
            break;
        case Connection::kOption:
            Option(c, c.command, b);
            c.state = Connection::kData;
            break;
        case Connection::kSub:
            if (b == kIac)
                c.state = Connection::kSubCommand;
            else
                c.sub += static_cast<char>(b);
            break;
        case Connection::kSubCommand:
            if (b == kSe) {
                Answer(c, c.sub);
                c.state = Connection::kData;
            } else {
                c.sub += static_cast<char>(b); // IAC IAC inside: one 0xFF
                c.state = Connection::kSub;
            }
            break;
        }
    }
}

// Receives what there is until the deadline; false when the connection failed.
bool Receive(Connection &c, const Deadline &deadline) {
    char buffer[512];
    const long n = NetReceive(c.socket, buffer, sizeof buffer, deadline);
    if (n > 0)
        Take(c, buffer, n);
    return n >= 0;
}

const char *const kSettingNames[] = {"",       "speed",     "data bits",
                                     "parity", "stop bits", "flow control"};

// Asks for the line settings and checks every answer; 0, or a ComError with why.
// The server went away while the line was being set up.
int Closed(ComOpenFailure *why) {
    why->detail = "the server closed the connection";
    why->detailGerman = "der Ger\u00e4teserver hat die Verbindung geschlossen";
    return kComErrOpenFailed;
}

int Negotiate(Connection &c, const ComLineSettings &line, ComOpenFailure *why) {
    const Deadline deadline = Deadline::In(kNegotiateSeconds);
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
    if (!Send(c, hello, deadline))
        return Closed(why);
    for (unsigned char code = kSetBaudRate; code <= kSetControl; ++code) {
        while (c.answered[code] < 0) {
            if (deadline.Passed()) {
                const std::string seconds = std::to_string(static_cast<int>(kNegotiateSeconds));
                why->detail =
                    "the server did not answer the line settings within " + seconds + " s";
                why->detailGerman = "der Ger\u00e4teserver beantwortete die Leitungseinstellungen "
                                    "nicht innerhalb von " +
                                    seconds + " s";
                return kComErrSettings;
            }
            if (!Receive(c, deadline))
                return Closed(why);
        }
        if (c.answered[code] != c.asked[code]) {
            why->detail = std::string("the server set ") + kSettingNames[code] + " " +
                          std::to_string(c.answered[code]) + ", not " +
                          std::to_string(c.asked[code]);
            why->detailGerman = std::string("der Ger\u00e4teserver stellte ") +
                                kSettingNames[code] + " auf " + std::to_string(c.answered[code]) +
                                " statt " + std::to_string(c.asked[code]);
            return kComErrSettings;
        }
    }
    return 0;
}

int LineOpen(const ComOpenRequest *request, ComOpenFailure *why) {
    PortUrl url;
    if (!ParsePortUrl(request->device, &url, &why->detail, &why->detailGerman))
        return kComErrBadArgument;
    const ComLineSettings &line = request->line;
    int slot = 0;
    while (slot < kMaxConnections && g_connections[slot])
        ++slot;
    if (slot == kMaxConnections)
        return kComErrTooManyLines;
    auto *c = new Connection();
    c->rfc2217 = url.rfc2217;
    // A character: start bit, data bits, parity bit, stop bits.
    c->byteSeconds = (1 + line.dataBits + (line.parity ? 1 : 0) + line.stopBits) /
                     static_cast<double>(line.baudRate);
    c->socket = NetConnect(url.host, url.port, Deadline::In(kConnectSeconds), &why->detail,
                           &why->detailGerman);
    int result = c->socket < 0 ? kComErrOpenFailed : 0;
    if (result == 0 && c->rfc2217)
        result = Negotiate(*c, line, why);
    if (result != 0) {
        if (c->socket >= 0)
            NetClose(c->socket);
        delete c;
        return result;
    }
    g_connections[slot] = c;
    return slot;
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
        // And what has come here already (its telnet commands still taken).
        char buffer[512];
        long n = 0;
        while ((n = NetReceive(c->socket, buffer, sizeof buffer, Deadline::In(0.0))) > 0)
            Take(*c, buffer, n);
        c->received.clear();
        c->next = 0;
        if (n < 0)
            return kComErrHangUp;
    } else {
        c->sentUntil = 0.0;
    }
    if (c->rfc2217 && !Send(*c, Subnegotiation(kPurgeData, {char(which)}), Deadline::In(1.0)))
        return kComErrHangUp;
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
    std::string out(bytes, static_cast<size_t>(count));
    if (c->rfc2217) { // 0xFF is telnet's: a data byte 0xFF goes doubled
        out.clear();
        for (int i = 0; i < count; ++i) {
            out += bytes[i];
            if (static_cast<unsigned char>(bytes[i]) == kIac)
                out += bytes[i];
        }
    }
    const long sent = NetSend(c->socket, out.data(), out.size(), Deadline::In(timeout));
    if (sent < 0)
        return kComErrHangUp;
    if (sent < static_cast<long>(out.size()))
        return 0; // the time-out ran out; what went is not counted in halves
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
        if (deadline.Passed())
            return kComErrTimeout;
        if (!Receive(*c, deadline))
            return kComErrHangUp; // the server closed the connection, or it broke
    }
    return static_cast<unsigned char>(c->received[c->next++]);
}

} // namespace

const ComBackend kComNetBackend = {LineOpen,  LineClose,          LineFlushIn, LineFlushOut,
                                   LineWrite, LineOutQueueLength, LineReadByte};
