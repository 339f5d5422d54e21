// Test plans: the approved limits and polarity of a product, one file
// NAME.plan each in the folder the settings name (plans = FOLDER), in the
// form of ovik3.conf:
//
//   name = Ventil-A
//   version = 3
//   minwert = 300,0
//   maxwert = 650
//   mode = 1
//   beschreibung = Ventil A, Serie 2026
//
// A plan that does not read (a key missing or unknown, a value out of the
// device's range, a name two files claim) is refused with its file, line and
// reason; the others are offered. The files are read as they are now, bounded
// in size and number.
#pragma once

#include "driver/protocol.h"

#include <string>
#include <vector>

// The longest name and version a plan may have, the largest plan file and
// the most plans a folder may offer.
constexpr size_t kPlanNameLimit = 40, kPlanVersionLimit = 32, kPlanDescriptionLimit = 200;
constexpr size_t kPlanFileLimit = 16 * 1024;
constexpr size_t kPlansLimit = 64;

struct TestPlan {
    std::string name, version, description;     // UTF-8
    double values[ovik3::kParameterCount] = {}; // in the order of kParameters
    std::string file;                           // its path
    std::string sha256;                         // of the file's bytes as read
};

// Why a plan was refused: the file, the line (0: the file as a whole), and
// the reason in German and English (UTF-8).
struct PlanFault {
    std::string file;
    int line = 0;
    std::string german, english;
    std::string Text(bool inGerman) const;
};

struct TestPlans {
    std::string folder;          // the folder read; empty: no plans configured
    std::vector<TestPlan> plans; // by name
    std::vector<PlanFault> faults;
};

// The plans of the folder the settings name now; an empty folder when none.
TestPlans ReadTestPlans();
// The plans of a folder.
TestPlans ReadTestPlansIn(const std::string &folder);

// The plan of that name, or null.
const TestPlan *FindPlan(const TestPlans &plans, const std::string &name);

// Whether the device holds the plan's value of the parameter, as its frame
// carries it.
bool HoldsPlanValue(const TestPlan &plan, const ovik3::Parameter &parameter, double held);
