/*
 * Finds a test plan by name, puts its values on a device, and lists the plans there are. A start
 * with a plan goes through two steps: FindStartPlan stores the plan in the invocation before
 * anything is sent, then WritePlan writes and journals its values and compares what the device
 * reports. Both FindStartPlan and ListPlans read the folder afresh and report refused plans
 * through SayFaults. A plan's values lie in the order of ovik3::kParameters, which the indexing
 * throughout relies on.
 */
#include "ctl/plans.h"

#include "ctl/output.h"
#include "driver/holdings.h"
#include "driver/ovik3com.h"
#include "errors/error_classes.h"
#include "journal/journal.h"
#include "platform/text/formatio.h"
#include "platform/text/json_text.h"

#include <cstdio>

namespace ctl {

namespace {

// Any language value but 2 counts as German, so an unexpected one does too.
bool German(const Invocation &inv) {
    return inv.language != 2;
}

// Every plan refused, on standard error, in the user's language.
void SayFaults(const Invocation &inv, const TestPlans &plans) {
    for (const PlanFault &fault : plans.faults)
        std::fprintf(stderr,
                     German(inv) ? "ovik3ctl: Pr\u00fcfplan abgelehnt: %s\n"
                                 : "ovik3ctl: test plan refused: %s\n",
                     PrintableName(fault.Text(German(inv))).c_str());
}

} // namespace

bool FindStartPlan(const std::string &name, Invocation *inv, std::string *error) {
    if (inv->address == ovik3::kCommonAddress) {
        *error = "--plan takes one device (1 to 8): what every device holds cannot be read back";
        return false;
    }
    const TestPlans plans = ReadTestPlans();
    if (plans.folder.empty()) {
        *error = "--plan: the settings name no folder of test plans (plans = FOLDER)";
        return false;
    }
    const TestPlan *plan = FindPlan(plans, name);
    if (!plan) {
        // The plan asked for may be among the refused ones, so their reasons come out before the
        // message that there is none of that name.
        SayFaults(*inv, plans);
        *error = "--plan: no test plan '" + PrintableName(name) + "' in " +
                 PrintableName(plans.folder) + " (ovik3ctl plans lists them)";
        return false;
    }
    // A copy, since the plans it was found in end with this function.
    inv->plan = *plan;
    return true;
}

int WritePlan(const Invocation &inv, int port, std::string *reason) {
    // Needs a plan in the invocation, as a successful FindStartPlan leaves it.
    const TestPlan &plan = *inv.plan;
    for (const ovik3::Parameter &p : ovik3::kParameters) {
        // The parameter's offset in the table is the index of its value: the second parameter
        // gives 1 and so values[1]. This works only while p is a reference into the table, not a
        // copy.
        const double value = plan.values[&p - ovik3::kParameters];
        int result = ZEBOVIK3_ParameterSchreiben(port, inv.address, p.name, value);
        if (result != 0) {
            *reason = std::string(German(inv) ? "Pr\u00fcfplan " : "test plan ") + plan.name +
                      ": " + p.name + " " + FixedNumber(value, p.decimals) +
                      (German(inv) ? " nicht geschrieben" : " not written");
            // Parameters written before this one keep their new values: nothing is rolled back.
            return result;
        }
        // Each write is journaled before the next one is sent, with the value rounded as the
        // device was given it, so a journal failure leaves at most one written value without its
        // entry.
        const JournalFailure why = JournalParameterWritten(
            port, inv.address, p, RoundedAsWritten(value, p.decimals), German(inv));
        if (why.Failed()) {
            *reason = why.Text() + (German(inv) ? "; der Wert wurde geschrieben, die Pr\u00fcfung "
                                                  "nicht gestartet"
                                                : "; the value was written, the test not started");
            return kJournalFailed;
        }
    }
    // What the device holds now, as it says it: anything else is no start.
    for (const ovik3::Parameter &p : ovik3::kParameters) {
        // Reading back begins only after the last write, so the comparison is with the device's
        // state after the whole plan.
        double held = 0.0;
        int result = ZEBOVIK3_ParameterLesen(port, inv.address, p.name, &held);
        // A failed read passes on the driver's code and leaves *reason untouched.
        if (result != 0)
            return result;
        // Handed over before the comparison, so the value read is passed on even when it differs
        // from the plan's.
        ovik3::HoldValue(port, inv.address, p, held);
        if (!HoldsPlanValue(plan, p, held)) {
            const double wanted = plan.values[&p - ovik3::kParameters];
            *reason = (German(inv) ? "Pr\u00fcfplan " + plan.name + ": das Ger\u00e4t h\u00e4lt " +
                                         p.name + " " + FixedNumber(held, p.decimals) + " statt " +
                                         FixedNumber(wanted, p.decimals)
                                   : "test plan " + plan.name + ": the device holds " + p.name +
                                         " " + FixedNumber(held, p.decimals) + ", not " +
                                         FixedNumber(wanted, p.decimals));
            return kPlanNotHeld;
        }
    }
    // Reached only when every value was written, journaled and found held.
    return 0;
}

int ListPlans(const Invocation &inv) {
    const TestPlans plans = ReadTestPlans();
    if (plans.folder.empty()) {
        std::fprintf(stderr, "ovik3ctl: %s\n",
                     German(inv)
                         ? "die Einstellungen nennen keinen Ordner f\u00fcr Pr\u00fcfpl\u00e4ne "
                           "(plans = ORDNER)"
                         : "the settings name no folder of test plans (plans = FOLDER)");
        return 1;
    }
    // Refusals go to standard error, so standard output stays pure JSON with --json, where they
    // appear again under "refused".
    SayFaults(inv, plans);
    if (inv.json) {
        std::string json = "{\"folder\": " + JsonName(plans.folder) + ", \"plans\": [";
        for (const TestPlan &plan : plans.plans) {
            // The element at the start of the array is the first and takes no comma; comparing
            // addresses needs the loop variable to be a reference.
            json += (&plan == plans.plans.data() ? "{" : ", {");
            json += "\"name\": " + JsonName(plan.name) + ", \"version\": " + JsonName(plan.version);
            for (const ovik3::Parameter &p : ovik3::kParameters)
                json += std::string(", \"") + p.name +
                        "\": " + FixedNumber(plan.values[&p - ovik3::kParameters], p.decimals);
            json += ", \"beschreibung\": " + JsonName(plan.description) +
                    ", \"file\": " + JsonName(plan.file) + ", \"sha256\": \"" + plan.sha256 + "\"}";
        }
        json += "], \"refused\": [";
        for (const PlanFault &fault : plans.faults)
            json += std::string(&fault == plans.faults.data() ? "" : ", ") +
                    "{\"file\": " + JsonName(fault.file) +
                    ", \"line\": " + std::to_string(fault.line) +
                    ", \"reason\": " + JsonName(German(inv) ? fault.german : fault.english) + "}";
        std::printf("%s]}\n", json.c_str());
    } else {
        // The columns are fixed: values 0 and 1 with the decimals of kMinwert and kMaxwert, value
        // 2 as the name of a polarity. A change to the order of kParameters must be followed here,
        // while the JSON branch takes its keys from the table.
        for (const TestPlan &plan : plans.plans)
            std::printf("%s %s  %s %s %s  %s\n", PrintableName(plan.name).c_str(),
                        PrintableName(plan.version).c_str(),
                        FixedNumber(plan.values[0], ovik3::kMinwert.decimals).c_str(),
                        FixedNumber(plan.values[1], ovik3::kMaxwert.decimals).c_str(),
                        ovik3::PolarityName(plan.values[2]),
                        PrintableName(plan.description).c_str());
    }
    // Flushes first, so a listing that did not get out ends with 1 even when no plan was refused.
    if (StandardOutputFailed())
        return 1;
    // The readable plans have been listed by now; 1 tells a script that others were refused. A
    // folder with no plans and no faults gives 0.
    return plans.faults.empty() ? 0 : 1;
}

} // namespace ctl
