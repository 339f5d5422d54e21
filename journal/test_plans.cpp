/*
 * Reads test plans from the .plan files of a folder and checks them. ReadTestPlansIn collects and
 * sorts the file names and calls ReadPlan for each, which adds the plan to the shared TestPlans
 * only if it found no fault. Plans that share a name are then taken out, so the list FindPlan
 * searches holds a name at most once. A fault in one file does not stop the others from being
 * read.
 */
#include "journal/test_plans.h"

#include "platform/settings/settings.h"
#include "platform/system/sha256.h"
#include "platform/text/formatio.h"
#include "platform/text/json_text.h"
#include "platform/text/line_notation.h"
#include "platform/text/native_strings.h"
#include "platform/text/typed_number.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The entries of a folder looked at, plan files or not: a folder of many
// thousand files is a mistake (the results named as the plans, say).
constexpr size_t kEntriesLimit = 4096;

const char kSuffix[] = ".plan";

// The keys of a plan: the three values by the protocol's table, and the texts.
const char *const kTextKeys[] = {"name", "version", "beschreibung"};

struct Reading {
    TestPlans *into;
    std::string file;
    bool refused = false;
    void Refuse(int line, const std::string &german, const std::string &english) {
        // Does not stop the reading: the lines that follow are still checked, so one pass reports
        // their faults too, and refused keeps the plan out at the end.
        into->faults.push_back({file, line, german, english});
        refused = true;
    }
};

// Why a text cannot stand for the key, or "" (in German; *english the same).
std::string TextProblem(const std::string &key, const std::string &value, std::string *english) {
    const size_t limit = key == "name"      ? kPlanNameLimit
                         : key == "version" ? kPlanVersionLimit
                                            : kPlanDescriptionLimit;
    if (value.empty() && key != "beschreibung") {
        *english = key + " is empty";
        return key + " ist leer";
    }
    if (HasControlByte(value)) {
        *english = key + " holds a control character";
        return key + " enth\u00e4lt ein Steuerzeichen";
    }
    if (value.size() > limit) {
        *english = key + " is longer than " + std::to_string(limit) + " bytes";
        return key + " ist l\u00e4nger als " + std::to_string(limit) + " Bytes";
    }
    // The ring's first entry: no plan.
    if (key == "name" && value == "frei") {
        *english = "the name \"frei\" stands for no plan";
        // TallyKey uses this word as the group of tests without a plan, so the tests of a plan
        // with this name would be mixed up with them.
        return "der Name \u00bbfrei\u00ab steht f\u00fcr keinen Pr\u00fcfplan";
    }
    return "";
}

// Why a number cannot stand for the parameter, or "".
std::string ValueProblem(const ovik3::Parameter &p, const std::string &text, double *value,
                         std::string *english) {
    if (!ReadNumber(text, value)) {
        *english = std::string(p.name) + ": not a number: '" + text + "'";
        return std::string(p.name) + ": keine Zahl: \u00bb" + text + "\u00ab";
    }
    if (&p == &ovik3::kMode && !ovik3::PolarityName(*value)) {
        *english = "mode is 1, 0 or -1, not " + text;
        return "mode ist 1, 0 oder -1, nicht " + text;
    }
    if (*value < p.min || *value > p.max) {
        const std::string range =
            FixedNumber(p.min, p.decimals) + " .. " + FixedNumber(p.max, p.decimals);
        *english = std::string(p.name) + " " + text + " is outside " + range;
        return std::string(p.name) + " " + text + " liegt au\u00dferhalb " + range;
    }
    // The device keeps no more digits than its frame carries: a plan that
    // asks for more would never be read back as it is.
    if (std::fabs(RoundedAsWritten(*value, p.decimals) - *value) > 1e-9) {
        *english = std::string(p.name) + " " + text + " has more than " +
                   std::to_string(p.decimals) + " digits after the point";
        // With one decimal, 12.34 rounds to 12.3 and is refused, while 12.5 passes; the 1e-9 above
        // absorbs the inexactness of binary fractions.
        return std::string(p.name) + " " + text + " hat mehr als " + std::to_string(p.decimals) +
               " Nachkommastellen";
    }
    return "";
}

// One plan file; a plan that reads is added.
void ReadPlan(const fs::path &path, TestPlans *into) {
    Reading r{into, Utf8FromPath(path)};
    std::string bytes;
    std::vector<KeyValueLine> lines;
    std::vector<KeyValueFault> faults;
    const FileRead read = ReadKeyValueFile(r.file, kPlanFileLimit, &bytes, &lines, &faults);
    for (const KeyValueFault &f : faults)
        r.Refuse(f.line, f.what.german, f.what.english);
    // A file that was read but has faulty lines goes on, so the faults in its keys and values are
    // reported as well.
    if (read != FileRead::kRead)
        return;
    TestPlan plan;
    plan.file = r.file;
    // Taken over the bytes, not over the values read, so reordering the lines changes it too.
    plan.sha256 = Sha256Hex(bytes);
    std::map<std::string, int> seen;
    for (const KeyValueLine &l : lines) {
        // The first value stands and the second is not checked, but the plan is refused in any
        // case.
        if (seen.count(l.key)) {
            r.Refuse(l.line,
                     l.key + " doppelt (zuerst in Zeile " + std::to_string(seen[l.key]) + ")",
                     l.key + " given again (first on line " + std::to_string(seen[l.key]) + ")");
            continue;
        }
        // Noted before the value is checked, so a key with a bad value is not reported as missing
        // too.
        seen[l.key] = l.line;
        std::string english, german;
        if (const ovik3::Parameter *p = ovik3::FindParameter(l.key.c_str())) {
            // values runs parallel to kParameters, so the pointer's distance from its start is the
            // index.
            german = ValueProblem(*p, l.value, &plan.values[p - ovik3::kParameters], &english);
        } else if (std::find_if(std::begin(kTextKeys), std::end(kTextKeys), [&l](const char *k) {
                       return l.key == k;
                   }) != std::end(kTextKeys)) {
            german = TextProblem(l.key, l.value, &english);
            (l.key == "name"      ? plan.name
             : l.key == "version" ? plan.version
                                  : plan.description) = l.value;
        } else {
            // A misspelt key gives two faults: "minwrt" is reported here as unknown, and minwert
            // below as missing.
            german = "unbekannter Schl\u00fcssel \u00bb" + l.key +
                     "\u00ab (name, version, minwert, maxwert, mode, beschreibung)";
            english =
                "unknown key '" + l.key + "' (name, version, minwert, maxwert, mode, beschreibung)";
        }
        if (!german.empty())
            r.Refuse(l.line, german, english);
    }
    for (const char *key : {"name", "version", "minwert", "maxwert", "mode"})
        if (!seen.count(key))
            r.Refuse(0, std::string(key) + " fehlt", std::string(key) + " is missing");
    // Must come before the comparison of the limits: only past this point are both given and
    // valid.
    if (r.refused)
        return;
    const int line = seen["minwert"] > seen["maxwert"] ? seen["minwert"] : seen["maxwert"];
    if (plan.values[0] >= plan.values[1]) {
        r.Refuse(line, "minwert ist nicht kleiner als maxwert", "minwert is not below maxwert");
        return;
    }
    into->plans.push_back(plan);
}

} // namespace

std::string PlanFault::Text(bool inGerman) const {
    return file + (line > 0 ? ":" + std::to_string(line) : "") + ": " +
           (inGerman ? german : english);
}

TestPlans ReadTestPlans() {
    const Settings settings = LoadSettings();
    // No folder set is no fault: the result is simply empty. A folder that is set but not there
    // gives a fault.
    return settings.plans.value.empty() ? TestPlans() : ReadTestPlansIn(settings.plans.value);
}

TestPlans ReadTestPlansIn(const std::string &folder) {
    TestPlans result;
    result.folder = folder;
    std::error_code ec;
    const fs::path dir = PathFromUtf8(folder);
    if (!fs::is_directory(dir, ec)) {
        result.faults.push_back(
            {folder, 0, "kein Ordner (oder nicht lesbar)", "no folder (or not readable)"});
        return result;
    }
    std::vector<fs::path> files;
    size_t entries = 0;
    // With ec a failed step does not throw but ends the loop; the fault is added after it, and the
    // files found so far are still read.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Counts each entry, whatever its name. The folder's order is not fixed, so neither is
        // which entries are the first 4096.
        if (++entries > kEntriesLimit) {
            result.faults.push_back(
                {folder, 0,
                 "mehr als " + std::to_string(kEntriesLimit) +
                     " Eintr\u00e4ge; nur die ersten gelesen",
                 "more than " + std::to_string(kEntriesLimit) + " entries; only the first read"});
            break;
        }
        const std::string name = Utf8FromPath(it->path().filename());
        // sizeof counts the closing zero, so the suffix is 6 - 1 = 5 characters. The name must be
        // longer than that: "a.plan" is taken, a file named just ".plan" is not.
        if (name.size() > sizeof kSuffix - 1 &&
            name.compare(name.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) == 0)
            files.push_back(it->path());
    }
    if (ec)
        result.faults.push_back(
            {folder, 0, "nicht lesbar: " + ec.message(), "cannot be read: " + ec.message()});
    // Sorting before the cut at kPlansLimit makes the choice of plans, and the order of their
    // faults, the same for the same list of files.
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); ++i) {
        if (i == kPlansLimit) {
            result.faults.push_back(
                {folder, 0,
                 "mehr als " + std::to_string(kPlansLimit) + " Pr\u00fcfpl\u00e4ne; " +
                     std::to_string(files.size() - kPlansLimit) + " nicht gelesen",
                 "more than " + std::to_string(kPlansLimit) + " plans; " +
                     std::to_string(files.size() - kPlansLimit) + " not read"});
            break;
        }
        ReadPlan(files[i], &result);
    }
    // A name two files claim: neither is the product's for certain.
    std::vector<TestPlan> kept;
    // kept is a separate list because each plan is compared with all the others: taking out the
    // first of a pair at once would make the second look unique. Three files with one name give
    // three faults, each naming the other two. Files refused by ReadPlan take no part.
    for (const TestPlan &plan : result.plans) {
        std::string others;
        for (const TestPlan &other : result.plans)
            if (&other != &plan && other.name == plan.name)
                others += (others.empty() ? "" : ", ") + other.file;
        if (others.empty())
            kept.push_back(plan);
        else
            result.faults.push_back(
                {plan.file, 0, "Pr\u00fcfplan \u00bb" + plan.name + "\u00ab auch in " + others,
                 "plan '" + plan.name + "' also in " + others});
    }
    std::sort(kept.begin(), kept.end(),
              [](const TestPlan &a, const TestPlan &b) { return a.name < b.name; });
    result.plans = kept;
    return result;
}

const TestPlan *FindPlan(const TestPlans &plans, const std::string &name) {
    // The pointer returned points into plans, so it holds only while that object lives and its
    // list is unchanged.
    for (const TestPlan &plan : plans.plans)
        if (plan.name == name)
            return &plan;
    return nullptr;
}

bool HoldsPlanValue(const TestPlan &plan, const ovik3::Parameter &parameter, double held) {
    // parameter must be an element of kParameters itself; for a copy the distance would not be its
    // index.
    const int i = static_cast<int>(&parameter - ovik3::kParameters);
    // Both sides are rounded the same way, so they can be compared with ==: with one decimal, a
    // held 12.5000004 matches a planned 12.5.
    return RoundedAsWritten(held, parameter.decimals) ==
           RoundedAsWritten(plan.values[i], parameter.decimals);
}
