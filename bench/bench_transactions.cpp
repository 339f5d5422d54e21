// One transaction of each kind against ovik3-sim: with the simulator pacing its
// answers at wire speed, our time against the characters' time on a 9600-baud
// 7O1 wire; without pacing, the driver's own overhead per transaction.
#include "driver/ovik3com.h"
#include "tests/support/sim_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// A 7O1 character is ten bits on the wire: start, seven data, parity and stop. At 9600 baud that
// is about 1041.7 us.
constexpr double kCharacterMicros = 10.0 / 9600 * 1e6;

// One transaction to measure; run returns 0 when it succeeded, and any other result ends the
// benchmark.
struct Kind {
    const char *name;
    int wireCharacters; // command frame, acknowledgement, answer frame
    std::function<int()> run;
};

// Needs at least one round, since the middle of an empty list does not exist. With an even number
// it takes the upper of the two middle values: of 50 rounds, the 26th smallest.
double MedianMicros(const Kind &kind, int rounds) {
    std::vector<double> micros;
    for (int i = 0; i < rounds; ++i) {
        auto begin = std::chrono::steady_clock::now();
        int result = kind.run();
        auto end = std::chrono::steady_clock::now();
        if (result != 0) {
            std::fprintf(stderr, "%s failed: %d\n", kind.name, result);
            std::exit(1);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_transactions [rounds]\n");
        return 2;
    }
    // The lambdas below write into these three by reference, so they must live as long as kinds
    // does.
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    double value = 0;
    int status = 0;
    // "#1IDR<CR>", ACK, "#1ZEB-OVIK3-SIM-1<CR>"; "#1L1R<CR>", ACK, "#1L1R300.0<CR>";
    // "#1L1W300.0<CR>", ACK; "#1S1R<CR>", ACK, "#1S1R$00<CR>".
    const Kind kinds[] = {
        {"IDR (identification)", 6 + 1 + 18, [&] { return ZEBOVIK3_IDLesen(1, 1, text); }},
        {"L1R (parameter read)", 6 + 1 + 11,
         [&] { return ZEBOVIK3_ParameterLesen(1, 1, "minwert", &value); }},
        {"L1W (parameter write)", 11 + 1,
         [&] { return ZEBOVIK3_ParameterSchreiben(1, 1, "minwert", 300.0); }},
        {"S1R (status read)", 6 + 1 + 9, [&] { return ZEBOVIK3_StatusLesen(1, 1, 1, &status); }},
    };
    std::printf("%-24s %14s %12s %8s %16s\n", "transaction", "paced (us)", "wire (us)", "ratio",
                "unpaced (us)");
    double paced[4], unpaced[4];
    // Each pass starts its own simulator and opens port 1 on it anew.
    for (int pacing = 1; pacing >= 0; --pacing) {
        std::vector<std::string> args = {"--device", "1"};
        if (!pacing)
            args.push_back("--no-pacing");
        SimProcess sim(args);
        sim.ServePort(1);
        if (sim.Path().empty() || ZEBOVIK3_Open(1) != 0 || ZEBOVIK3_Timeout(1, 1.0) != 0) {
            std::fprintf(stderr, "cannot reach the simulator\n");
            return 1;
        }
        // The same four transactions fill one column per pass. At the default of 50 rounds the
        // unpaced pass takes 1000 samples of each.
        for (int k = 0; k < 4; ++k)
            (pacing ? paced : unpaced)[k] = MedianMicros(kinds[k], pacing ? rounds : rounds * 20);
        // Closed while this pass's simulator is still there; sim ends with the loop body.
        ZEBOVIK3_Close(1);
    }
    for (int k = 0; k < 4; ++k) {
        // For the identification, 25 characters give about 26042 us. A ratio of 1.0 would mean
        // that nothing was added to the wire's own time, and what lies above it is the cost of
        // driver and simulator together.
        double wire = kinds[k].wireCharacters * kCharacterMicros;
        std::printf("%-24s %14.0f %12.0f %8.3f %16.1f\n", kinds[k].name, paced[k], wire,
                    paced[k] / wire, unpaced[k]);
    }
    std::printf("(medians; paced over %d rounds, unpaced over %d)\n", rounds, rounds * 20);
    return 0;
}
