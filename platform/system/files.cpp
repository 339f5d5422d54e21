/*
 * Puts error codes into English or German words, from a table first and strerror second, and
 * separately trims the bytes read from a file's end to the whole lines that AppendRecord hands to
 * its record maker.
 */
#include "platform/system/files.h"

#include <cerrno>
#include <cstring>

namespace {

struct Words {
    int code;
    const char *english;
    const char *german;
};

// In English the system's own words; these are the German ones.
const Words kFileWords[] = {
    {kNotARegularFile, "not a regular file", "keine gew\u00f6hnliche Datei"},
    {kFileLocked, "locked by another program", "von einem anderen Programm gesperrt"},
    {ENOENT, nullptr, "Datei oder Ordner nicht vorhanden"},
    {EACCES, nullptr, "keine Zugriffsrechte"},
    {EPERM, nullptr, "keine Zugriffsrechte"},
    {ENOSPC, nullptr, "kein Platz mehr auf dem Datentr\u00e4ger"},
    {EROFS, nullptr, "Datentr\u00e4ger ist schreibgesch\u00fctzt"},
    {EISDIR, nullptr, "ist ein Ordner"},
    {ENOTDIR, nullptr, "ein Teil des Pfads ist kein Ordner"},
    {ENAMETOOLONG, nullptr, "der Name ist zu lang"},
    {EIO, nullptr, "Ein-/Ausgabefehler"},
    {ECONNREFUSED, nullptr, "Verbindung abgelehnt"},
    {ETIMEDOUT, nullptr, "keine Antwort (Zeit\u00fcberschreitung)"},
    {EHOSTUNREACH, nullptr, "Rechner nicht erreichbar"},
    {ENETUNREACH, nullptr, "Netz nicht erreichbar"},
    {ECONNRESET, nullptr, "Verbindung zur\u00fcckgesetzt"},
    {EBUSY, nullptr, "belegt"},
    {EMFILE, nullptr, "zu viele offene Dateien"},
    {ENFILE, nullptr, "zu viele offene Dateien"},
#ifdef EDQUOT
    {EDQUOT, nullptr, "Speicherkontingent ersch\u00f6pft"},
#endif
};

} // namespace

std::string FileFailureWords(int error, bool german) {
    const Words *w = nullptr;
    for (const Words &each : kFileWords)
        if (each.code == error)
            w = &each;
    // The two negative codes carry their own English because strerror knows only errno values; a
    // null here sends English on to strerror.
    if (w && (german || w->english))
        return german ? w->german : w->english;
    const std::string system = std::strerror(error);
    return german ? "Systemfehler " + std::to_string(error) + " (" + system + ")" : system;
}

std::string LastWholeLines(const std::string &tail, bool fromStart) {
    const size_t end = tail.rfind('\n');
    if (end == std::string::npos)
        return "";
    // Unless the tail starts the file, its first line may have lost its front, so it is dropped
    // even if it happens to be whole.
    const size_t begin = fromStart ? 0 : tail.find('\n') + 1;
    // With "b\nc\nd" cut from mid-file, begin is 2 and end 3, giving "c\n"; with "b\nc", begin 2
    // passes end 1, so nothing whole remains.
    return begin > end ? "" : tail.substr(begin, end + 1 - begin);
}
