#include "app/pruefplan.h"

#include "app/fehleranzeige.h"
#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "errors/error_classes.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/json_text.h"
#include "platform/ui/userint.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool angeboten = false;          // plans = FOLDER
bool bearbeitbar = false;        // plan_edit = allowed
TestPlans plaene;                // as read at start-up
std::vector<std::string> texte;  // the ring's labels, Windows-1252
std::vector<CtrlItem> eintraege; // "frei" = 0, then plan i = i + 1
int gewaehlt = -1;               // the plan in force, by its index; -1: "frei"
bool gruppeGrau = true;          // the operating group is dimmed

const int kFelder[] = {MINWERT, MAXWERT, POLARITAET};

// The three fields may be edited: no plan in force, or a setter may.
void FelderZeigen() {
    if (gruppeGrau)
        return;
    const int grau = gewaehlt >= 0 && !bearbeitbar ? 1 : 0;
    for (int feld : kFelder)
        SetCtrlAttribute(panelHandle, feld, ATTR_DIMMED, grau);
}

// No plan in force: the ring says "frei", the fields are the operator's.
void Freigeben() {
    if (gewaehlt < 0)
        return;
    gewaehlt = -1;
    SetCtrlVal(panelHandle, PRUEFPLAN, 0);
    FelderZeigen();
}

// Whether the device holds the plan's values; where not, the first it does
// not is kept for the error display.
bool HaeltPlan(const TestPlan &plan, const ovik3::Holdings &held) {
    for (int i = 0; i < ovik3::kParameterCount; ++i) {
        const ovik3::Parameter &p = ovik3::kParameters[i];
        if (held.values[i] && HoldsPlanValue(plan, p, *held.values[i]))
            continue;
        std::string wert = held.values[i] ? FixedNumber(*held.values[i], p.decimals) : "?";
        std::string soll = FixedNumber(plan.values[i], p.decimals);
        for (std::string *zahl : {&wert, &soll})
            if (const size_t punkt = zahl->find('.'); punkt != std::string::npos)
                (*zahl)[punkt] = ',';
        PlangrundMerken("Pr\u00fcfplan " + plan.name + ": " + p.name + " " + wert + " statt " +
                        soll);
        return false;
    }
    return true;
}

} // namespace

void PruefplaeneLaden(const Settings &settings) {
    angeboten = !settings.plans.value.empty();
    bearbeitbar = settings.planEdit.value == "allowed";
    if (!angeboten)
        return;
    plaene = ReadTestPlansIn(settings.plans.value);
    texte.assign(1, "frei");
    for (const TestPlan &plan : plaene.plans)
        texte.push_back(Utf8ToCp1252(plan.name));
    eintraege.clear();
    for (size_t i = 0; i < texte.size(); ++i)
        eintraege.push_back({texte[i].c_str(), static_cast<double>(i)});
    if (plaene.faults.empty())
        return;
    std::string text = "Diese Pr\xFC"
                       "fpl\xE4ne werden nicht angeboten:";
    for (const PlanFault &fault : plaene.faults) {
        std::fprintf(stderr, "ovik3Steuerung: Pr\u00fcfplan: %s\n", fault.Text(true).c_str());
        text += '\n';
        text += Utf8ToCp1252(fault.Text(true));
    }
    MessagePopup("Pr\xFC"
                 "fpl\xE4ne",
                 text.c_str());
}

bool PruefplaeneAngeboten() {
    return angeboten;
}

int PruefplanEintraege(const CtrlItem **items) {
    *items = eintraege.data();
    return static_cast<int>(eintraege.size());
}

const TestPlan *GewaehlterPruefplan() {
    return gewaehlt >= 0 ? &plaene.plans[static_cast<size_t>(gewaehlt)] : nullptr;
}

int PruefplanWaehlen(void) {
    int eintrag = 0;
    GetCtrlVal(panelHandle, PRUEFPLAN, &eintrag);
    if (eintrag <= 0 || eintrag > static_cast<int>(plaene.plans.size())) {
        Freigeben();
        return 0;
    }
    const TestPlan &plan = plaene.plans[static_cast<size_t>(eintrag - 1)];
    gewaehlt = -1; // in force once the device holds it
    const int result = GrenzwerteSchreiben(plan.values);
    int address = 0;
    GetCtrlVal(panelHandle, ADRESSE, &address);
    if (result == 0 && HaeltPlan(plan, ovik3::HeldBy(comPort, address))) {
        gewaehlt = eintrag - 1;
        FelderZeigen();
        return 0;
    }
    // Not taken, or not read back as written: the fields show what the
    // device holds, and no plan stands.
    gewaehlt = eintrag - 1;
    Freigeben();
    return result != 0 ? result : kPlanNotHeld;
}

void PruefplanAbgleichen(const ovik3::Holdings &held) {
    if (const TestPlan *plan = GewaehlterPruefplan(); plan && !HaeltPlan(*plan, held))
        Freigeben();
}

int PruefplanVorStart(int address) {
    if (gewaehlt < 0)
        return 0;
    // A reset, or a write from another stand, changes the device unseen:
    // what it holds is read now, not believed.
    const int result = WerteNeuLesen(address);
    if (result != 0)
        return result;
    return gewaehlt < 0 ? kPlanNotHeld : 0;
}

std::string PruefplanVerlassen() {
    const TestPlan *plan = GewaehlterPruefplan();
    if (!plan)
        return "";
    const std::string name = plan->name;
    Freigeben();
    return name;
}

void PruefplanAusgrauen(int dimmed) {
    if (!angeboten)
        return;
    gruppeGrau = dimmed != 0;
    SetCtrlAttribute(panelHandle, PRUEFPLAN, ATTR_DIMMED, dimmed);
    FelderZeigen();
}
