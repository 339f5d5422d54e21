// ovik3ctl results --summary: the tests counted, in groups, as a table, JSON
// or CSV.
#pragma once

#include "ctl/commands.h"

namespace ctl {

// The tests of the folder counted as the invocation asks; the exit status.
int SummarizeResults(const std::string &folder, const Invocation &invocation);

} // namespace ctl
