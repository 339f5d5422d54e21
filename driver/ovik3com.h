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

int ZEBOVIK3_ParameterSchreiben(int port, int address, const char *parameterName, double value);
int ZEBOVIK3_ParameterLesen(int port, int address, const char *parameterName, double *value);
int ZEBOVIK3_StatusLesen(int port, int address, int selector, int *status);
