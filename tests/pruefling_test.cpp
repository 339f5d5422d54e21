// The unit under test (dut = optional or required): its serial number
// scanned at the panel into PRUEFLING, refused where it is missing or no
// serial number, in the start's record, and emptied after the verdict; and
// ovik3ctl start under dut = required. Against ovik3-sim.
#include "app/ovik3Steuerung.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/workflow_fixture.h"

#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace workflow;
using nlohmann::json;
using settings_fixture::Read;
using settings_fixture::Result;
using settings_fixture::Write;

class Pruefling : public Workflow {
  protected:
    void SetUp() override {
        Workflow::SetUp();
        char dir[] = "/tmp/ovik3-dut-XXXXXX";
        root = mkdtemp(dir);
        std::filesystem::create_directories(root + "/results");
        std::filesystem::create_directories(root + "/config/ovik3");
        setenv("OVIK3_RESULTS", (root + "/results").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    void TearDown() override {
        setenv("OVIK3_RESULTS", "", 1);
        setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
        std::filesystem::remove_all(root);
        Workflow::TearDown();
    }
    void Rule(const std::string &rule) { Write(root + "/config/ovik3/ovik3.conf", rule + "\n"); }
    static Result Ctl(const std::vector<std::string> &args) {
        Result r;
        r.status = RunToEnd(OVIK3_CTL_PATH, args, &r.err, &r.out);
        return r;
    }
    // Every start record, read by a real JSON parser.
    std::vector<json> Starts() {
        std::vector<json> starts;
        for (const auto &entry : std::filesystem::directory_iterator(root + "/results")) {
            std::istringstream lines(Read(entry.path().string()));
            for (std::string line; std::getline(lines, line);) {
                const json record = json::parse(line);
                if (record["event"] == "start")
                    starts.push_back(record);
            }
        }
        return starts;
    }
    static QLineEdit *Field() {
        return qobject_cast<QLineEdit *>(ControlWidget(panelHandle, PRUEFLING));
    }
    // The text put in the field as a paste would, and Enter.
    static void Paste(const std::string &utf8) {
        Field()->setFocus();
        Field()->setText(QString::fromStdString(utf8));
        QTest::keyClick(Field(), Qt::Key_Return);
        op::Settle();
    }

    std::string root;
};

TEST_F(Pruefling, RequiredTheScannedSerialIsRecordedAndEmptiedAfterTheVerdict) {
    Rule("dut = required");
    RunProgram([&] {
        ASSERT_NE(Field(), nullptr);
        EXPECT_EQ(op::Dimmed(PRUEFLING), 1) << "in the operating group";
        EXPECT_EQ(PanelWidget(panelHandle)->height(), 373 + 32);
        ASSERT_TRUE(Connect(5));
        EXPECT_EQ(op::Dimmed(PRUEFLING), 0);

        // No unit: refused, with a word, and nothing is sent.
        op::Click(START);
        EXPECT_EQ(Shown(), "503001");
        EXPECT_NE(op::Text(FEHLERSTRING).find("Pr\u00fcfling fehlt"), std::string::npos)
            << op::Text(FEHLERSTRING);
        EXPECT_EQ(Count("rx #5DF1"), 0u);
        Wait(1500); // the ticks that go well leave it for the operator to read
        EXPECT_EQ(Shown(), "503001");

        // The scanner types the serial and Enter: taken, the display cleared.
        op::EnterText(PRUEFLING, "SN-0815");
        EXPECT_EQ(Shown(), "0");
        sim->Command("measure 5 500");
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(Count("rx #5DF1"), 1u);
        EXPECT_EQ(op::Text(PRUEFLING), "SN-0815") << "kept while the test runs";
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 3500));
        EXPECT_TRUE(WaitFor([] { return op::Text(PRUEFLING).empty(); }, 1500))
            << "emptied once the verdict is read";

        // The next unit typed while the test runs stays the operator's.
        op::EnterText(PRUEFLING, "SN-0816");
        op::Click(START);
        QTest::keyClicks(Field(), "-B"); // not committed
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 3500));
        Wait(1200);
        EXPECT_EQ(op::Text(PRUEFLING), "SN-0816-B");
    });
    const std::vector<json> starts = Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["dut"], "SN-0815");
    EXPECT_EQ(starts[1]["dut"], "SN-0816");
    EXPECT_EQ(Count("rx #5DF1"), 2u);
}

TEST_F(Pruefling, WhatIsNoSerialIsRefusedOnEnterAndAtTheStart) {
    Rule("dut = required");
    const struct {
        const char *what;
        std::string text;
    } refused[] = {
        {"65 characters", std::string(65, 'A')},
        {"a tab", "SN\t0815"},
        {"a group separator (GS1)", "SN\x1D"
                                    "0815"},
    };
    RunProgram([&] {
        ASSERT_NE(Field(), nullptr);
        ASSERT_TRUE(Connect(5));
        for (const auto &c : refused) {
            Paste(c.text);
            EXPECT_EQ(Shown(), "505001") << c.what;
            EXPECT_NE(op::Text(FEHLERSTRING).find("Pr\u00fcfling"), std::string::npos) << c.what;
            op::Click(START);
            EXPECT_EQ(Shown(), "505001") << c.what;
        }
        EXPECT_EQ(Count("rx #5DF1"), 0u);
        // 64 characters, and a German word with blanks around it, are serials.
        Paste(std::string(64, 'A'));
        EXPECT_EQ(Shown(), "0");
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
        EXPECT_TRUE(WaitFor([] { return op::Text(PRUEFLING).empty(); }, 3500));
        op::EnterText(PRUEFLING, "  Pr\u00fcfling-\u00c4 ");
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
    });
    const std::vector<json> starts = Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["dut"], std::string(64, 'A'));
    EXPECT_EQ(starts[1]["dut"], "Pr\u00fcfling-\u00c4");
}

TEST_F(Pruefling, OptionalAStartWithoutAUnitNamesNone) {
    Rule("dut = optional");
    RunProgram([&] {
        ASSERT_NE(Field(), nullptr);
        ASSERT_TRUE(Connect(5));
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
    });
    const std::vector<json> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0].contains("dut"));
}

TEST_F(Pruefling, OffThePanelIsAsItWas) {
    Rule("dut = off");
    RunProgram([&] {
        EXPECT_EQ(Field(), nullptr);
        EXPECT_EQ(PanelWidget(panelHandle)->height(), 373);
        ASSERT_TRUE(Connect(5));
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
    });
    EXPECT_EQ(Count("rx #5DF1"), 1u);
}

TEST_F(Pruefling, OvikctlStartUnderRequiredNeedsItsUnit) {
    Rule("dut = required");
    Result r = Ctl({"start", "5"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("start needs --dut SERIAL"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dut = required"), std::string::npos) << r.err;
    r = Ctl({"--json", "start", "5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(json::parse(r.out)["error"].contains("usage")) << r.out;
    EXPECT_EQ(Count("rx #"), 0u) << "nothing sent";
    EXPECT_TRUE(Starts().empty());

    r = Ctl({"start", "5", "--dut", "SN-0815"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Starts().size(), 1u);
    EXPECT_EQ(Starts()[0]["dut"], "SN-0815");

    // A value the setting does not know stops the command, with where it is.
    Rule("dut = always");
    r = Ctl({"start", "5", "--dut", "SN-0816"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ovik3.conf:1: dut ist keiner der Werte off, optional, required"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Starts().size(), 1u);
}

} // namespace
