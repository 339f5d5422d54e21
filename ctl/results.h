// ovik3ctl results: the tests the journal recorded, as a table, JSON or CSV.
#pragma once

#include "ctl/commands.h"

namespace ctl {

// Parses results' own options (from argv[i] on) into the invocation; false
// with a message for one it does not take.
bool ParseResultsOptions(int argc, char **argv, int i, Invocation *invocation, std::string *error);

// Lists the tests; the exit status (1 when there is no journal to read).
int ListResults(const Invocation &invocation);

} // namespace ctl
