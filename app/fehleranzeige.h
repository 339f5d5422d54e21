// The error display's reasons, kept by the operations that meet them.
// Names here are German, as in the rest of app/.
#pragma once

#include "journal/journal.h"

#include <string>

// Whether the operator reads German (the catalogue's language).
bool Deutsch();

// Keeps why the port did not open, and says it on standard error once for
// each new reason (a failing tick tries again every second).
void OeffnungsgrundMerken(int port);

// The settings file asks for a traffic log that cannot be written: the
// operator is told once, and the program goes on without it.
void ProtokollfehlerZeigen();

// Which value of the test plan the device does not hold (UTF-8), said under
// the message of a start or a plan refused for it.
void PlangrundMerken(const std::string &grund);

// A record the results journal could not take: said on standard error.
void JournalFehlerSagen(const JournalFailure &grund);
// The journal's answer, said already on standard error: 0, or the error code
// with the reason kept for the error display ("Fehler beim Schreiben auf
// Datei", with why under it and as its tip). The box comes once for each new
// reason (the polling would otherwise bring one every second); a start
// refused brings it every time.
int JournalGesagt(const JournalFailure &grund, bool startVerweigert);
// An input refused by the program itself (no device asked): the code, with
// why under the catalogue's message and as its tip (Windows-1252).
int EingabeVerweigert(int code, const std::string &grund);
// The status tick's outcome: as FehlerZeigen, but a tick that went well
// leaves an input refusal shown, so that the operator can read it; the
// operator's next commit clears it.
void FehlerZeigenImTakt(int code);
// Both: a failure said on standard error, then the journal's answer.
int JournalMelden(const JournalFailure &grund, bool startVerweigert);
