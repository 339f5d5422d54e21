// ovik3ctl plans, and start --plan: the test plans of the settings' folder,
// and a plan's values written and read back before a start.
#pragma once

#include "ctl/commands.h"

namespace ctl {

// start ADDR --plan NAME: the plan of that name, read now; false with a
// message (a usage error, nothing sent) where there is none.
bool FindStartPlan(const std::string &name, Invocation *invocation, std::string *error);

// Writes the plan's values to the device and reads each back: 0, or the
// driver's code, or kPlanNotHeld where the device holds another value
// (*reason says which); no start follows a failure.
int WritePlan(const Invocation &invocation, int port, std::string *reason);

// Lists the plans with their versions (refused ones on standard error):
// 0, or 1 where the folder or a plan does not read.
int ListPlans(const Invocation &invocation);

} // namespace ctl
