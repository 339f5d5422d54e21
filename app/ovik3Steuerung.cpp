// The program's start and end, and the callbacks of the main panel.
#include "app/ovik3Steuerung.h"

#include "app/fehleranzeige.h"
#include "app/ovik3func.h"
#include "app/pruefling.h"
#include "app/pruefplan.h"
#include "errors/ZEB_errorV3.h"
#include "errors/error_classes.h"
#include "platform/serial/rs232.h"
#include "platform/serial/traffic_log.h"
#include "platform/settings/settings.h"
#include "platform/ui/userint.h"

#include <cstdio>
#include <cstring>

namespace {

// UTF-8: for a terminal, not the panel. It names what is there on each system.
const char kHilfe[] =
    "Aufruf: ovik3Steuerung [--help | --version]\n"
    "Öffnet das Bedienfeld für OVIK3-Prüfgeräte an einer seriellen Leitung.\n"
    "Welches Gerät hinter COM1 bis COM8 steht, sagen OVIK3_COM1 bis OVIK3_COM8\n"
#ifdef _WIN32
    "oder die Einstellungsdatei ovik3.conf (siehe LIESMICH.txt).\n"
    "Bedienungsanleitung: Startmenü, Ordner OVIK3-Steuerung, Bedienungsanleitung\n"
    "(Bedienungsanleitung.html im Programmordner).\n";
#else
    "oder die Einstellungsdatei ovik3.conf (siehe man ovik3ctl).\n"
    "Bedienungsanleitung (im Browser): /usr/share/doc/ovik3/Bedienungsanleitung.html\n";
#endif

// Every control callback: on commit, run the operation and show its outcome.
int Ausfuehren(int event, int (*operation)(void)) {
    if (event == EVENT_COMMIT)
        FehlerZeigen(operation());
    return 0;
}

// Said in the title while a close waits for the running operation (a scan
// can take 8 s): the operator sees at once that the close was heard.
const char kSchliessen[] = " \x96 wird geschlossen, sobald die laufende Aktion fertig ist";

// The display went away under the loop: the lines are closed, which the
// traffic log records, before the process ends.
void FensterWeg() {
    std::fprintf(stderr, "ovik3: the window system ended the program; closing the line\n");
    CloseAllCom();
}

} // namespace

int main(int argc, char *argv[]) {
    // Asked for help or the version: said without a window. Any other
    // argument is ignored, as the program takes none.
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kHilfe, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("ovik3Steuerung %s\n", OVIK3_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (InitRunTimeEngine(nullptr, argv, 0) == 0)
        return -1;
    // The keys the panel reads: a fault in another (the forwarder's broker)
    // opens every port all the same, and is said.
    SetSettingsKeysRead(kReadsPorts | kReadsTrace | kReadsResults | kReadsStation | kReadsDut |
                        kReadsPlans);
    const Settings settings = LoadSettings();
    for (const std::string &warning : settings.warningsGerman)
        std::fprintf(stderr, "ovik3Steuerung: Warnung: %s (von diesem Programm nicht gelesen)\n",
                     warning.c_str());
    // The unit's field is asked for (dut = optional or required): the panel
    // with it. A settings file that does not read opens no port, and says so.
    PrueflingEinrichten(DutRuleOf(settings));
    TrafficLogSpeaks(true);
    SetClosingWords(kSchliessen);
    SetEndedUnderTheLoopHook(FensterWeg);
    PruefplaeneLaden(settings);
    panelHandle =
        LoadPanel(0, "ovik3Steuerung.panel", PrueflingGefragt() ? PANEL_PRUEFLING : PANEL);
    if (panelHandle < 0)
        return -1;
    SetPanelAttribute(panelHandle, ATTR_TITLE, "OVIK3-Steuerung V 1.1");
    SetCtrlVal(panelHandle, TEXT, "");
    BedienelementeAusgrauen(1);
    DisplayPanel(panelHandle);
    RunUserInterface();
    CloseComPort();
    return 0;
}

int Panel_Callback(int, int event, void *, int, int) {
    if (event == EVENT_CLOSE)
        QuitUserInterface(0);
    return 0;
}

int Verbinden_Callback(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    int on = 0;
    GetCtrlVal(panelHandle, VERBINDEN, &on);
    if (on != 0) {
        int result = VerbindungHerstellen();
        FehlerZeigen(result);
        if (result != 0)
            SetCtrlVal(panelHandle, VERBINDEN, 0);
    } else {
        FehlerZeigen(VerbindungTrennen());
    }
    return 0;
}

int Scann_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, OVIK3Scann);
}

int IDLesen_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, IDLesen);
}

int Minwert_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, MinwertSchreiben);
}

int Maxwert_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, MaxwertSchreiben);
}

int Polaritaet_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, ModusSchreiben);
}

int Start_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, PruefungStarten);
}

int Pruefling_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, PrueflingPruefen);
}

int Pruefplan_Callback(int, int, int event, void *, int, int) {
    return Ausfuehren(event, PruefplanWaehlen);
}

int Timer_Callback(int, int, int event, void *, int, int) {
    if (event != EVENT_TIMER_TICK)
        return 0;
    int result = StatusLesen();
    // A busy device refuses the status read with CAN: that is no error.
    if (ZEB_Fehlerklasse(result) == kClassCan)
        result = 0;
    FehlerZeigenImTakt(result);
    return 0;
}
