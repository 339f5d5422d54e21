#include "app/pruefling.h"
#include "app/fehleranzeige.h"

#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "driver/protocol.h"
#include "errors/error_classes.h"
#include "journal/journal.h"
#include "platform/text/cp1252.h"
#include "platform/ui/userint.h"

namespace {

DutRule regel = DutRule::kOff;

// The test started with a unit, until its verdict is read.
struct Laufend {
    int port = kNoPort, adresse = 0;
    std::string gezeigt; // Windows-1252, as the field showed it
} laufend;

// The field's text: the commit's own where a commit carries it. The
// widget takes more than a serial may have; what is beyond that is refused.
std::string Feld() {
    char text[512] = "";
    if (GetCtrlVal(panelHandle, PRUEFLING, text, sizeof text) != 0)
        return "";
    return text;
}

// Blanks before or after the serial (a scanner's suffix, a slip) are no part of it.
std::string OhneRand(const std::string &text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A byte Windows-1252 shows as a character: no control character, none of
// the five it leaves unused.
bool Druckbar(unsigned char c) {
    return c >= 0x20 && c != 0x7F && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D;
}

// 0, or why the text is no serial number (the code with its words).
int Pruefen(const std::string &text) {
    if (text.size() > kDutLimit)
        return EingabeVerweigert(kDutRefused, Deutsch() ? "Pr\xFC"
                                                          "fling: l\xE4nger als 64 Zeichen"
                                                        : "Unit: longer than 64 characters");
    for (unsigned char c : text)
        if (!Druckbar(c))
            return EingabeVerweigert(kDutRefused, Deutsch() ? "Pr\xFC"
                                                              "fling: enth\xE4lt ein Steuerzeichen"
                                                            : "Unit: holds a control character");
    return 0;
}

} // namespace

void PrueflingEinrichten(DutRule r) {
    regel = r;
    laufend = Laufend();
}

bool PrueflingGefragt() {
    return regel != DutRule::kOff;
}

int PrueflingPruefen(void) {
    return Pruefen(OhneRand(Feld()));
}

int PrueflingFuerStart(std::string *dut) {
    dut->clear();
    if (!PrueflingGefragt())
        return 0;
    const std::string text = OhneRand(Feld());
    if (text.empty())
        return regel == DutRule::kRequired
                   ? EingabeVerweigert(kDutMissing, Deutsch()
                                                        ? "Pr\xFC"
                                                          "fling fehlt: erst scannen, dann START"
                                                        : "Unit missing: scan it, then START")
                   : 0;
    if (const int refused = Pruefen(text))
        return refused;
    *dut = Cp1252ToUtf8(text.c_str());
    return 0;
}

void PrueflingGestartet(int port, int address, const std::string &dut) {
    laufend = Laufend();
    if (!dut.empty())
        laufend = {port, address, Utf8ToCp1252(dut)};
}

void PrueflingUrteil(int port, int address, int status1) {
    if (laufend.port == kNoPort || laufend.port != port || laufend.adresse != address ||
        !(status1 & (ovik3::kStatusGood | ovik3::kStatusBad)))
        return;
    // What the operator typed since (the next unit's serial) stays.
    if (OhneRand(Feld()) == laufend.gezeigt)
        SetCtrlVal(panelHandle, PRUEFLING, "");
    laufend = Laufend();
}
