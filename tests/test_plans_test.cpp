// Test plans: the plan files read and refused, the panel's ring against
// ovik3-sim (written and read back, a start refused where the device holds
// other values), and ovik3ctl plans and start --plan.
#include "journal/test_plans.h"
#include "platform/system/sha256.h"
#include "tests/support/workflow_fixture.h"

#include <QWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace workflow;
namespace fs = std::filesystem;

// The tests repeat these values as literals (120.5, 650.0, -1, version 3), so a change here has to
// be made there too. The hash is computed from this text and follows by itself. The comma in 120,5
// and the leading '#' line are part of what is tested.
const char kPlanA[] = "# Ventil A\n"
                      "name = A\n"
                      "version = 3\n"
                      "minwert = 120,5\n"
                      "maxwert = 650\n"
                      "mode = -1\n"
                      "beschreibung = Ventil A, Serie 2027\n";

// mkdtemp replaces the XXXXXX in place, so the template has to be a writable array and not a
// literal. The path is copied into the returned string before the array goes out of scope. The
// caller removes the folder.
std::string Scratch() {
    char dir[] = "/tmp/ovik3-plans-XXXXXX";
    return mkdtemp(dir);
}

// The stream is a temporary and closes at the end of the statement, so the file is complete when
// this returns. An existing file is replaced, not appended to. Binary mode keeps the bytes as
// given, which the hash comparisons rely on.
void Write(const std::string &file, const std::string &text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string Read(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A plan of the three values, with its name and version.
std::string Plan(const std::string &name, const std::string &rest = "") {
    return "name = " + name + "\nversion = 1\nminwert = 100\nmaxwert = 600\nmode = 1\n" + rest;
}

// Each text goes through the reader alone and must yield no plan, plus a fault with the right
// file, line and German reason. Most texts break one rule only, so the line and reason can be tied
// to it.
TEST(PlanFiles, EachKindOfFaultIsRefusedWithItsFileAndLineInGerman) {
    // line is the 1-based line the fault is reported on, or 0 where no single line is to blame, as
    // with a missing key or a file that is too large. reason need only be part of the message. In
    // the last case the padding is a '#' line, harmless but for its length: the plan's own text on
    // top of kPlanFileLimit characters puts the file over the limit.
    const struct {
        const char *what;
        std::string text;
        int line;
        const char *reason; // in German
    } cases[] = {
        {"a key missing", "name = X\nversion = 1\nminwert = 1\nmode = 0\n", 0, "maxwert fehlt"},
        {"above the device's range",
         "name = X\nversion = 1\nminwert = 1\nmaxwert = 1000\nmode = 1\n", 4,
         "maxwert 1000 liegt au\u00dferhalb 0.0 .. 999.9"},
        {"below it", "name = X\nversion = 1\nminwert = -1\nmaxwert = 600\nmode = 1\n", 3,
         "minwert -1 liegt au\u00dferhalb"},
        {"a mode that is none", "name = X\nversion = 1\nminwert = 1\nmaxwert = 600\nmode = 2\n", 5,
         "mode ist 1, 0 oder -1, nicht 2"},
        {"not a number", "name = X\nversion = 1\nminwert = 1O0\nmaxwert = 600\nmode = 1\n", 3,
         "minwert: keine Zahl: \u00bb1O0\u00ab"},
        {"more digits than the frame carries",
         "name = X\nversion = 1\nminwert = 12.55\nmaxwert = 600\nmode = 1\n", 3,
         "hat mehr als 1 Nachkommastellen"},
        {"the lower limit not below the upper",
         "name = X\nversion = 1\nminwert = 600\nmaxwert = 600\nmode = 1\n", 4,
         "minwert ist nicht kleiner als maxwert"},
        {"a line without '='", Plan("X", "Ventil A\n"), 6, "erwartet SCHL\u00dcSSEL = WERT"},
        {"an unknown key", Plan("X", "maxwerd = 3\n"), 6,
         "unbekannter Schl\u00fcssel \u00bbmaxwerd\u00ab"},
        {"a key twice", Plan("X", "Mode = 0\n"), 6, "mode doppelt (zuerst in Zeile 5)"},
        {"the ring's word for no plan", Plan("frei"), 1, "steht f\u00fcr keinen Pr\u00fcfplan"},
        {"an empty version", "name = X\nversion =\nminwert = 1\nmaxwert = 600\nmode = 1\n", 2,
         "version ist leer"},
        {"a control character", Plan("X", "beschreibung = a\x1b[2Jb\n"), 6,
         "beschreibung enth\u00e4lt ein Steuerzeichen"},
        {"larger than a plan can be", Plan("X", std::string(kPlanFileLimit, '#')), 0,
         "nicht lesbar"},
    };
    // A fresh folder for each case keeps one case's faults out of the next one's result.
    for (const auto &c : cases) {
        const std::string dir = Scratch();
        Write(dir + "/X.plan", c.text);
        const TestPlans plans = ReadTestPlansIn(dir);
        EXPECT_TRUE(plans.plans.empty()) << c.what;
        // This has to stop the test, since the message further down reads faults[0].
        ASSERT_FALSE(plans.faults.empty()) << c.what;
        bool found = false;
        // One matching fault is enough; the reader may report others for the same text.
        for (const PlanFault &f : plans.faults)
            found = found || (f.file == dir + "/X.plan" && f.line == c.line &&
                              f.german.find(c.reason) != std::string::npos);
        EXPECT_TRUE(found) << c.what << ": " << plans.faults[0].Text(true);
        fs::remove_all(dir);
    }
}

// The .txt file beside the plan must be passed over without a word: it is neither offered nor
// reported as a fault.
TEST(PlanFiles, APlanThatReadsIsOfferedWithTheHashOfItsFile) {
    const std::string dir = Scratch();
    Write(dir + "/A.plan", kPlanA);
    Write(dir + "/notes.txt", "not a plan");
    const TestPlans plans = ReadTestPlansIn(dir);
    // The streamed message is evaluated only when the check fails, so faults[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(plans.faults.empty()) << plans.faults[0].Text(true);
    ASSERT_EQ(plans.plans.size(), 1u);
    const TestPlan &a = plans.plans[0];
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.version, "3");
    EXPECT_EQ(a.description, "Ventil A, Serie 2027");
    // values holds minwert, maxwert and mode, in that order.
    EXPECT_EQ(a.values[0], 120.5) << "a decimal comma";
    EXPECT_EQ(a.values[1], 650.0);
    EXPECT_EQ(a.values[2], -1.0);
    // The hash covers the file's whole text, its '#' line included, so even an edit to a remark
    // gives another hash.
    EXPECT_EQ(a.sha256, Sha256Hex(kPlanA));
    fs::remove_all(dir);
}

// The name inside the file counts, not the file's name: A.plan and A-neu.plan both say "name = A".
// Each gets a fault, and B is still offered.
TEST(PlanFiles, ANameTwoFilesClaimIsOfferedByNeither) {
    const std::string dir = Scratch();
    Write(dir + "/A.plan", kPlanA);
    Write(dir + "/A-neu.plan", Plan("A"));
    Write(dir + "/B.plan", Plan("B"));
    const TestPlans plans = ReadTestPlansIn(dir);
    ASSERT_EQ(plans.plans.size(), 1u);
    EXPECT_EQ(plans.plans[0].name, "B");
    ASSERT_EQ(plans.faults.size(), 2u);
    for (const PlanFault &f : plans.faults)
        EXPECT_NE(f.german.find("Pr\u00fcfplan \u00bbA\u00ab auch in"), std::string::npos)
            << f.german;
    fs::remove_all(dir);
}

TEST(PlanFiles, BoundedInNumberAndAFolderThatIsNoneIsSaid) {
    const std::string dir = Scratch();
    // The loop runs to kPlansLimit inclusive, which makes one file too many. That one is the "1
    // nicht gelesen" in the fault below.
    for (size_t i = 0; i <= kPlansLimit; ++i)
        Write(dir + "/P" + std::to_string(1000 + i) + ".plan", Plan("P" + std::to_string(i)));
    const TestPlans plans = ReadTestPlansIn(dir);
    EXPECT_EQ(plans.plans.size(), kPlansLimit);
    ASSERT_EQ(plans.faults.size(), 1u);
    EXPECT_EQ(plans.faults[0].german,
              "mehr als " + std::to_string(kPlansLimit) + " Pr\u00fcfpl\u00e4ne; 1 nicht gelesen");
    fs::remove_all(dir);
    // The folder has just been removed, so this reads a path that does not exist. The fault then
    // names the folder itself instead of a plan file.
    const TestPlans none = ReadTestPlansIn(dir);
    ASSERT_EQ(none.faults.size(), 1u);
    EXPECT_EQ(none.faults[0].file, dir);
}

struct CtlResult {
    int status = 0;
    std::string out, err;
};

// The panel and ovik3ctl with a folder of plans (A and B) and a results
// folder named in the system's settings file.
class Plans : public Workflow {
  protected:
    // dir has to be set before Settings, which builds its paths from it. A test that wants other
    // settings or more plans writes them before RunProgram.
    void SetUp() override {
        Workflow::SetUp();
        dir = Scratch();
        fs::create_directory(dir + "/plans");
        fs::create_directory(dir + "/results");
        Write(dir + "/plans/A.plan", kPlanA);
        Write(dir + "/plans/B.plan", Plan("B"));
        Settings("");
    }
    void TearDown() override {
        // The variable is pointed away before the folder goes, so nothing later in this process is
        // sent to a settings file that has been deleted.
        setenv("OVIK3_SYSTEM_CONF", "/nonexistent/ovik3-system.conf", 1);
        fs::remove_all(dir);
        Workflow::TearDown();
    }
    void Settings(const std::string &more) {
        // The whole file is written anew, so a second call replaces the extra lines of the first.
        // The plans and results lines are always there.
        Write(dir + "/ovik3.conf",
              "plans = " + dir + "/plans\nresults = " + dir + "/results\n" + more);
        setenv("OVIK3_SYSTEM_CONF", (dir + "/ovik3.conf").c_str(), 1);
    }
    // The journal's records of an event, in order.
    std::vector<nlohmann::json> Records(const std::string &event) {
        std::vector<nlohmann::json> records;
        // The order of records holds within one file; the directory iterator promises none between
        // files.
        for (const auto &file : fs::directory_iterator(dir + "/results")) {
            std::istringstream lines(Read(file.path()));
            for (std::string line; std::getline(lines, line);) {
                // Each line has to be a complete JSON record: parse throws on anything else, a
                // blank line included, and that fails the test.
                nlohmann::json record = nlohmann::json::parse(line);
                // A record without an event field reads as null here and matches no name.
                if (record["event"] == event)
                    records.push_back(record);
            }
        }
        return records;
    }
    CtlResult Ctl(std::vector<std::string> args) {
        // The device option goes ahead of the subcommand and leads ovik3ctl to the same simulator
        // the panel uses, so sim->Command and Count see the effect of both.
        args.insert(args.begin(), {"--device", sim->Path()});
        CtlResult r;
        r.status = RunToEnd(OVIK3_CTL_PATH, args, &r.err, &r.out);
        return r;
    }
    std::string dir;
};

TEST_F(Plans, APlanPickedIsWrittenReadBackAndHeldWhileItStands) {
    RunProgram([&] {
        ASSERT_NE(ControlWidget(panelHandle, PRUEFPLAN), nullptr);
        EXPECT_EQ(op::Text(PRUEFPLAN), "frei");
        EXPECT_EQ(op::Dimmed(PRUEFPLAN), 1) << "in the operating group";
        ASSERT_TRUE(Connect(5));
        EXPECT_EQ(op::Dimmed(MINWERT), 0);
        // Connecting may already have read this value, so the check after the pick compares with
        // this count and not with zero.
        const size_t reads = Count("#5H1R");
        ASSERT_TRUE(op::PickItem(PRUEFPLAN, "A"));
        EXPECT_EQ(Shown(), "0");
        // This asks the simulator itself, so it proves the values reached the device and not just
        // the panel's fields.
        EXPECT_NE(sim->Command("show 5").find("minwert=120.5 maxwert=650.0 mode=-1"),
                  std::string::npos);
        EXPECT_GT(Count("#5H1R"), reads) << "read back";
        EXPECT_EQ(op::Number(MINWERT), 120.5);
        EXPECT_EQ(op::Number(MAXWERT), 650.0);
        EXPECT_EQ(op::Number(POLARITAET), -1.0);
        for (int field : {MINWERT, MAXWERT, POLARITAET})
            EXPECT_EQ(op::Dimmed(field), 1) << "the plan's, not the operator's";
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(Count("#5DF1"), 1u);
        // Going back to "frei" hands the limits back to the operator.
        op::PickItem(PRUEFPLAN, "frei");
        EXPECT_EQ(op::Dimmed(MINWERT), 0);
    });
    const std::vector<nlohmann::json> starts = Records("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["plan"], "A");
    EXPECT_EQ(starts[0]["plan_version"], "3");
    EXPECT_EQ(starts[0]["plan_sha256"], Sha256Hex(kPlanA));
    EXPECT_EQ(starts[0]["maxwert"], 650.0);
}

TEST_F(Plans, AStartIsRefusedWhereTheDeviceWasChangedUnderneath) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ASSERT_TRUE(op::PickItem(PRUEFPLAN, "A"));
        ASSERT_EQ(Shown(), "0");
        // A reset: the device comes back with its own values, and answers.
        sim->Command("remove 5");
        // Added again, the device has its defaults, minwert 300 and maxwert 700, where plan A
        // wrote 120.5 and 650. The ring still shows A at this point, so only a comparison made at
        // the start can find the difference.
        sim->Command("add 5 ZEB-OVIK3-0005");
        op::Click(START);
        EXPECT_EQ(Shown(), "520001");
        EXPECT_NE(op::Text(FEHLERSTRING).find("Pr\u00fcfplans"), std::string::npos);
        EXPECT_NE(op::Text(FEHLERSTRING).find("Pr\u00fcfplan A: minwert 300,0 statt 120,5"),
                  std::string::npos)
            << op::Text(FEHLERSTRING);
        EXPECT_EQ(Count("#5DF1"), 0u) << "no start sent";
        EXPECT_EQ(op::Text(PRUEFPLAN), "frei") << "the plan's mark put away";
        EXPECT_EQ(op::Number(MAXWERT), 700.0) << "what the device holds";
        EXPECT_EQ(op::Dimmed(MAXWERT), 0);
        // Without a plan the operator's start goes out.
        op::Click(START);
        // The refusal set the ring back to "frei", so this second press has no plan to compare
        // with and the start goes out.
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(Count("#5DF1"), 1u);
    });
    const std::vector<nlohmann::json> starts = Records("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0].contains("plan"));
}

// The same where the device missed a tick first, so that nothing it held is
// believed: the start's own read finds the reset, and still nothing is sent.
TEST_F(Plans, AStartIsRefusedWhereTheDeviceCameBackResetAfterMissingATick) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ASSERT_TRUE(op::PickItem(PRUEFPLAN, "A"));
        ASSERT_EQ(Shown(), "0");
        sim->Command("remove 5"); // switched off
        // Matches any status that begins with 403, waiting at most 3500 ms for it.
        ASSERT_TRUE(WaitFor([] { return Shown().rfind("403", 0) == 0; }, 3500)) << Shown();
        // START pressed before a tick reads the device again: the plan still shows.
        SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 0);
        // The timer is stopped before the device returns. Otherwise a tick could come between this
        // and the click and find the reset first, and the start's own read would not be what is
        // tested.
        sim->Command("add 5 ZEB-OVIK3-0005");
        ASSERT_EQ(op::Text(PRUEFPLAN), "A");
        op::Click(START);
        EXPECT_EQ(Shown(), "520001");
        EXPECT_EQ(Count("#5DF1"), 0u) << "no start sent";
        EXPECT_EQ(op::Text(PRUEFPLAN), "frei");
    });
    // A refused start leaves no start record, not even one marked as failed.
    EXPECT_TRUE(Records("start").empty());
}

TEST_F(Plans, AWriteTheDeviceRefusesLeavesNoPlanStanding) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        sim->Command("fault 5 nak H1W");
        ASSERT_TRUE(op::PickItem(PRUEFPLAN, "A"));
        EXPECT_EQ(Shown().substr(0, 3), "402") << "the NAK shown";
        EXPECT_EQ(op::Text(PRUEFPLAN), "frei");
        EXPECT_EQ(op::Number(MAXWERT), 700.0) << "what the device holds";
        EXPECT_EQ(op::Dimmed(MAXWERT), 0);
        // A device that acknowledges and does not keep: not read back as written.
        sim->Command("fault 5 forget H1W");
        // Only H1W is dropped, so plan B's minwert 100 is kept by the device while maxwert stays
        // at 700 instead of 600. The two fields below show that mixture, and no plan stands.
        ASSERT_TRUE(op::PickItem(PRUEFPLAN, "B"));
        EXPECT_EQ(Shown(), "520001");
        EXPECT_EQ(op::Text(PRUEFPLAN), "frei");
        EXPECT_EQ(op::Number(MAXWERT), 700.0);
        EXPECT_EQ(op::Number(MINWERT), 100.0) << "what was taken stays shown";
    });
    EXPECT_TRUE(Records("start").empty());
}

TEST_F(Plans, ASetterMayEditALimitWhichLeavesThePlan) {
    // Replaces the settings SetUp wrote, before the panel is started.
    Settings("plan_edit = allowed\n");
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ASSERT_TRUE(op::PickItem(PRUEFPLAN, "A"));
        EXPECT_EQ(op::Dimmed(MAXWERT), 0);
        op::Enter(MAXWERT, 640.0);
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(op::Text(PRUEFPLAN), "frei");
    });
    const std::vector<nlohmann::json> sets = Records("set");
    ASSERT_FALSE(sets.empty());
    // The last record is the operator's 640 and names the plan it left. The first comes from
    // picking the plan, when nothing was left yet.
    EXPECT_EQ(sets.back()["new"], 640.0);
    EXPECT_EQ(sets.back()["plan_left"], "A");
    EXPECT_FALSE(sets.front().contains("plan_left")) << "the plan's own writes";
}

TEST_F(Plans, PlansThatDoNotReadAreSaidAndNotOffered) {
    Write(dir + "/plans/C.plan", "name = C\nversion = 1\nminwert = 1\nmaxwert = 2000\nmode = 1\n");
    RunProgram([&] {
        auto *ring = ControlWidget(panelHandle, PRUEFPLAN);
        ASSERT_NE(ring, nullptr);
        ASSERT_TRUE(Connect(5));
        EXPECT_TRUE(op::PickItem(PRUEFPLAN, "B"));
        // The faulty plan is not an item of the ring at all, so it cannot be picked; B beside it
        // is unaffected.
        EXPECT_FALSE(op::PickItem(PRUEFPLAN, "C"));
    });
    ASSERT_EQ(harness::Popups().size(), 1u);
    EXPECT_NE(harness::Popups()[0].second.find(dir + "/plans/C.plan:4: maxwert 2000"),
              std::string::npos)
        << harness::Popups()[0].second;
}

TEST_F(Plans, WithoutTheSettingThePanelHasNoRing) {
    // Written directly, because Settings always adds a plans line. The environment variable
    // already names this file.
    Write(dir + "/ovik3.conf", "results = " + dir + "/results\n");
    RunProgram([&] {
        EXPECT_EQ(ControlWidget(panelHandle, PRUEFPLAN), nullptr);
        ASSERT_TRUE(Connect(5));
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
    });
}

TEST_F(Plans, OvikctlStartsWithAPlanOnlyWhereItReadsBack) {
    CtlResult r = Ctl({"start", "5", "--plan", "A", "--dut", "SN-1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(sim->Command("show 5").find("minwert=120.5 maxwert=650.0 mode=-1"),
              std::string::npos);
    EXPECT_EQ(Count("#5DF1"), 1u);
    // Not taken: NAK, or acknowledged and not kept.
    Wait(1200); // the test ends
    sim->Command("fault 5 nak L1W");
    // The exit status tells the cases apart: 1 where the device did not take the plan, 2 further
    // down for a usage error.
    r = Ctl({"start", "5", "--plan", "B"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Pr\u00fcfplan B: minwert 100.0 nicht geschrieben"), std::string::npos)
        << r.err;
    sim->Command("fault 5 forget H1W");
    r = Ctl({"start", "5", "--plan", "B"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error -520001"), std::string::npos) << r.err;
    // The 650.0 is left from plan A's start above: the device acknowledged B's 600 and dropped it.
    // ovik3ctl writes a decimal point here where the panel's message has a comma.
    EXPECT_NE(r.err.find("das Ger\u00e4t h\u00e4lt maxwert 650.0 statt 600.0"), std::string::npos)
        << r.err;
    // A plan that is not there, or to every device: a usage error, nothing sent.
    sim->Command("fault 5 none");
    // Taken after the fault is cleared, so the two calls below can be shown to put nothing on the
    // line: the count has to stay the same.
    const size_t frames = Count("rx");
    EXPECT_EQ(Ctl({"start", "5", "--plan", "Z"}).status, 2);
    EXPECT_EQ(Ctl({"start", "9", "--plan", "A"}).status, 2);
    EXPECT_EQ(Count("rx"), frames);
    EXPECT_EQ(Count("#5DF1"), 1u) << "no start but the first";
    // The two refused starts of plan B left no record either, so the single one is that of plan A.
    const std::vector<nlohmann::json> starts = Records("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["plan"], "A");
    EXPECT_EQ(starts[0]["dut"], "SN-1");
}

TEST_F(Plans, OvikctlListsThePlansWithTheirVersions) {
    CtlResult r = Ctl({"--json", "plans"});
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json listed = nlohmann::json::parse(r.out);
    ASSERT_EQ(listed["plans"].size(), 2u);
    EXPECT_EQ(listed["plans"][0]["name"], "A");
    EXPECT_EQ(listed["plans"][0]["version"], "3");
    EXPECT_EQ(listed["plans"][0]["sha256"], Sha256Hex(kPlanA));
    Write(dir + "/plans/C.plan", "name = C\n");
    // One faulty plan makes the exit status 1, but the good ones are still listed on standard
    // output and the fault goes to standard error.
    r = Ctl({"plans"});
    EXPECT_EQ(r.status, 1) << "a plan refused";
    EXPECT_NE(r.out.find("A 3"), std::string::npos) << r.out;
    // A missing key belongs to no line, so the file name is followed by the reason without a line
    // number.
    EXPECT_NE(r.err.find("C.plan: version fehlt"), std::string::npos) << r.err;
}

} // namespace
