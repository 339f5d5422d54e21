// Where the broker's client is not built (Windows): the check cannot be made.
#include "ctl/witness_check.h"

#include <cstdio>

namespace ctl {

int CheckWitness(const Settings &, const std::string &, const ReportFilter &) {
    std::fprintf(stderr, "ovik3ctl: results --witness: this build has no broker client (it is "
                         "checked where ovik3ctl is built with libmosquitto and libsodium)\n");
    return 1;
}

} // namespace ctl
