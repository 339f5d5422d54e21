// What the tests of the operator's tasks share: the real program against
// ovik3-sim on a pseudo-terminal, and ways to read the panel.
#pragma once

#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
// The toolkit's hooks for the tests built on this fixture.
#include "platform/ui/qt/userint_testing_qt.h" // IWYU pragma: export
#include "platform/ui/userint.h"               // IWYU pragma: export
#include "tests/support/program_harness.h"
#include "tests/support/sim_process.h"
#include "tools/panel_operator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace workflow {

namespace op = panel_operator;
using harness::RunProgram;
using harness::Wait;
using harness::WaitFor;

inline constexpr unsigned kGreen = 0x00FF00, kRed = 0xFF0000;

// The LEDs that are on, of those given.
inline std::set<int> LitOf(std::initializer_list<int> leds) {
    std::set<int> lit;
    for (int led : leds)
        if (op::LedOn(led) == 1)
            lit.insert(led);
    return lit;
}
inline std::set<int> StatusLit() {
    return LitOf({LED01, LED02, LED04, LED08, LED10, LED20, LED40, LED80, GUTLED, SCHLECHTLED});
}
inline std::set<int> ErrorBitsLit() {
    return LitOf({FEHLERLED01, FEHLERLED02, FEHLERLED08});
}

inline std::string Shown() {
    return op::Text(FEHLERNUMMER);
}

// The port the program holds, read once no callback runs: the callback
// thread writes it.
inline int HeldPort() {
    op::Settle();
    return comPort;
}

class Workflow : public ::testing::Test {
  protected:
    // A line with our devices at 2 and 5 and a foreign one at 7, on COM1.
    void SetUp() override {
        char path[] = "/tmp/ovik3-trace-XXXXXX";
        int fd = mkstemp(path);
        close(fd);
        trace = path;
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--no-pacing", "--test-seconds", "1", "--trace", trace, "--device", "2", "--device",
            "5:ZEB-OVIK3-0005", "--device", "7:FOREIGN-7"});
        ASSERT_FALSE(sim->Path().empty());
        sim->ServePort(1);
    }
    void TearDown() override {
        sim.reset();
        // OVIK3_KEEP_TRACE keeps it, to read a failed run's line afterwards.
        if (!std::getenv("OVIK3_KEEP_TRACE"))
            unlink(trace.c_str());
        else
            std::fprintf(stderr, "simulator's trace kept: %s\n", trace.c_str());
    }
    std::string Trace() {
        std::ifstream in(trace);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How often the text stands in the simulator's trace.
    size_t Count(const std::string &what) {
        const std::string text = Trace();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Connects to the address through the toggle; true when the connection stands.
    static bool Connect(int address) {
        op::Pick(ADRESSE, address);
        op::Click(VERBINDEN);
        return op::Number(VERBINDEN) == 1 && HeldPort() != kNoPort;
    }

    std::unique_ptr<SimProcess> sim;
    std::string trace;
};

} // namespace workflow
