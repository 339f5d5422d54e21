// Commands on the simulator's standard input, one a line, each answered with
// one line on standard output: "ok ..." or "error ...".
//
//   fault A NAME [CMD]    none silent nak can badack badaddr cut long slow bit7,
//                         for every command or only for CMD (e.g. H1R)
//   status A 1|2 VALUE    force a status byte (0 to 255, decimal or 0x..); "auto" ends it
//   internal A on|off     the device's internal fault (status byte 2, bit 0)
//   measure A VALUE       what the device's next test measures
//   add A [ID]            a device joins the line
//   remove A              a device leaves the line
//   show A                the device's state
//   quit                  end the simulator
#pragma once

#include "sim/device.h"

#include <string>

namespace sim {

// The answer line for one command; *quit is set by "quit".
std::string RunControl(Line &line, const std::string &command, bool *quit);

// One line of a device's state, as "show" prints it.
std::string Describe(const Line &line, int address);

} // namespace sim
