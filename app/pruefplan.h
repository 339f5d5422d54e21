// The test plan ring (PRUEFPLAN): shown only where the settings name a folder
// of plans. A plan picked while connected writes its limits and polarity to
// the device and reads them back; while it stands the three fields are the
// plan's, and a start goes out only while the device holds them.
#pragma once

#include "driver/holdings.h"
#include "journal/test_plans.h"
#include "platform/settings/settings.h"
#include "platform/ui/panel_def.h"

#include <string>

// Reads the plans of the settings' folder, once, before the panel loads; the
// plans refused are said on standard error and in a box.
void PruefplaeneLaden(const Settings &settings);
// Whether the panel has the ring: the settings name a folder of plans.
bool PruefplaeneAngeboten();
// The ring's items: "frei", then each plan by name.
int PruefplanEintraege(const CtrlItem **items);

// The plan picked and written, or null ("frei").
const TestPlan *GewaehlterPruefplan();

// The ring's operation: writes the plan picked to the device and reads it back.
int PruefplanWaehlen(void);
// What the device was read to hold: a plan it does not hold is put away.
void PruefplanAbgleichen(const ovik3::Holdings &held);
// Before a start: the device is read again, and a start is refused (its
// code) where it does not hold the plan picked.
int PruefplanVorStart(int address);
// An operator's edit of a limit (plan_edit = allowed): the plan is put away;
// its name, or "" where none was picked.
std::string PruefplanVerlassen();
// The ring goes with the operating group; the fields stay dimmed while a
// plan stands that they may not edit.
void PruefplanAusgrauen(int dimmed);
