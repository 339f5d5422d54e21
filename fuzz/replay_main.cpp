// Runs a fuzz target on seeded random inputs for a bounded number of rounds,
// so that the tests cover it without a fuzzing engine. The inputs lean towards
// what the target parses: frame characters, digits and line ends among the noise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
    std::mt19937 random(20261215);
    const uint8_t kFavourites[] = {'#', '\r', 0x06, 0x15, 0x18, '$', '1',  '2',  '3', '4',
                                   '5', '8',  '9',  '.',  '-',  'L', 'H',  'M',  'S', 'R',
                                   'W', 'I',  'D',  'A',  'F',  ' ', 0x00, 0x80, 0xFF};
    std::vector<uint8_t> input;
    for (long round = 0; round < rounds; ++round) {
        input.clear();
        const size_t length = random() % 48;
        for (size_t i = 0; i < length; ++i) {
            if (random() % 3 == 0)
                input.push_back(static_cast<uint8_t>(random()));
            else
                input.push_back(kFavourites[random() % sizeof kFavourites]);
        }
        if (length > 1 && random() % 2) // most replies start as a good one would
            input[1] = 0x06;
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld inputs, no failure\n", rounds);
    return 0;
}
