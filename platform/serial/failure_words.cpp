#include "platform/serial/failure_words.h"

#include "platform/serial/com_errors.h"
#include "platform/text/line_notation.h"

namespace {

// Find takes the first match, so a second row for the same code in one table would never be used.
struct Words {
    int code;
    const char *english;
    const char *german;
};

// Why a port did not open, by the ComError the backend gave.
const Words kOpenWords[] = {
    {kComErrNoDevice, "no such device", "Ger\u00e4t nicht vorhanden (Adapter eingesteckt?)"},
    {kComErrPermission, "permission denied", "keine Zugriffsrechte"},
    {kComErrInUse, "held by another program", "von einem anderen Programm belegt"},
    {kComErrNotATerminal, "not a serial device", "keine serielle Schnittstelle"},
    {kComErrSettings, "the line does not take its settings",
     "nimmt die Leitungseinstellungen nicht an"},
    {kComErrConsole, "is this machine's console", "ist die Konsole dieses Rechners"},
    {kComErrBadArgument, "no usable device name", "kein verwendbarer Ger\u00e4tename"},
    {kComErrTooManyLines, "too many lines open at once", "zu viele Leitungen gleichzeitig offen"},
};

const Words kLineWords[] = {
    {kComErrIo, "input/output error on the line (the device or its adapter may be gone)",
     "Ein-/Ausgabefehler auf der Leitung (Ger\u00e4t oder Adapter getrennt?)"},
    {kComErrHangUp, "the line hung up (the device or its adapter is gone)",
     "Leitung unterbrochen (Ger\u00e4t oder Adapter getrennt)"},
};

// N is deduced from the array, which lets tables of different lengths share the search. nullptr
// means no row, and callers must test for it.
template <size_t N> const Words *Find(const Words (&table)[N], int code) {
    for (const Words &w : table)
        if (w.code == code)
            return &w;
    return nullptr;
}

} // namespace

std::string ComOpenFailureWords(const ComOpenFailure &failure, bool german, bool withDevice) {
    // What the system or the server said besides, and the device: names that
    // could hold anything, so written in the log's notation.
    const std::string detail = NameNotation(
        german && !failure.detailGerman.empty() ? failure.detailGerman : failure.detail);
    if (failure.error == kComErrSettingsFile) {
        // The operator cannot mend the file; the file's own fault stays in the
        // words ovik3ctl ports uses for it.
        if (!withDevice)
            return german ? "Fehler in der Einstellungsdatei" : "settings file error";
        return (german ? "Fehler in der Einstellungsdatei: " : "settings file: ") + detail;
    }
    // A device server's failure is said in its own words: they name the server.
    if (failure.error == kComErrServer && !detail.empty())
        return withDevice && !failure.device.empty() ? NameNotation(failure.device) + ": " + detail
                                                     : detail;
    const std::string besides = detail.empty() ? "" : " (" + detail + ")";
    std::string words;
    if (const Words *w = Find(kOpenWords, failure.error))
        words = (german ? w->german : w->english) + besides;
    else if (german)
        words = "l\u00e4sst sich nicht \u00f6ffnen" + besides;
    else
        words = detail.empty() ? "cannot be opened" : detail;
    return withDevice && !failure.device.empty() ? NameNotation(failure.device) + ": " + words
                                                 : words;
}

std::string ComLineFailureWords(int failure, bool german) {
    if (const Words *w = Find(kLineWords, failure))
        return german ? w->german : w->english;
    // Reached by a code without a row, such as kComErrTimeout.
    return german ? "die Leitung ist ausgefallen" : "the line failed";
}
