// The error display: the catalogue's message, and under it and as its tip
// why a port did not open, a held line failed or the journal took no record.
#include "app/fehleranzeige.h"

#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "errors/ZEB_errorV3.h"
#include "errors/error_classes.h"
#include "platform/serial/failure_words.h"
#include "platform/serial/rs232.h"
#include "platform/serial/traffic_log.h"
#include "platform/settings/system_ports.h"
#include "platform/text/cp1252.h"
#include "platform/ui/userint.h"

#include <cstdio>
#include <string>

namespace {

// What the display says besides the catalogue's message, in Windows-1252 as
// the panel takes it: in full (with the device or file) and short, for the
// second line.
struct Gruende {
    std::string oeffnung, oeffnungKurz; // why the last port did not open
    std::string journal, journalKurz;   // why the journal took no record
    std::string plan;                   // the test plan's value the device does not hold
    std::string journalGemeldet;        // UTF-8: the reason last shown in a box
    int eingabeCode = 0;                // an input refused, and why
    std::string eingabe;
    bool eingabeSteht = false; // shown now: it stays until the operator's next commit
    std::string tip;           // the display's tip now
    int tipPanel = 0;          // the panel it was shown on
} gruende;

} // namespace

bool Deutsch() {
    return sgSprache != 2;
}

// Keeps why the port did not open, and says it on standard error once for
// each new reason (a failing tick tries again every second).
void OeffnungsgrundMerken(int port) {
    const ComOpenFailure &failure = ComLastOpenFailure(port);
    const std::string com = PortName(port) + ": ";
    const std::string grund = com + ComOpenFailureWords(failure, Deutsch(), true);
    const std::string gezeigt = Utf8ToCp1252(grund);
    if (gezeigt != gruende.oeffnung)
        std::fprintf(stderr, "ovik3Steuerung: %s\n", grund.c_str());
    gruende.oeffnung = gezeigt;
    gruende.oeffnungKurz = Utf8ToCp1252(com + ComOpenFailureWords(failure, Deutsch(), false));
}

namespace {

// The reason as the tooltip of the error display; a tick sets it only when it changes.
void GrundZeigen(const std::string &grund) {
    if (gruende.tipPanel == panelHandle && grund == gruende.tip)
        return;
    gruende.tipPanel = panelHandle;
    gruende.tip = grund;
    SetCtrlAttribute(panelHandle, FEHLERSTRING, ATTR_TOOLTIP, grund.c_str());
    SetCtrlAttribute(panelHandle, FEHLERNUMMER, ATTR_TOOLTIP, grund.c_str());
}

} // namespace

// The settings file asks for a traffic log that cannot be written (a shared
// folder of another user's, say): the operator is told once, and the program
// goes on without it.
void ProtokollfehlerZeigen() {
    const std::string fehler = TrafficLogTakeFailure(Deutsch());
    if (fehler.empty())
        return;
    const std::string text = "Das Leitungsprotokoll kann nicht geschrieben werden:\n" +
                             Utf8ToCp1252(fehler) +
                             "\nDas Programm arbeitet ohne Protokoll weiter.";
    MessagePopup("Leitungsprotokoll", text.c_str());
}

void PlangrundMerken(const std::string &grund) {
    gruende.plan = Utf8ToCp1252(grund);
}

void JournalFehlerSagen(const JournalFailure &grund) {
    std::fprintf(stderr, "ovik3Steuerung: results journal: %s\n", grund.Text().c_str());
}

// The journal's answer, said already on standard error: 0, or the error code
// with the reason kept for the error display. The box comes once for each new
// reason (the polling would otherwise bring one every second); a start
// refused brings it every time.
int JournalGesagt(const JournalFailure &grund, bool startVerweigert) {
    if (!grund.Failed()) {
        gruende.journalGemeldet.clear();
        return 0;
    }
    gruende.journal = Utf8ToCp1252(grund.Text());
    gruende.journalKurz = Utf8ToCp1252(grund.words);
    if (startVerweigert || grund.Text() != gruende.journalGemeldet) {
        const std::string text =
            (startVerweigert ? std::string("Die Pr\xFC"
                                           "fung wurde nicht gestartet: das "
                                           "Pr\xFC"
                                           "fprotokoll kann nicht geschrieben werden:\n")
                             : std::string("Das Pr\xFC"
                                           "fprotokoll kann nicht geschrieben "
                                           "werden:\n")) +
            gruende.journal +
            "\nOhne Protokoll wird keine Pr\xFC"
            "fung gestartet.";
        MessagePopup("Pr\xFC"
                     "fprotokoll",
                     text.c_str());
    }
    gruende.journalGemeldet = grund.Text();
    return kJournalFailed;
}

int EingabeVerweigert(int code, const std::string &grund) {
    gruende.eingabeCode = code;
    gruende.eingabe = grund;
    return code;
}

int JournalMelden(const JournalFailure &grund, bool startVerweigert) {
    if (grund.Failed())
        JournalFehlerSagen(grund);
    return JournalGesagt(grund, startVerweigert);
}

void FehlerZeigen(int code) {
    if (code == 0)
        FehlerLoeschen();
    else
        FehlerSetzen(code);
}

void FehlerZeigenImTakt(int code) {
    if (code == 0 && gruende.eingabeSteht)
        return;
    FehlerZeigen(code);
}

void FehlerSetzen(int code) {
    SetCtrlVal(panelHandle, FEHLERLED, 1);
    // Why a port did not open, or why a held line failed (an adapter pulled
    // out, a server gone), where the operator looks: under the message, and
    // in full (with the device) as the display's tip.
    const bool oeffnen = ZEB_Fehlerklasse(code) == kClassOpen && !gruende.oeffnung.empty();
    const bool journal = ZEB_Fehlerklasse(code) == kClassFile;
    const bool plan = ZEB_Fehlerklasse(code) == kClassPlan && !gruende.plan.empty();
    const int leitung = comPort != kNoPort ? GetComFailure(comPort) : 0;
    const std::string ausfall =
        leitung < 0 ? Utf8ToCp1252(PortName(comPort) + ": " + ComFailureWords(comPort, Deutsch()))
                    : std::string();
    const bool eingabe = code == gruende.eingabeCode && !gruende.eingabe.empty();
    gruende.eingabeSteht = eingabe;
    std::string meldung = ZEB_Fehlermeldung(code);
    if (eingabe)
        meldung += "\n" + gruende.eingabe;
    else if (oeffnen)
        meldung += "\n" + gruende.oeffnungKurz;
    else if (journal)
        meldung += "\n" + gruende.journalKurz;
    else if (plan)
        meldung += "\n" + gruende.plan;
    else if (!ausfall.empty())
        meldung += "\n" + ausfall;
    SetCtrlVal(panelHandle, FEHLERSTRING, meldung.c_str());
    // Negated in double: the smallest int has no positive int.
    SetCtrlVal(panelHandle, FEHLERNUMMER, -static_cast<double>(code));
    GrundZeigen(eingabe   ? gruende.eingabe
                : oeffnen ? gruende.oeffnung
                : journal ? gruende.journal
                : plan    ? gruende.plan
                          : ausfall);
}

void FehlerLoeschen(void) {
    gruende.eingabeSteht = false;
    SetCtrlVal(panelHandle, FEHLERLED, 0);
    SetCtrlVal(panelHandle, FEHLERSTRING, "");
    SetCtrlVal(panelHandle, FEHLERNUMMER, 0);
    GrundZeigen("");
}
