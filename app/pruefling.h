// The unit under test at the panel (dut = optional or required): its serial
// number in PRUEFLING, typed or scanned (a scanner types it and Enter), in
// the record of the test it is started with, and emptied once that test's
// verdict is read, so that each unit is scanned.
#pragma once

#include "platform/settings/settings.h"

#include <string>

// What the settings ask; set once by main before the panel loads.
void PrueflingEinrichten(DutRule regel);
// Whether the panel has the field.
bool PrueflingGefragt();

// The field's commit (Enter): 0 for a serial number the start will take (or
// an empty field), else the refusal's code with its words.
int PrueflingPruefen(void);
// For a start: the serial number as the operator's commit showed it
// (UTF-8, "" for none), or the refusal's code: none where one is required,
// or one that is no serial number. Nothing is sent then.
int PrueflingFuerStart(std::string *dut);
// The start went out with this unit to the device at the port and address.
void PrueflingGestartet(int port, int address, const std::string &dut);
// A status read of that device: once it holds the test's verdict, the field
// is emptied, unless the operator has typed in it since.
void PrueflingUrteil(int port, int address, int status1);
