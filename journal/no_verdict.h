// Why a test has no verdict: one table, the words in both languages. The
// English is what the journal's readers write (JSON's reason, the table);
// the German is what a German spreadsheet shows (the CSV's Grund).
#pragma once

#include <string_view>

enum class NoVerdict {
    kNotAcknowledged,
    kNoAnswer,
    kNoStatus,
    kProgramEnded,
    kSuperseded,
    kEveryDevice,
    kAnotherUnit,
    kUnknownUnit,
    kClockBack,
    kEveryWhileTesting,
    kLaterUnanswered,
};

struct NoVerdictWords {
    NoVerdict reason;
    const char *english, *german; // UTF-8
};

inline constexpr NoVerdictWords kNoVerdictWords[] = {
    {NoVerdict::kNotAcknowledged, "start not acknowledged", "Start nicht best\u00e4tigt"},
    {NoVerdict::kNoAnswer, "no answer recorded", "keine Antwort verzeichnet"},
    {NoVerdict::kNoStatus, "no status read", "kein Status gelesen"},
    {NoVerdict::kProgramEnded, "program ended", "Programm beendet"},
    {NoVerdict::kSuperseded, "superseded", "durch einen neuen Start ersetzt"},
    {NoVerdict::kEveryDevice, "to every device: see each address",
     "Start an alle Ger\u00e4te: siehe je Adresse"},
    {NoVerdict::kAnotherUnit, "status of another unit", "Status eines anderen Pr\u00fcflings"},
    {NoVerdict::kUnknownUnit, "status of unknown identity", "Status ohne Kennung"},
    {NoVerdict::kClockBack, "clock stepped back", "Uhr zur\u00fcckgestellt"},
    {NoVerdict::kEveryWhileTesting, "start to every device while testing",
     "Start an alle Ger\u00e4te w\u00e4hrend der Pr\u00fcfung"},
    {NoVerdict::kLaterUnanswered, "a later start's answer not recorded",
     "Antwort eines sp\u00e4teren Starts nicht verzeichnet"},
};

// Each reason's row is at its place (looked up by index), and its English
// words are no other's (its German is looked up by them).
constexpr bool NoVerdictRowsWhole() {
    int i = 0;
    for (const NoVerdictWords &w : kNoVerdictWords) {
        if (static_cast<int>(w.reason) != i++)
            return false;
        for (const NoVerdictWords &other : kNoVerdictWords)
            if (&other != &w && std::string_view(other.english) == w.english)
                return false;
    }
    return true;
}
static_assert(NoVerdictRowsWhole(), "kNoVerdictWords: one row per reason, in the enum's order");

constexpr const char *English(NoVerdict reason) {
    return kNoVerdictWords[static_cast<int>(reason)].english;
}

// The German of a reason's English words; null where they are none of the
// reasons (a later version's).
constexpr const char *GermanOf(std::string_view english) {
    for (const NoVerdictWords &w : kNoVerdictWords)
        if (english == w.english)
            return w.german;
    return nullptr;
}
