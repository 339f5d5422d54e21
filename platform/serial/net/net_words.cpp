/*
 * Turns network failures and a device server's own messages into pairs of sentences, one English
 * and one German. ConnectionWords works from a failure kind the socket code has already
 * classified, whereas ServerSaid has only raw received text and must find a usable line in it
 * before sorting it by wording. The remaining functions return fixed sentences for faults noticed
 * while a line is in use. Nothing here keeps state or does I/O, so calls may come in any order.
 */
#include "platform/serial/net/net_words.h"

#include "platform/serial/net/telnet.h"

#include <algorithm>
#include <cctype>

namespace {

// Brings its own colon, so an empty system text leaves no dangling ": " at the end of the
// sentence.
std::string Besides(const std::string &system) {
    return system.empty() ? "" : ": " + system;
}

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char from 0x80 up can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

NetWords ConnectionWords(const NetWhy &why, const std::string &host, double seconds) {
    // Adding 0.5 before the cast rounds to the nearest second: 2.6 becomes 3.1 and prints "3 s",
    // 0.4 prints "0 s".
    const std::string s = std::to_string(static_cast<int>(seconds + 0.5)) + " s";
    switch (why.kind) {
    case NetFailure::kHostUnknown:
        return {"host " + host + " not found" + Besides(why.system),
                "Rechner " + host + " nicht gefunden"};
    case NetFailure::kLookupTimedOut:
        return {"no answer from the name server for " + host + " within " + s,
                "Namensaufl\u00f6sung f\u00fcr " + host + " ohne Antwort innerhalb von " + s};
    case NetFailure::kRefused:
        return {"device server not reachable (connection refused)",
                "Ger\u00e4teserver nicht erreichbar (Verbindung abgelehnt)"};
    // The English sentence puts why.system in parentheses without testing it, so this kind must
    // come with a system text; Failed in the socket code sets both together.
    case NetFailure::kUnreachable:
        return {"device server not reachable (" + why.system + ")",
                "Ger\u00e4teserver nicht erreichbar (Netz oder Rechner nicht erreichbar)"};
    case NetFailure::kTimedOut:
        return {"device server not reachable (no answer within " + s + ")",
                "Ger\u00e4teserver nicht erreichbar (keine Antwort innerhalb von " + s + ")"};
    case NetFailure::kClosed:
        return {"the device server closed the connection",
                "der Ger\u00e4teserver hat die Verbindung geschlossen"};
    case NetFailure::kReset:
        return {"the device server reset the connection",
                "der Ger\u00e4teserver hat die Verbindung zur\u00fcckgesetzt"};
    case NetFailure::kNoLocalAddress:
        return {"network error" + Besides(why.system),
                "Netzwerkfehler: dieser Rechner hat keine Adresse f\u00fcr die Verbindung"};
    case NetFailure::kNoResources:
        return {"network error" + Besides(why.system),
                "Netzwerkfehler: dem System fehlen Verbindungen oder Speicher"};
    case NetFailure::kForbidden:
        return {"network error" + Besides(why.system),
                "Netzwerkfehler: das System verbietet die Verbindung (Firewall?)"};
    // Listed by name instead of under a default, so a compiler's switch warning can point out a
    // kind added later. Both go on to the general sentence below.
    case NetFailure::kNone:
    case NetFailure::kOther:
        break;
    }
    // The system's own words are English: said as its words, not as ours.
    return {"network error" + Besides(why.system),
            why.system.empty() ? "Netzwerkfehler"
                               : "Netzwerkfehler (Meldung des Systems: " + why.system + ")"};
}

// *inUse is written on every path, *words only when the result is true.
bool ServerSaid(const std::string &received, NetWords *words, bool *inUse) {
    // Its last line of text: printable, ended by the close or a line end.
    std::string text = received;
    // Trailing line ends go first, or the search below would find the last one and leave an empty
    // line: "Hello\r\nPort already in use\r\n" comes out as "Port already in use".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t line = text.find_last_of("\r\n");
    if (line != std::string::npos)
        text = text.substr(line + 1);
    // Keeps the end of an overlong line, which bounds what can reach the operator's message.
    if (text.size() > 120)
        text = text.substr(text.size() - 120);
    // Refuses control characters and every byte from 0x7F up, so binary data or telnet commands
    // (0xFF) are not shown as words. An empty text passes all_of, hence the separate test for it
    // below.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    *inUse = false;
    if (text.empty() || !printable)
        return false;
    const std::string lower = Lower(text);
    const std::string kOpenFailure = "device open failure";
    // Tested before the open failure, so a line that carries both wordings counts as a port in use
    // and sets *inUse.
    if (lower.find("in use") != std::string::npos) {
        *inUse = true;
        *words = {"device server: port in use", "Ger\u00e4teserver: Port belegt"};
    } else if (lower.rfind(kOpenFailure, 0) == 0) {
        // The offset found in the lowered copy holds for text too, since Lower changes no length;
        // the reason keeps the server's own capitals.
        std::string reason = text.substr(kOpenFailure.size());
        // Drops the separator: ": Value or file not found" becomes "Value or file not found". If
        // only colons and spaces are left, find_first_not_of gives npos and erase empties the
        // string, so no parentheses are added.
        reason.erase(0, reason.find_first_not_of(": "));
        const std::string besides = reason.empty() ? "" : " (" + reason + ")";
        if (Lower(reason).find("not found") != std::string::npos)
            *words = {"device server: device not found" + besides,
                      "Ger\u00e4teserver: Ger\u00e4t nicht gefunden" + besides};
        else
            *words = {"device server: cannot open the device" + besides,
                      "Ger\u00e4teserver: Ger\u00e4t l\u00e4sst sich nicht \u00f6ffnen" + besides};
    } else {
        *words = {"device server: \"" + text + "\"", "Ger\u00e4teserver: \u00bb" + text + "\u00ab"};
    }
    return true;
}

NetWords NoRfc2217() {
    return {"the device server does not speak RFC 2217", "Ger\u00e4teserver kann kein RFC 2217"};
}

NetWords NotAnswering(bool rfc2217) {
    if (rfc2217)
        return {"the device server does not answer", "Ger\u00e4teserver antwortet nicht"};
    return {"the device server does not answer (what was sent is not acknowledged)",
            "Ger\u00e4teserver antwortet nicht (Gesendetes unbest\u00e4tigt)"};
}

NetWords ProtocolBroken() {
    // Taken from the constant that Reader::Take enforces, so the number in the message follows the
    // limit if it changes.
    const std::string bytes = std::to_string(telnet::kMaxSubnegotiation);
    return {"the device server broke the telnet protocol (a subnegotiation over " + bytes +
                " bytes)",
            "der Ger\u00e4teserver verletzt das Telnet-Protokoll (Unterverhandlung \u00fcber " +
                bytes + " Bytes)"};
}
