#include "platform/settings/port_url.h"

#include <cstdlib>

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
    // The result is filled in as parsing goes on, so after a false return it may hold some parts;
    // use it on true alone.
    url->rfc2217 = kind == "rfc2217";
    std::string rest = value.substr(scheme + 3);
    size_t colon = std::string::npos;
    if (!rest.empty() && rest[0] == '[') { // an IPv6 address
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return refuse("'" + value + "': an IPv6 address is written [ADDRESS]:PORT",
                          "\u00bb" + value +
                              "\u00ab: eine IPv6-Adresse wird [ADRESSE]:PORT geschrieben");
        }
        // "[::1]:4000" has its bracket at 4, which gives the host "::1" and the colon at 5.
        url->host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        url->host = colon == std::string::npos ? "" : rest.substr(0, colon);
    }
    bool hostOk = !url->host.empty();
    for (char c : url->host)
        hostOk = hostOk && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':');
    const std::string digits = colon == std::string::npos ? "" : rest.substr(colon + 1);
    char *end = nullptr;
    const long port = digits.empty() ? 0 : std::strtol(digits.c_str(), &end, 10);
    // The empty test must come before *end, which is still null when strtol was not called. strtol
    // itself would take a sign, and it stops at the "x" of "40x0", which *end shows.
    if (!hostOk || digits.empty() || *end != '\0' || digits[0] == '-' || digits[0] == '+' ||
        port < 1 || port > 65535) {
        return refuse("'" + value + "' is not " + kind + "://HOST:PORT (PORT 1 to 65535)",
                      "\u00bb" + value + "\u00ab ist nicht " + kind +
                          "://RECHNER:PORT (PORT 1 bis 65535)");
    }
    url->port = static_cast<int>(port);
    return true;
}
