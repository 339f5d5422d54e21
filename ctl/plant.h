// ovik3ctl plant: every stand's state as the plant's broker holds it.
#pragma once

#include "ctl/commands.h"

namespace ctl {

// Parses plant's own options (from argv[i] on); false with a message.
bool ParsePlantOptions(int argc, char **argv, int i, Invocation *invocation, std::string *error);

// Shows the table until a signal ends it, or with --json once; the exit status.
int ShowPlant(const Invocation &invocation);

} // namespace ctl
