// Why a port did not open, or why its open line failed, kept as facts, and
// said in words: English for the traffic log and for whoever asked for it,
// German for the operator. UTF-8. A file's failures have their own words:
// FileFailureWords in platform/system/files.h.
#pragma once

#include <string>

struct ComOpenFailure {
    int error = 0;            // a ComError, 0 when the last open worked
    std::string device;       // the device the port stood for, when it was known
    std::string where;        // a settings file's error: "FILE:LINE"
    std::string detail;       // the system's words, or the settings file's error
    std::string detailGerman; // the same for the operator, where it differs
};

// "/dev/ttyUSB0: no such device"; without the device, the words alone.
std::string ComOpenFailureWords(const ComOpenFailure &failure, bool german, bool withDevice);

// What a failure of an open line (kComErrHangUp, kComErrIo) means.
std::string ComLineFailureWords(int failure, bool german);
