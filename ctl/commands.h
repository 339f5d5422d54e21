// ovik3ctl's sub-commands: the same driver and catalogue as the panel, for
// test stands without an operator.
#pragma once

#include "broker/broker_choice.h"
#include "journal/report.h"
#include "journal/tally.h"
#include "journal/test_plans.h"

#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct Invocation {
    int port = 1;
    bool portGiven = false;
    std::string device; // a device path for the port instead of its usual one
    bool json = false;
    int language = 1; // 1 German, 2 English
    std::string command;
    int address = 0;
    std::string parameter;        // get, set
    double value = 0.0;           // set
    std::string trace;            // the traffic log's file, "-" for standard error
    std::string path;             // ports set
    bool system = false;          // ports set --system: the system's settings file
    ReportFilter filter;          // results
    bool csv = false;             // results
    bool verify = false;          // results --verify
    bool witness = false;         // results --verify --witness
    bool summary = false;         // results --summary: the tests counted
    bool byGiven = false;         // results --by
    TallyBy by = TallyBy::kAll;   // results --by
    bool ofUnit = false;          // results --dut: the tests of the unit in dut only
    std::string dut;              // start --dut: the unit under test's serial number
    std::optional<TestPlan> plan; // start --plan: the test plan written before the start
    bool keepGoing = false;       // watch --keep-going: polls on through outages
    bool devices = false;         // plant --devices: a row for each device
    BrokerChoice broker;          // plant
};

// The usage text, every command in it.
const char *Usage();
// ParseArguments' message when no command is given.
inline constexpr const char *kNoCommand = "no command";

// false with a message when the arguments do not make a command; nothing has
// been sent then.
bool ParseArguments(int argc, char **argv, Invocation *invocation, std::string *error);

// Whether text is a whole number from low to high, into *out.
bool WholeNumber(const char *text, long low, long high, int *out);

// Runs the command; the exit status: 0 success, 1 a failure (its code and
// message on standard error).
int Run(const Invocation &invocation);

} // namespace ctl
