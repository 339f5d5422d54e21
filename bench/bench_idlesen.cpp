// Median time of one identification round trip over a pseudo-terminal against
// a peer that answers at once: the driver's and the port layer's own overhead.
#include "driver/ovik3com.h"
#include "tests/support/pty_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Times identification calls one at a time on port 1, then sorts the durations and prints the
// median with the 10% and 90% marks, beside the computed wire time for scale. A call that fails
// ends the run with exit code 1 and no figures.
int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    // Text that is no number becomes 0 in atoi and is refused here too.
    if (rounds < 10) {
        std::fprintf(stderr, "usage: bench_idlesen [rounds >= 10]\n");
        return 2;
    }
    // The hex escape ends at '#', so ACK stays one byte, followed by 18 characters including the
    // CR.
    PtyPeer peer([](const std::string &) { return std::string("\x06#1ZEB-OVIK3-BENCH\r"); });
    peer.ServePort(1);
    if (ZEBOVIK3_Open(1) != 0 || ZEBOVIK3_Timeout(1, 1.0) != 0) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    std::vector<double> micros;
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    for (int i = 0; i < rounds; ++i) {
        auto begin = std::chrono::steady_clock::now();
        int result = ZEBOVIK3_IDLesen(1, 1, text);
        auto end = std::chrono::steady_clock::now();
        if (result != 0) {
            std::fprintf(stderr, "round %d failed: %d\n", i, result);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    ZEBOVIK3_Close(1);
    std::sort(micros.begin(), micros.end());
    // Ten bits per character (start, seven data, parity, stop): 25 * 10 / 9600 s is about 26042
    // us.
    const double wire = (6 + 1 + 18) * 10.0 / 9600 * 1e6; // frame, ACK, answer
    std::printf("ZEBOVIK3_IDLesen over a pseudo-terminal, immediate peer, %d rounds\n", rounds);
    // For 2000 rounds the sorted indexes are 1000, 200 and 1800.
    std::printf("  median %.1f us (10%% %.1f us, 90%% %.1f us)\n", micros[micros.size() / 2],
                micros[micros.size() / 10], micros[micros.size() * 9 / 10]);
    std::printf("  the same 25 characters on a 9600-baud 7O1 wire: %.0f us\n", wire);
    return 0;
}
