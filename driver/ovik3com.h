// Driver for OVIK3 test devices on one RS-232 line. Keeps no state: every
// function takes the port number and returns 0 or a negative error code.
#pragma once

// The identification text buffer of ZEBOVIK3_IDLesen must hold this many bytes.
#define ZEBOVIK3_ID_BUFFER_SIZE 28

int ZEBOVIK3_Open(int port);
int ZEBOVIK3_Close(int port);
int ZEBOVIK3_Timeout(int port, double seconds);

int ZEBOVIK3_IDLesen(int port, int address, char *idText);
int ZEBOVIK3_DeviceFunction(int port, int address, const char *functionName);
// Not in the original driver: waits now what a start to the address would
// wait for the line to fall quiet (late answers), so that a record written
// next and the start's frame are moments apart. 0, or the address's error.
int ZEBOVIK3_AwaitStart(int port, int address);

int ZEBOVIK3_ParameterSchreiben(int port, int address, const char *parameterName, double value);
int ZEBOVIK3_ParameterLesen(int port, int address, const char *parameterName, double *value);
int ZEBOVIK3_StatusLesen(int port, int address, int selector, int *status);
