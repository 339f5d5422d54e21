// What this program last knew each device to hold, by port and address: the
// values the device reported or acknowledged, rounded as the frame carries
// them, and its identification. One record for the whole process: the panel
// shows and puts back from it, the journal writes it into each record.
// Safe from any thread.
#pragma once

#include "driver/protocol.h"

#include <optional>
#include <string>

namespace ovik3 {

struct Holdings {
    // Known to hold now: by the index in kParameters; none once forgotten.
    std::optional<double> values[kParameterCount];
    std::optional<std::string> id; // UTF-8; none when the last read failed, or forgotten
    // The last value the device reported or acknowledged, kept when it is
    // forgotten: what a field shows, as not confirmed, until it is read again.
    std::optional<double> reported[kParameterCount];
};

// What is known of the device at the address on the port (nothing, at first).
Holdings HeldBy(int port, int address);

// A value of the parameter (a row of kParameters) that the device reported
// or acknowledged; the one held before, or none.
std::optional<double> HoldValue(int port, int address, const Parameter &parameter, double value);

// The identification as read (Windows-1252), or null when the read failed.
void HoldId(int port, int address, const char *id);

// Nothing is known any more of what the device at the address holds (all
// devices on the port for the common address): a value written there without
// an answer, a device that did not answer (it may have been reset or swapped),
// or a line that failed. What each reported last stays as reported.
void ForgetHoldings(int port, int address);

} // namespace ovik3
