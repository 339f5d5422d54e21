#include "platform/settings/port_url.h"

#include <cstdlib>

namespace {

// A host name or an IPv4 address: labels of letters, digits and hyphens
// (not at either end), joined by dots.
bool HostNameValid(const std::string &host) {
    if (host.empty() || host.size() > 253)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = host.find('.', start);
        const std::string label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-'))
                return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

// Host and port as a URL writes them, and nothing else: no blank, no user,
// no path, no port number in another notation. The port is 0 when it is not
// well formed, the default when it is left out (0: it may not be).
void HostAndPort(const std::string &rest, long defaultPort, std::string *host, bool *hostOk,
                 long *port) {
    size_t colon = std::string::npos;
    if (!rest.empty() && rest[0] == '[') { // an IPv6 address
        const size_t close = rest.find(']');
        *host = close == std::string::npos ? "" : rest.substr(1, close - 1);
        colon =
            close == std::string::npos || close + 1 >= rest.size() ? std::string::npos : close + 1;
        *hostOk = close != std::string::npos && host->find(':') != std::string::npos &&
                  host->find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos &&
                  (colon != std::string::npos || close + 1 == rest.size());
        if (colon != std::string::npos && rest[colon] != ':')
            *hostOk = false;
    } else {
        colon = rest.find(':');
        *host = rest.substr(0, colon);
        *hostOk = HostNameValid(*host);
    }
    if (colon == std::string::npos) {
        *port = defaultPort;
        return;
    }
    const std::string digits = rest.substr(colon + 1);
    const bool digitsOk = !digits.empty() && digits.size() <= 5 &&
                          digits.find_first_not_of("0123456789") == std::string::npos;
    *port = digitsOk ? std::strtol(digits.c_str(), nullptr, 10) : 0;
}

} // namespace

bool LooksLikePortUrl(const std::string &value) {
    const size_t scheme = value.find("://");
    return scheme != std::string::npos && scheme > 0 &&
           value.find_first_of("/\\") == scheme + 1; // no path before it
}

bool ParsePortUrl(const std::string &value, PortUrl *url, std::string *why,
                  std::string *whyGerman) {
    const auto refuse = [why, whyGerman](const std::string &english, const std::string &german) {
        *why = english;
        if (whyGerman)
            *whyGerman = german;
        return false;
    };
    const size_t scheme = value.find("://");
    const std::string kind = scheme == std::string::npos ? "" : value.substr(0, scheme);
    if (kind != "rfc2217" && kind != "socket") {
        return refuse("'" + value + "' is no port URL: rfc2217://HOST:PORT or socket://HOST:PORT",
                      "\u00bb" + value +
                          "\u00ab ist keine Netzadresse eines Ports: rfc2217://RECHNER:PORT oder "
                          "socket://RECHNER:PORT");
    }
    url->rfc2217 = kind == "rfc2217";
    const std::string rest = value.substr(scheme + 3);
    if (!rest.empty() && rest[0] == '[' &&
        (rest.find(']') == std::string::npos || rest.find("]:") == std::string::npos)) {
        return refuse("'" + value + "': an IPv6 address is written [ADDRESS]:PORT",
                      "\u00bb" + value +
                          "\u00ab: eine IPv6-Adresse wird [ADRESSE]:PORT geschrieben");
    }
    bool hostOk = false;
    long port = 0;
    HostAndPort(rest, 0, &url->host, &hostOk, &port);
    if (!hostOk || port < 1 || port > 65535) {
        return refuse("'" + value + "' is not " + kind + "://HOST:PORT (" +
                          (hostOk ? "PORT 1 to 65535" : "HOST a name or an address") + ")",
                      "\u00bb" + value + "\u00ab ist nicht " + kind + "://RECHNER:PORT (" +
                          (hostOk ? "PORT 1 bis 65535" : "RECHNER ein Name oder eine Adresse") +
                          ")");
    }
    url->port = static_cast<int>(port);
    return true;
}

bool ParseBrokerUrl(const std::string &value, BrokerUrl *url, std::string *why,
                    std::string *whyGerman) {
    const auto refuse = [why, whyGerman](const std::string &english, const std::string &german) {
        *why = english;
        if (whyGerman)
            *whyGerman = german;
        return false;
    };
    const size_t scheme = value.find("://");
    const std::string kind = scheme == std::string::npos ? "" : value.substr(0, scheme);
    const std::string form = "mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (PORT 1 to 65535)";
    const std::string formGerman =
        "mqtt://RECHNER[:PORT] oder mqtts://RECHNER[:PORT] (PORT 1 bis 65535)";
    if (kind != "mqtt" && kind != "mqtts")
        return refuse("'" + value + "' is no broker URL: " + form,
                      "\u00bb" + value + "\u00ab ist keine Broker-Adresse: " + formGerman);
    url->tls = kind == "mqtts";
    bool hostOk = false;
    long port = 0;
    HostAndPort(value.substr(scheme + 3), url->tls ? 8883 : 1883, &url->host, &hostOk, &port);
    if (!hostOk || port < 1 || port > 65535)
        return refuse("'" + value + "' is not " + form,
                      "\u00bb" + value + "\u00ab ist nicht " + formGerman);
    url->port = static_cast<int>(port);
    return true;
}
