#include "app/ovik3func.h"
#include "app/fehleranzeige.h"
#include "app/pruefplan.h"

#include "app/ovik3Steuerung.h"
#include "app/pruefling.h"
#include "driver/holdings.h"
#include "driver/ovik3com.h"
#include "driver/protocol.h"
#include "errors/ZEB_errorV3.h"
#include "errors/error_classes.h"
#include "journal/journal.h"
#include "platform/serial/rs232.h"
#include "platform/text/cp1252.h"
#include "platform/ui/userint.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

int panelHandle = 0;
int comPort = kNoPort;

namespace {

constexpr unsigned kGruen = 0x00FF00, kRot = 0xFF0000;

// The controls that make sense only while a connection stands, in the order they are dimmed.
const int kBedienelemente[] = {MINWERT, MAXWERT, GUTLED,      SCHLECHTLED, POLARITAET,  START,
                               LED01,   LED02,   LED04,       LED08,       LED10,       LED20,
                               LED40,   LED80,   FEHLERLED01, FEHLERLED02, FEHLERLED08, TEXTMSG};

// The LED of each status bit, in the order of the protocol's tables (bit 0
// first); the verdict's bits light a result LED too.
const int kStatus1Leds[] = {LED01, LED02, LED04, LED08, LED10, LED20, LED40, LED80};
const int kStatus2Leds[] = {FEHLERLED01, FEHLERLED02, FEHLERLED08};
static_assert(std::size(kStatus1Leds) == std::size(ovik3::kStatus1Bits) &&
                  std::size(kStatus2Leds) == std::size(ovik3::kStatus2Bits),
              "an LED for every status bit");

int ErgebnisLed(int mask) {
    return mask == ovik3::kStatusGood ? GUTLED : mask == ovik3::kStatusBad ? SCHLECHTLED : 0;
}

const int kScannLeds[] = {LED1, LED2, LED3, LED4, LED5, LED6, LED7, LED8};

// Switches off the LEDs of status byte 1 and the two result LEDs; the error-bit LEDs stay.
void StatusLedsAus() {
    for (int led : kStatus1Leds)
        SetCtrlVal(panelHandle, led, 0);
    SetCtrlVal(panelHandle, GUTLED, 0);
    SetCtrlVal(panelHandle, SCHLECHTLED, 0);
}

int Adresse() {
    int address = 0;
    GetCtrlVal(panelHandle, ADRESSE, &address);
    return address;
}

// The scan and the ID read borrow a connection's port, or open the selected
// one for themselves; *openedHere tells which.
int PortLeihen(bool *openedHere) {
    *openedHere = comPort == kNoPort;
    return *openedHere ? OpenComPort() : 0;
}

void PortZurueckgeben(bool openedHere) {
    if (openedHere)
        CloseComPort();
}

bool verbunden = false;  // a connection stands (its end is a journal event)
int verbundenMit = 0;    // the address connected to: its end names it, whatever is picked since
JournalFailure trennung; // why the last connection's end was not recorded

// The device's parameters as the panel shows them: each with its control, and
// the device whose value it last showed (reported at connect, or acknowledged
// through it). A write the device did not take puts back what that device
// holds (driver/holdings.h), so the field never shows a limit the device does
// not hold. The name and digits come from the protocol's table, found by name.
struct Parameterfeld {
    const ovik3::Parameter &eintrag; // its row in the protocol's table
    int element;                     // the panel's control
    double anfangs;                  // shown before any device said anything
    int port = kNoPort, adresse = 0;
    bool unbestaetigt = false; // marked as not confirmed
};
Parameterfeld felder[] = {{*ovik3::FindParameter("minwert"), MINWERT, 0.0},
                          {*ovik3::FindParameter("maxwert"), MAXWERT, 0.0},
                          {*ovik3::FindParameter("mode"), POLARITAET, 1.0}};

// The value the field last showed from a device: what it holds, or where
// that is not known any more, what it last reported or acknowledged.
ovik3::Holdings Gehalten(const Parameterfeld &p, double *value) {
    const int index = static_cast<int>(&p.eintrag - ovik3::kParameters);
    const ovik3::Holdings held = ovik3::HeldBy(p.port, p.adresse);
    *value = held.values[index].value_or(held.reported[index].value_or(p.anfangs));
    return held;
}

bool Bestaetigt(const Parameterfeld &p, const ovik3::Holdings &held) {
    return held.values[&p.eintrag - ovik3::kParameters].has_value();
}

// Said beside a field whose value the device has not confirmed since it last
// failed to answer: the operator sees that it may hold something else.
const char kUnbestaetigt[] = "Nicht best\xE4tigt: zuletzt vom Ger\xE4t gemeldet. Wird neu "
                             "gelesen, sobald das Ger\xE4t wieder antwortet.";

void Markieren(Parameterfeld &p, bool bestaetigt) {
    if (p.unbestaetigt == !bestaetigt)
        return;
    p.unbestaetigt = !bestaetigt;
    SetCtrlAttribute(panelHandle, p.element, ATTR_TOOLTIP, bestaetigt ? "" : kUnbestaetigt);
}

// Shows what the field's device holds, or last said, marked as not confirmed
// where it is not known now; never a value nobody reported.
void Zeigen(Parameterfeld &p) {
    double value = 0.0;
    const ovik3::Holdings held = Gehalten(p, &value);
    SetCtrlVal(panelHandle, p.element, value);
    Markieren(p, p.port == kNoPort || Bestaetigt(p, held));
}

// The device now holds the value, and the field shows it.
void Halten(Parameterfeld &p, int address, double value) {
    ovik3::HoldValue(comPort, address, p.eintrag, value);
    p.port = comPort;
    p.adresse = address;
    Markieren(p, true);
}

// Whose values those are: the port, what it stood for, the address. Another
// device's limits are never shown as this one's.
struct Geraet {
    int port = kNoPort;
    std::string device;
    int address = 0;
    bool operator==(const Geraet &) const = default;
};
Geraet gehaltenVon;

Geraet GeraetAmPort(int address) {
    return {comPort, ComDevice(comPort), address};
}

// The device did not answer as it should (a missed tick, a write whose
// outcome and read-back are both unknown, a line that failed): it may have
// been reset or swapped meanwhile. Nothing it held is believed any more; the
// fields show what it last said, marked, and the next tick reads it again
// before its status is shown, as does a start before its record.
void NichtMehrGeglaubt(int address) {
    if (address == ovik3::kCommonAddress || gehaltenVon == GeraetAmPort(address))
        gehaltenVon = Geraet();
    ovik3::ForgetHoldings(comPort, address);
    for (Parameterfeld &p : felder)
        if (p.port == comPort && p.adresse == address)
            Markieren(p, false);
}

// Whether the device did not answer as it should: silent, garbled, or the
// line failed. One that refuses (NAK) or is busy (CAN) answered.
bool NichtGeantwortet(int result) {
    const int klasse = ZEB_Fehlerklasse(result);
    return result != 0 &&
           (GetComFailure(comPort) < 0 || (klasse != kClassCan && klasse != kClassNak));
}

// The identification as read; a device that did not answer when asked it
// may come back reset or swapped, so nothing it held is believed any more.
void KennungGelesen(int address, int result, const char *id) {
    ovik3::HoldId(comPort, address, result == 0 ? id : nullptr);
    if (NichtGeantwortet(result))
        NichtMehrGeglaubt(address);
}

// Reads what the device at the address holds and shows it: its
// identification (in ID), its limits and polarity. An identification it
// cannot tell leaves it unknown, as a device that has none; where the device
// does not answer at all and silentEnds, nothing more is asked of it.
int WerteLesen(int address, bool silentEnds = true) {
    gehaltenVon = Geraet();
    char kennung[ZEBOVIK3_ID_BUFFER_SIZE] = "";
    const int erkannt = ZEBOVIK3_IDLesen(comPort, address, kennung);
    KennungGelesen(address, erkannt, kennung);
    SetCtrlVal(panelHandle, IDSTRING, erkannt == 0 ? kennung : "");
    if (silentEnds && ZEB_Fehlerklasse(erkannt) == kClassNoAnswer)
        return erkannt;
    for (Parameterfeld &p : felder) {
        double value = 0.0;
        int result = ZEBOVIK3_ParameterLesen(comPort, address, p.eintrag.name, &value);
        if (result != 0)
            return result;
        SetCtrlVal(panelHandle, p.element, value);
        Halten(p, address, value);
    }
    gehaltenVon = GeraetAmPort(address);
    PruefplanAbgleichen(ovik3::HeldBy(comPort, address));
    return 0;
}

// Whether a write's outcome is unknown: no acknowledgement, or one garbled.
// The device may hold the new value or the old one.
bool AusgangUnklar(int code) {
    const int klasse = ZEB_Fehlerklasse(code);
    return klasse == kClassNoAnswer || klasse == kClassBadAnswer;
}

// Writes the value to the device picked. A value the field does not show
// yet (a test plan's) is shown once the device took it.
int WertSchreiben(Parameterfeld &p, double value, bool zeigen) {
    const int address = Adresse();
    int result = ZEBOVIK3_ParameterSchreiben(comPort, address, p.eintrag.name, value);
    const bool diesesGeraet = gehaltenVon == GeraetAmPort(address);
    if (result == 0) {
        if (zeigen)
            SetCtrlVal(panelHandle, p.element, value);
        // The device holds it now, whatever the journal makes of it. An
        // operator's edit puts the test plan picked away, which its record names.
        const int protokoll =
            JournalMelden(JournalParameterWritten(comPort, address, p.eintrag, value, Deutsch(),
                                                  zeigen ? "" : PruefplanVerlassen()),
                          false);
        p.port = comPort;
        p.adresse = address;
        Markieren(p, true);
        if (diesesGeraet)
            return protokoll;
        // Another address picked since the values were read, or a device
        // not believed since it missed a tick: the other fields still show
        // what is not known to be there.
        const int gelesen = WerteLesen(address);
        return gelesen != 0 ? gelesen : protokoll;
    }
    // What the device holds now is asked rather than believed where it is
    // not known: an answer that did not come or did not read leaves the new
    // value or the old one, and another device's values are not this one's.
    const bool unklar = AusgangUnklar(result);
    if ((!diesesGeraet || unklar) && WerteLesen(address) == 0)
        return result;
    // Not read back either: the device may hold the new value or the old.
    if (unklar)
        NichtMehrGeglaubt(address);
    Zeigen(p);
    return result;
}

int ParameterSchreiben(Parameterfeld &p) {
    int result = OpenComPort();
    if (result != 0) {
        Zeigen(p);
        return result;
    }
    double value = 0.0;
    GetCtrlVal(panelHandle, p.element, &value);
    return WertSchreiben(p, value, false);
}

} // namespace

int GrenzwerteSchreiben(const double *werte) {
    int result = OpenComPort();
    if (result != 0)
        return result;
    for (Parameterfeld &p : felder)
        if ((result = WertSchreiben(p, werte[&p.eintrag - ovik3::kParameters], true)) != 0)
            return result;
    // What the device holds now, as it says it: the fields show it.
    return WerteLesen(Adresse());
}

int WerteNeuLesen(int address) {
    return WerteLesen(address);
}

int OpenComPort(void) {
    int port = 0;
    GetCtrlVal(panelHandle, PORT, &port);
    if (comPort == port)
        return 0;
    if (comPort != kNoPort)
        ZEBOVIK3_Close(comPort);
    comPort = port;
    int result = ZEBOVIK3_Open(comPort);
    ProtokollfehlerZeigen();
    if (result != 0) {
        comPort = kNoPort;
        OeffnungsgrundMerken(port);
        return result;
    }
    // A port whose time-out cannot be set stays open and held.
    return ZEBOVIK3_Timeout(comPort, ovik3::kPortTimeout);
}

int CloseComPort(void) {
    if (comPort != kNoPort) {
        // A connection ends: by the operator, who is told if its record
        // failed, or with the program, which says so on standard error only.
        trennung =
            verbunden ? JournalDisconnect(comPort, verbundenMit, Deutsch()) : JournalFailure();
        if (trennung.Failed())
            JournalFehlerSagen(trennung);
        verbunden = false;
        ZEBOVIK3_Close(comPort);
        comPort = kNoPort;
    }
    return 0;
}

int VerbindungHerstellen(void) {
    StatusLedsAus();
    int result = OpenComPort();
    if (result != 0)
        return result;
    const int address = Adresse();
    // The records of the connection and its tests name the device: its
    // identification is read here too (a failure leaves it unknown, as a
    // device that cannot tell it).
    result = WerteLesen(address, false);
    if (result != 0) {
        CloseComPort();
        return result;
    }
    if (SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 1) != 0) {
        CloseComPort();
        ZEB_Fehlerpopup(kTimerNotOn);
        return 0;
    }
    BedienelementeAusgrauen(0);
    verbunden = true;
    verbundenMit = address;
    // The connection stands without its record too: the box says why, and
    // no test starts until the journal takes records again.
    JournalMelden(JournalConnect(comPort, address, Deutsch()), false);
    return 0;
}

int VerbindungTrennen(void) {
    trennung = JournalFailure();
    CloseComPort();
    BedienelementeAusgrauen(1);
    if (SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 0) != 0)
        ZEB_Fehlerpopup(kTimerNotOff);
    return JournalGesagt(trennung, false);
}

int OVIK3Scann(void) {
    bool openedHere = false;
    int result = PortLeihen(&openedHere);
    if (result != 0)
        return result;
    SetCtrlVal(panelHandle, IDSTRING, "");
    char progress[] = "Suche nach Ger\xE4t x";
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    for (int address = ovik3::kDeviceAddresses.min; address <= ovik3::kDeviceAddresses.max;
         ++address) {
        const int led = kScannLeds[address - ovik3::kDeviceAddresses.min];
        progress[sizeof progress - 2] = static_cast<char>('0' + address);
        SetCtrlVal(panelHandle, TEXT, progress);
        const int gelesen = ZEBOVIK3_IDLesen(comPort, address, id);
        KennungGelesen(address, gelesen, id);
        if (gelesen != 0) {
            SetCtrlVal(panelHandle, led, 0);
        } else if (std::strstr(id, ovik3::kIdPrefix) == id) {
            SetCtrlAttribute(panelHandle, led, ATTR_ON_COLOR, static_cast<int>(kGruen));
            SetCtrlVal(panelHandle, led, 1);
            SetCtrlVal(panelHandle, IDSTRING, id);
        } else {
            SetCtrlAttribute(panelHandle, led, ATTR_ON_COLOR, static_cast<int>(kRot));
            SetCtrlVal(panelHandle, led, 1);
        }
    }
    SetCtrlVal(panelHandle, TEXT, "");
    PortZurueckgeben(openedHere);
    return 0;
}

int IDLesen(void) {
    bool openedHere = false;
    int result = PortLeihen(&openedHere);
    if (result != 0)
        return result;
    SetCtrlVal(panelHandle, IDSTRING, "");
    const int address = Adresse();
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    result = ZEBOVIK3_IDLesen(comPort, address, id);
    KennungGelesen(address, result, id);
    if (result == 0)
        SetCtrlVal(panelHandle, IDSTRING, id);
    PortZurueckgeben(openedHere);
    return result;
}

namespace {

// While the line is gone the status LEDs show nothing of what the device
// said before: grey, as without a connection, until a status read comes
// through again.
bool ledsGrau = false;

void StatusLedsGrau(bool grau) {
    if (grau == ledsGrau)
        return;
    ledsGrau = grau;
    for (int led : kStatus1Leds)
        SetCtrlAttribute(panelHandle, led, ATTR_DIMMED, grau ? 1 : 0);
    SetCtrlAttribute(panelHandle, GUTLED, ATTR_DIMMED, grau ? 1 : 0);
    SetCtrlAttribute(panelHandle, SCHLECHTLED, ATTR_DIMMED, grau ? 1 : 0);
    for (int led : kStatus2Leds)
        SetCtrlAttribute(panelHandle, led, ATTR_DIMMED, grau ? 1 : 0);
}

// A status read that failed (a line that failed, a device silent or
// garbled): the device may come back reset or swapped, so what it held is not
// believed any more. A device that refuses (NAK) or is busy (CAN) answered.
int StatusGeprueft(int result, int address) {
    if (NichtGeantwortet(result))
        NichtMehrGeglaubt(address);
    if (result != 0 && GetComFailure(comPort) < 0)
        StatusLedsGrau(true);
    return result;
}

// Whether anything the record of the device names is not known now.
bool Unbekannt(int address) {
    const ovik3::Holdings held = ovik3::HeldBy(comPort, address);
    for (const std::optional<double> &value : held.values)
        if (!value)
            return true;
    return gehaltenVon != GeraetAmPort(address);
}

} // namespace

int StatusLesen(void) {
    int result = OpenComPort();
    if (result != 0)
        return result;
    const int address = Adresse();
    // Another address or port picked while connected, or a device that did
    // not answer before: the fields show what it holds, read before its status.
    if (gehaltenVon != GeraetAmPort(address)) {
        result = WerteLesen(address);
        if (result != 0)
            return StatusGeprueft(result, address);
    }
    int status = 0;
    result = ZEBOVIK3_StatusLesen(comPort, address, 1, &status);
    if (result != 0)
        return StatusGeprueft(result, address);
    for (size_t i = 0; i < std::size(kStatus1Leds); ++i) {
        const int mask = ovik3::kStatus1Bits[i].mask;
        const int on = (status & mask) ? 1 : 0;
        SetCtrlVal(panelHandle, kStatus1Leds[i], on);
        if (ErgebnisLed(mask))
            SetCtrlVal(panelHandle, ErgebnisLed(mask), on);
    }
    const int status1 = status;
    PrueflingUrteil(comPort, address, status1);
    result = ZEBOVIK3_StatusLesen(comPort, address, 2, &status);
    if (result != 0)
        return StatusGeprueft(result, address);
    for (size_t i = 0; i < std::size(kStatus2Leds); ++i)
        SetCtrlVal(panelHandle, kStatus2Leds[i], (status & ovik3::kStatus2Bits[i].mask) ? 1 : 0);
    StatusLedsGrau(false);
    return JournalMelden(JournalStatus(comPort, address, status1, status, Deutsch()), false);
}

int MinwertSchreiben(void) {
    return ParameterSchreiben(felder[0]);
}
int MaxwertSchreiben(void) {
    return ParameterSchreiben(felder[1]);
}
int ModusSchreiben(void) {
    return ParameterSchreiben(felder[2]);
}

int PruefungStarten(void) {
    // A unit that is not named as the stand asks: nothing is sent.
    std::string dut;
    int result = PrueflingFuerStart(&dut);
    if (result != 0)
        return result;
    StatusLedsAus();
    result = OpenComPort();
    if (result != 0)
        return result;
    const int address = Adresse();
    // A plan picked reads the device first, before anything else can put the
    // plan away unseen: a device that holds other values is refused.
    if ((result = PruefplanVorStart(address)) != 0)
        return result;
    // The record names what the device holds when it is told to test: where
    // that is not known (it did not answer since), it is read first; on a
    // line where nothing failed, or just read for the plan, this costs
    // nothing. What cannot be read is recorded as unknown.
    if (address != ovik3::kCommonAddress && Unbekannt(address))
        WerteLesen(address);
    // No test without its record: the start goes out once it is on disk,
    // right before its frame (what waits on the line waits first).
    result = ZEBOVIK3_AwaitStart(comPort, address);
    if (result != 0)
        return result;
    result =
        JournalMelden(JournalStart(comPort, address, Deutsch(), dut, GewaehlterPruefplan()), true);
    if (result != 0)
        return result;
    result = ZEBOVIK3_DeviceFunction(comPort, address, "start");
    // A device silent to its start may come back reset: its next start
    // reads it first.
    if (address != ovik3::kCommonAddress && NichtGeantwortet(result))
        NichtMehrGeglaubt(address);
    PrueflingGestartet(comPort, address, result == 0 ? dut : "");
    const int antwort = JournalMelden(
        JournalStartAnswered(comPort, address, result,
                             result != 0 ? Cp1252ToUtf8(ZEB_Fehlermeldung(result)) : "", Deutsch()),
        false);
    return result != 0 ? result : antwort;
}

void BedienelementeAusgrauen(int dimmed) {
    const int flag = dimmed != 0 ? 1 : 0;
    for (int control : kBedienelemente)
        SetCtrlAttribute(panelHandle, control, ATTR_DIMMED, flag);
    if (PrueflingGefragt())
        SetCtrlAttribute(panelHandle, PRUEFLING, ATTR_DIMMED, flag);
    PruefplanAusgrauen(flag);
    ledsGrau = false; // the LEDs go with the group now
}
