// A full scan of addresses 1 to 8 against the simulator at wire speed, with
// 8, 3 and 0 devices present, next to what the line itself needs: every
// character's time on a 9600-baud 7O1 wire, and one 1.0 s time-out for each
// silent address.
#include "driver/ovik3com.h"
#include "driver/protocol.h"
#include "tests/support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using ovik3::kCharacterSeconds;
using ovik3::kDeviceAddresses;
constexpr double kTimeout = ovik3::kPortTimeout;

int main() {
    std::printf("%-22s %12s %12s %8s\n", "scan", "ours (s)", "line (s)", "ratio");
    for (int present : {8, 3, 0}) {
        std::vector<std::string> args;
        double line = 0.0;
        for (int address = kDeviceAddresses.min; address <= kDeviceAddresses.max; ++address) {
            const bool here =
                present == 8 || (present == 3 && (address == 2 || address == 5 || address == 7));
            if (here) {
                args.insert(args.end(), {"--device", std::to_string(address)});
                // "#nIDR<CR>", ACK, "#nZEB-OVIK3-SIM-n<CR>"
                line += (6 + 1 + 18) * kCharacterSeconds;
            } else {
                line += 6 * kCharacterSeconds + kTimeout;
            }
        }
        SimProcess sim(args);
        sim.ServePort(1);
        if (sim.Path().empty() || ZEBOVIK3_Open(1) != 0 || ZEBOVIK3_Timeout(1, kTimeout) != 0) {
            std::fprintf(stderr, "cannot reach the simulator\n");
            return 1;
        }
        char id[ZEBOVIK3_ID_BUFFER_SIZE];
        auto begin = std::chrono::steady_clock::now();
        int found = 0;
        for (int address = kDeviceAddresses.min; address <= kDeviceAddresses.max; ++address)
            found += ZEBOVIK3_IDLesen(1, address, id) == 0;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ZEBOVIK3_Close(1);
        if (found != present) {
            std::fprintf(stderr, "found %d devices of %d\n", found, present);
            return 1;
        }
        std::printf("%d device(s) %-12s %12.3f %12.3f %8.3f\n", present, "", seconds, line,
                    seconds / line);
    }
    return 0;
}
