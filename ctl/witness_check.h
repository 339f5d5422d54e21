// ovik3ctl results --verify --witness: the journal against the checkpoints
// the plant's witness signed (ovik3-witness), fetched from the broker.
#pragma once

#include "journal/report.h"

#include <string>

struct Settings;

namespace ctl {

// Says each day: as witnessed, not yet witnessed, or how it differs (its
// last records cut, a record other than the one witnessed, the file gone, a
// checkpoint refused); 0 when none differs, else 1.
int CheckWitness(const Settings &settings, const std::string &folder, const ReportFilter &filter);

} // namespace ctl
