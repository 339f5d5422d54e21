#include "platform/settings/port_url.h"

#include "platform/settings/line_schemes.h"

#include <cstdlib>

namespace {

// A host name or an IPv4 address: labels of letters, digits and hyphens
// (not at either end), joined by dots; one dot at the end makes it an
// absolute name, as the resolver takes it.
bool HostNameValid(std::string host) {
    if (host.size() > 1 && host.back() == '.')
        host.pop_back();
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

bool Ipv4Valid(const std::string &text) {
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot - start);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos ||
            std::strtol(part.c_str(), nullptr, 10) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos)
            return parts == 4;
        start = dot + 1;
    }
}

// An IPv6 address as RFC 4291 writes it: eight groups of 1 to 4 hex digits,
// one run of them left out as "::", the last two groups maybe an IPv4
// address. No zone: a zone names an interface of one machine.
bool Ipv6Valid(const std::string &text) {
    const size_t gap = text.find("::");
    if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos)
        return false;
    const auto groups = [](const std::string &part, bool last, int *count) {
        if (part.empty())
            return true;
        size_t start = 0;
        for (;;) {
            const size_t colon = part.find(':', start);
            const std::string group = part.substr(start, colon - start);
            if (colon == std::string::npos && last && group.find('.') != std::string::npos) {
                *count += 2;
                return Ipv4Valid(group);
            }
            if (group.empty() || group.size() > 4 ||
                group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return false;
            ++*count;
            if (colon == std::string::npos)
                return true;
            start = colon + 1;
        }
    };
    int count = 0;
    if (gap == std::string::npos)
        return groups(text, true, &count) && count == 8;
    return groups(text.substr(0, gap), false, &count) &&
           groups(text.substr(gap + 2), true, &count) && count < 8;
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
        *hostOk = close != std::string::npos && Ipv6Valid(*host) &&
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

struct Scheme {
    const char *name;
    PortUrlForm form;
};

// Every kind of network line, from the one list of them.
const Scheme kSchemes[] = {
#define OVIK3_SCHEME(id, name, form) {name, form},
    OVIK3_LINE_SCHEMES(OVIK3_SCHEME)
#undef OVIK3_SCHEME
};

// How a refusal names the parts of a form, in English and German.
const char *FormWords(PortUrlForm form, bool german) {
    switch (form) {
    case kHostAndPort:
        break;
    }
    return german ? "RECHNER:PORT" : "HOST:PORT";
}

const Scheme *SchemeNamed(const std::string &name) {
    for (const Scheme &scheme : kSchemes)
        if (name == scheme.name)
            return &scheme;
    return nullptr;
}

} // namespace

bool LooksLikePortUrl(const std::string &value) {
    // A scheme of ours is a URL however it goes on: "rfc2217:/host:4001"
    // is a URL written wrong, not a device of that name.
    for (const Scheme &ours : kSchemes)
        if (value.rfind(std::string(ours.name) + ":", 0) == 0)
            return true;
    const size_t scheme = value.find("://");
    return scheme != std::string::npos && scheme > 0 &&
           value.find_first_of("/\\") == scheme + 1; // no path before it
}

namespace {

struct UrlWords {
    const char *english, *german;
};

// What is wrong in the part after "SCHEME://", named by the part, or null.
const UrlWords *Malformed(const std::string &rest) {
    static const UrlWords kBlank = {"a blank in it", "ein Leerzeichen darin"},
                          kUser = {"a user before HOST", "ein Benutzer vor RECHNER"},
                          kPath = {"a path after PORT", "ein Pfad nach PORT"},
                          kQuery = {"a query after PORT", "eine Abfrage nach PORT"},
                          kFragment = {"a fragment after PORT", "ein Fragment nach PORT"},
                          kBrackets = {"an IPv6 address in brackets: [ADDRESS]:PORT",
                                       "eine IPv6-Adresse in Klammern: [ADRESSE]:PORT"},
                          kZone = {"an IPv6 address without a zone", "eine IPv6-Adresse ohne Zone"},
                          kTwoPorts = {"one PORT", "ein PORT"},
                          kHost = {"HOST a name or an address",
                                   "RECHNER ein Name oder eine Adresse"},
                          kPort = {"PORT 1 to 65535", "PORT 1 bis 65535"};
    if (rest.find_first_of(" \t") != std::string::npos)
        return &kBlank;
    const size_t end = rest.find_first_of("/?#");
    if (end != std::string::npos)
        return rest[end] == '/' ? &kPath : rest[end] == '?' ? &kQuery : &kFragment;
    if (rest.find('@') != std::string::npos)
        return &kUser;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || rest.compare(close + 1, 1, ":") != 0)
            return close == std::string::npos ? &kBrackets : &kPort;
        const std::string host = rest.substr(1, close - 1);
        if (host.find('%') != std::string::npos)
            return &kZone;
        return Ipv6Valid(host) ? nullptr : &kHost;
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
        // host:4001:4002 has a port too many; anything else with colons
        // in the host is an IPv6 address without its brackets.
        const size_t last = rest.rfind(':');
        const bool twoPorts = rest.find(':', colon + 1) == last &&
                              HostNameValid(rest.substr(0, colon)) &&
                              rest.find("::") == std::string::npos;
        return twoPorts ? &kTwoPorts : &kBrackets;
    }
    if (!HostNameValid(rest.substr(0, colon)))
        return &kHost;
    return nullptr; // the port is checked by the caller
}

} // namespace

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
    const Scheme *ours = SchemeNamed(kind);
    if (!ours) {
        std::string forms, formsGerman;
        for (const Scheme &s : kSchemes) {
            const std::string name = s.name;
            forms += (forms.empty() ? "" : " or ") + name + "://" + FormWords(s.form, false);
            formsGerman +=
                (formsGerman.empty() ? "" : " oder ") + name + "://" + FormWords(s.form, true);
            if (value.rfind(name + ":", 0) == 0)
                return refuse("'" + value + "' is not " + name + "://" + FormWords(s.form, false) +
                                  " (two slashes after " + name + ":)",
                              "\u00bb" + value + "\u00ab ist nicht " + name + "://" +
                                  FormWords(s.form, true) + " (zwei Schr\u00e4gstriche nach " +
                                  name + ":)");
        }
        return refuse("'" + value + "' is no port URL: " + forms,
                      "\u00bb" + value +
                          "\u00ab ist keine Netzadresse eines Ports: " + formsGerman);
    }
    url->scheme = kind;
    const std::string rest = value.substr(scheme + 3);
    bool hostOk = false;
    long port = 0;
    const UrlWords *wrong = Malformed(rest);
    if (!wrong) {
        HostAndPort(rest, 0, &url->host, &hostOk, &port);
        static const UrlWords kPort = {"PORT 1 to 65535", "PORT 1 bis 65535"};
        if (port < 1 || port > 65535)
            wrong = &kPort;
    }
    if (wrong)
        return refuse("'" + value + "' is not " + kind + "://" + FormWords(ours->form, false) +
                          " (" + wrong->english + ")",
                      "\u00bb" + value + "\u00ab ist nicht " + kind + "://" +
                          FormWords(ours->form, true) + " (" + wrong->german + ")");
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
