// A port reached over the network: rfc2217://HOST:PORT (a serial device
// server speaking RFC 2217) or socket://HOST:PORT (raw bytes; the server sets
// the line), each kind by its scheme (line_schemes.h). HOST is a name, an
// IPv4 address or [an IPv6 address].
#pragma once

#include <string>

// The form of what follows "SCHEME://" in a kind's URL: how it is read and
// what a refusal calls its parts.
enum PortUrlForm {
    kHostAndPort, // HOST:PORT, PORT 1 to 65535 and no default
};

struct PortUrl {
    std::string scheme; // the kind of line: "rfc2217", "socket"
    std::string host;
    int port = 0;
};

// Whether the value names a port by a URL at all ("scheme://...").
bool LooksLikePortUrl(const std::string &value);

// The URL's parts; false with why for one that is not well formed.
// whyGerman, if given, gets the same in German.
bool ParsePortUrl(const std::string &value, PortUrl *url, std::string *why,
                  std::string *whyGerman = nullptr);

// The broker the results are forwarded to: mqtt://HOST[:PORT] (1883) or
// mqtts://HOST[:PORT] (TLS, 8883), HOST as above.
struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 0;
};
bool ParseBrokerUrl(const std::string &value, BrokerUrl *url, std::string *why,
                    std::string *whyGerman = nullptr);
