// The operations behind the panel's controls, the port the application holds,
// and the error display (fehleranzeige.cpp). Names in app/ are German, as the
// system's operations and the panel's callbacks are; English only where the
// system's own names are (OpenComPort, panelHandle, comPort).
#pragma once

// Handle of the main panel, set once by main.
extern int panelHandle;

// The port held open (1 to 8), or kNoPort.
constexpr int kNoPort = 0;
extern int comPort;

int OpenComPort(void);
int CloseComPort(void);

int VerbindungHerstellen(void);
int VerbindungTrennen(void);
int OVIK3Scann(void);
int IDLesen(void);
int StatusLesen(void);
int MinwertSchreiben(void);
int MaxwertSchreiben(void);
int ModusSchreiben(void);
int PruefungStarten(void);
// Writes the values (in the order of the protocol's parameters) to the device
// picked, as commits of their fields would, and reads back what it holds,
// which the fields show.
int GrenzwerteSchreiben(const double *werte);
// Reads the device's identification, limits and polarity again and shows them.
int WerteNeuLesen(int address);

void BedienelementeAusgrauen(int dimmed);
void FehlerZeigen(int code);
void FehlerSetzen(int code);
void FehlerLoeschen(void);
