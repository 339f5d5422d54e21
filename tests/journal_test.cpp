// The results journal, written by the panel and ovik3ctl against ovik3-sim,
// and read back by ovik3ctl results as a program and a spreadsheet would.
#include "app/ovik3Steuerung.h"
#include "journal/chain.h"
#include "platform/system/files.h"
#include "platform/system/sha256.h"
#include "platform/text/json_text.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/workflow_fixture.h"

#include <QWidget>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace workflow;
using nlohmann::json;
using settings_fixture::Read;
using settings_fixture::Result;
using settings_fixture::Write;

std::string Today() {
    const std::time_t now = std::time(nullptr);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&now));
    return day;
}

// The files a folder holds, by name.
std::vector<std::string> FilesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Journal : public Workflow {
  protected:
    void SetUp() override {
        Workflow::SetUp();
        char dir[] = "/tmp/ovik3-results-XXXXXX";
        folder = mkdtemp(dir);
        setenv("OVIK3_RESULTS", folder.c_str(), 1);
    }
    void TearDown() override {
        setenv("OVIK3_RESULTS", "", 1);
        std::filesystem::remove_all(folder);
        Workflow::TearDown();
    }
    static Result Ctl(const std::vector<std::string> &args) {
        Result r;
        r.status = RunToEnd(OVIK3_CTL_PATH, args, &r.err, &r.out);
        return r;
    }
    // The tests as ovik3ctl results --json lists them.
    static json Tests(std::vector<std::string> filter = {}) {
        filter.insert(filter.begin(), {"results", "--json"});
        const Result r = Ctl(filter);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    }
    static std::vector<std::string> Results(const json &tests) {
        std::vector<std::string> results;
        for (const json &t : tests)
            results.push_back(t["result"]);
        return results;
    }
    // Every record of every day's file, each read by a real JSON parser.
    std::vector<json> Records() {
        std::vector<json> records;
        for (const std::string &name : FilesIn(folder)) {
            std::istringstream lines(Read(folder + "/" + name));
            for (std::string line; std::getline(lines, line);)
                records.push_back(json::parse(line));
        }
        return records;
    }
    std::string DayFile() { return folder + "/ovik3-" + Today() + ".jsonl"; }

    std::string folder;
};

TEST_F(Journal, ThePanelRecordsEachTestWithItsResult) {
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        op::Click(IDLESEN); // the records name the device read here
        ASSERT_TRUE(Connect(5));
        op::Enter(MINWERT, 12.5);
        sim->Command("measure 5 500");
        op::Click(START);
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 3500));
        sim->Command("measure 5 800");
        op::Click(START);
        EXPECT_TRUE(WaitFor([] { return op::LedOn(SCHLECHTLED) == 1; }, 3500));
        // A test with the result of the last is a row of its own.
        op::Click(START);
        EXPECT_TRUE(WaitFor([] { return op::LedOn(SCHLECHTLED) == 1; }, 3500));
        op::Click(START);
        EXPECT_TRUE(WaitFor([] { return op::LedOn(SCHLECHTLED) == 1; }, 3500));
        sim->Command("status 5 1 0xC0");
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 2500));
        // A start whose status is never read: ended before one came.
        sim->Command("fault 5 can S1R");
        op::Click(START);
        Wait(1200);
        op::Click(VERBINDEN);
        EXPECT_EQ(Shown(), "0");
    });
    // On a line where nothing failed, nothing is read again: not by the
    // ticks, not before a start.
    EXPECT_EQ(Count("rx #5L1R"), 1u);
    EXPECT_EQ(Count("rx #5IDR"), 2u); // ID lesen, and the connect
    const json tests = Tests();
    ASSERT_EQ(Results(tests),
              (std::vector<std::string>{"GUT", "SCHLECHT", "SCHLECHT", "unklar", "offen"}));
    EXPECT_EQ(tests[2]["status1"], 0x81);
    const json &first = tests[0];
    EXPECT_EQ(first["id"], "ZEB-OVIK3-0005");
    EXPECT_EQ(first["minwert"], 12.5);
    EXPECT_EQ(first["maxwert"], 700.0);
    EXPECT_EQ(first["mode"], 1);
    EXPECT_EQ(first["status1"], 0x42);
    EXPECT_EQ(first["port"], "COM1");
    EXPECT_EQ(first["device"], sim->Path());
    EXPECT_EQ(first["address"], 5);
    EXPECT_EQ(tests[3]["status1"], 0xC0);
    EXPECT_TRUE(tests[4]["status1"].is_null());

    // The records: connect, the value written with the one before, five
    // starts, the statuses, the end; each with who, where and when.
    std::vector<std::string> events;
    for (const json &r : Records()) {
        events.push_back(r["event"]);
        for (const char *field : {"time", "station", "user", "program", "version"})
            EXPECT_FALSE(r[field].get<std::string>().empty()) << field << ": " << r;
        EXPECT_EQ(r["pid"], getpid());
        EXPECT_EQ(r["port"], "COM1");
        EXPECT_EQ(r["address"], 5);
        if (r["event"] == "set") {
            EXPECT_EQ(r["parameter"], "minwert");
            EXPECT_EQ(r["old"], 300.0);
            EXPECT_EQ(r["new"], 12.5);
        }
    }
    EXPECT_EQ(events.front(), "connect");
    EXPECT_EQ(events.back(), "disconnect");
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 5);
    EXPECT_EQ(std::count(events.begin(), events.end(), "set"), 1);
}

TEST_F(Journal, OvikctlRecordsEachTestWithItsResult) {
    const auto run = [](std::vector<std::string> args) {
        const Result r = Ctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    run({"set", "2", "maxwert", "650"});
    sim->Command("measure 2 500");
    run({"start", "2"});
    Wait(1100);
    run({"status", "2"});
    sim->Command("measure 2 800");
    run({"start", "2"});
    Wait(1100);
    run({"status", "2"});
    run({"start", "2"});
    // While the test runs the device answers nothing but its status: a
    // status of a unit not identified is no verdict.
    run({"status", "2"});
    run({"start", "5"}); // another device's test, never read
    const json tests = Tests();
    ASSERT_EQ(Results(tests), (std::vector<std::string>{"GUT", "SCHLECHT", "offen", "offen"}));
    EXPECT_EQ(tests[2]["reason"], "status of unknown identity");
    // A start reads what the device holds first: the record tells it.
    EXPECT_EQ(tests[0]["id"], "ZEB-OVIK3-SIM-2");
    EXPECT_EQ(tests[0]["maxwert"], 650.0);
    EXPECT_EQ(tests[3]["address"], 5);
    EXPECT_EQ(tests[3]["program"], "ovik3ctl");
    EXPECT_EQ(Results(Tests({"--address", "2"})),
              (std::vector<std::string>{"GUT", "SCHLECHT", "offen"}));
    EXPECT_TRUE(Tests({"--port", "2"}).empty());
    EXPECT_EQ(Tests({"--from", Today(), "--to", Today()}).size(), 4u);
    EXPECT_TRUE(Tests({"--to", "2000-01-01"}).empty());

    // The table for a terminal: a header and a row per test.
    const Result table = Ctl({"results", "--address", "5"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("result"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("ended\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("ZEB-OVIK3-0005"), std::string::npos) << table.out;
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 2) << table.out;

    // The CSV as a spreadsheet reads it: Python's csv module with ';'.
    const Result csv = Ctl({"results", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBFZeit;", 0), 0u) << "UTF-8 with its mark";
    const std::string csvFile = folder + ".csv";
    Write(csvFile, csv.out);
    Result read;
    read.status = RunToEnd("/usr/bin/python3",
                           {"-c",
                            "import csv, json, sys\n"
                            "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                            "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                            csvFile},
                           &read.err, &read.out);
    std::filesystem::remove(csvFile);
    ASSERT_EQ(read.status, 0) << read.err;
    const json rows = json::parse(read.out);
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::string> header = rows[0];
    EXPECT_EQ(header[6], "Ger\xC3\xA4t");
    EXPECT_EQ(std::vector<std::string>(header.end() - 10, header.end()),
              (std::vector<std::string>{"Ergebnis", "Grund", "Abgefragt",
                                        "Pr\xC3\xBC"
                                        "fling",
                                        "Pr\xC3\xBC"
                                        "fung",
                                        "Beendet", "Fehlercode",
                                        "Pr\xC3\xBC"
                                        "fplan",
                                        "Pr\xC3\xBC"
                                        "fplan-Version",
                                        "Pr\xC3\xBC"
                                        "fplan-SHA-256"}));
    const std::vector<std::string> good = rows[1];
    ASSERT_EQ(good.size(), header.size());
    const auto column = [&header](const char *name) {
        return std::find(header.begin(), header.end(), name) - header.begin();
    };
    EXPECT_EQ(good[column("Maxwert")], "650,0") << "a decimal comma";
    EXPECT_EQ(good[column("Status 1")], "0x42");
    EXPECT_EQ(good[column("Anzeigen")], "pos. OK, OK");
    EXPECT_EQ(good[column("Ergebnis")], "GUT");
    EXPECT_EQ(rows[4][column("Ergebnis")], "offen");
    EXPECT_EQ(rows[4][column("Status 1")], "");
    EXPECT_EQ(rows[4][column("Grund")], "=\"kein Status gelesen\"") << "a text kept as text";
    EXPECT_EQ(good[column("Pr\xC3\xBC"
                          "fung")],
              "=\"" + tests[0]["test"].get<std::string>() + "\"");
    EXPECT_EQ(good[column("Beendet")], tests[0]["ended"]);
    EXPECT_EQ(good[column("Fehlercode")], "");
    EXPECT_EQ(good[column("Modus")], "pos") << "as the panel names it";
    EXPECT_EQ(good[column("Zeit")], tests[0]["time"]) << "with milliseconds and offset";
    EXPECT_EQ(good[column("Abgefragt")].size(), 29u) << good[column("Abgefragt")];
}

// The CSV as LibreOffice reads it, in German and in English: the version
// stays a text (not the date 2000-01-01), a limit is a number, the time a
// text with its offset, and every text from outside the text it was, however
// much it looks like a number, a date, a time, a truth value or a formula.
TEST_F(Journal, ACsvOpensInASpreadsheetAsWritten) {
    if (access("/usr/bin/soffice", X_OK) != 0)
        GTEST_SKIP() << "LibreOffice is not installed (scripts/test installs it)";
    ASSERT_EQ(Ctl({"set", "5", "maxwert", "650"}).status, 0);
    ASSERT_EQ(Ctl({"start", "5", "--dut", "SN-0815"}).status, 0);
    const std::vector<std::string> texts = {
        "0012345", "12345678901234567890", "1E5", "08:15", "WAHR", "TRUE", "=1+1", "-1", "+1", "@x",
        "1.1.0",   "say \"hi\"; 5"};
    {
        std::ofstream day(DayFile(), std::ios::app);
        for (const std::string &t : texts) {
            const std::string text = JsonName(t);
            day << "{\"time\": \"" << Today()
                << "T23:59:00.000+01:00\", \"event\": \"start\", \"station\": " << text
                << ", \"user\": " << text << ", \"program\": \"ovik3ctl\", \"version\": \"1.1.0\", "
                << "\"pid\": 1, \"port\": \"COM1\", \"device\": " << text
                << ", \"address\": 5, \"id\": " << text << ", \"dut\": " << text << "}\n";
        }
    }
    const Result csv = Ctl({"results", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    for (const char *language : {"1031", "1033"}) {
        const std::string base = folder + "-sheet";
        std::filesystem::create_directories(base);
        Write(base + "/tests.csv", csv.out);
        Result sheet;
        sheet.status = RunToEnd("/usr/bin/soffice",
                                {"-env:UserInstallation=file://" + base + "/profile", "--headless",
                                 std::string("--infilter=CSV:59,34,76,1,,") + language,
                                 "--convert-to", "fods", "--outdir", base, base + "/tests.csv"},
                                &sheet.err, &sheet.out);
        ASSERT_EQ(sheet.status, 0) << sheet.err;
        Result cells;
        cells.status =
            RunToEnd("/usr/bin/python3",
                     {"-c",
                      "import json, sys, xml.etree.ElementTree as t\n"
                      "ns = {'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0',\n"
                      "      'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',\n"
                      "      'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0'}\n"
                      "rows = []\n"
                      "for row in t.parse(sys.argv[1]).iter('{%s}table-row' % ns['table']):\n"
                      "    cells = []\n"
                      "    for c in row.findall('table:table-cell', ns):\n"
                      "        n = int(c.get('{%s}number-columns-repeated' % ns['table'], '1'))\n"
                      "        kind = c.get('{%s}value-type' % ns['office'], '')\n"
                      "        text = ''.join(p.text or '' for p in c.findall('text:p', ns))\n"
                      "        cells += [[kind, text]] * min(n, 40)\n"
                      "    rows.append(cells)\n"
                      "print(json.dumps(rows))\n",
                      base + "/tests.fods"},
                     &cells.err, &cells.out);
        std::filesystem::remove_all(base);
        ASSERT_EQ(cells.status, 0) << cells.err;
        const json rows = json::parse(cells.out);
        ASSERT_GE(rows.size(), 2 + texts.size()) << cells.out;
        const auto cell = [&rows](size_t row, const std::string &name) {
            for (size_t i = 0; i < rows[0].size(); ++i)
                if (rows[0][i][1] == name)
                    return rows[row][i];
            return json::array({"", ""});
        };
        EXPECT_EQ(cell(1, "Version"), json::array({"string", OVIK3_VERSION})) << language;
        if (language == std::string("1031")) { // a decimal comma: a number in German
            EXPECT_EQ(cell(1, "Maxwert")[0], "float");
            EXPECT_EQ(cell(1, "Maxwert")[1], "650");
        }
        EXPECT_EQ(cell(1, "Zeit")[0], "string") << language;
        EXPECT_EQ(cell(1, "Modus"), json::array({"string", "pos"})) << language;
        EXPECT_EQ(cell(1, "Pr\xC3\xBC"
                          "fling"),
                  json::array({"string", "SN-0815"}))
            << language;
        EXPECT_EQ(cell(1, "Pr\xC3\xBC"
                          "fung")[0],
                  "string")
            << language;
        for (size_t i = 0; i < texts.size(); ++i)
            for (const char *column : {"Station", "Benutzer", "Ger\xC3\xA4t", "Kennung",
                                       "Pr\xC3\xBC"
                                       "fling"})
                EXPECT_EQ(cell(2 + i, column), json::array({"string", texts[i]}))
                    << language << " " << column << ": " << texts[i];
        EXPECT_EQ(cell(2, "Grund"), json::array({"string", "kein Status gelesen"})) << language;
    }
}

// A start's record names the device and what it holds without the operator
// reading its identification first: the connect reads it.
TEST_F(Journal, TheConnectReadsTheIdentificationForTheRecords) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
        op::Click(VERBINDEN);
    });
    const json tests = Tests();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0]["id"], "ZEB-OVIK3-0005");
    EXPECT_EQ(tests[0]["maxwert"], 700.0);
    EXPECT_EQ(tests[0]["acknowledged"], true);
}

// Cloned PCs share a host name: the settings name the station.
TEST_F(Journal, TheSettingsNameTheStation) {
    const std::string config = folder + "-config";
    std::filesystem::create_directories(config + "/ovik3");
    Write(config + "/ovik3/ovik3.conf", "station = Pr\xC3\xBC"
                                        "fplatz 3\n");
    const std::string before = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(Ctl({"start", "5"}).status, 0);
    setenv("XDG_CONFIG_HOME", before.c_str(), 1);
    std::filesystem::remove_all(config);
    const json tests = Tests();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0]["station"], "Pr\xC3\xBC"
                                   "fplatz 3");
}

// Another address picked while connected: the end of the connection names
// the device connected to, whose test it ends.
TEST_F(Journal, TheDisconnectNamesTheDeviceConnectedTo) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        op::Click(START);
        op::Pick(ADRESSE, 2);
        op::Click(VERBINDEN);
    });
    std::vector<int> disconnected;
    for (const json &r : Records())
        if (r["event"] == "disconnect")
            disconnected.push_back(r["address"]);
    EXPECT_EQ(disconnected, std::vector<int>{5});
    const json tests = Tests();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0]["address"], 5);
    EXPECT_TRUE(tests[0]["reason"].is_null() || tests[0]["reason"] == "no status read") << tests[0];
}

// A write whose acknowledgement came garbled leaves the value unknown: the
// test's record says what the device was read to hold, not what was
// believed.
TEST_F(Journal, AGarbledAcknowledgementIsReadBackBeforeItIsRecorded) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        sim->Command("fault 5 badack H1W");
        op::Enter(MAXWERT, 650.0);
        sim->Command("fault 5 none");
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
        op::Click(VERBINDEN);
    });
    const std::string held = sim->Command("show 5");
    const json tests = Tests();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_NE(held.find("maxwert=" + FixedNumber(tests[0]["maxwert"].get<double>(), 1)),
              std::string::npos)
        << held << " but the record says " << tests[0]["maxwert"];
}

// A device that stops answering while connected may come back reset to its
// defaults, or another device may answer at its address: before the panel
// shows its values again, and before a start's record names them, they are
// read again, the identification too. Meanwhile the fields show what it last
// said, marked as not confirmed. Once it waits for the next tick to read
// them, once the start is pressed as soon as the device is back.
TEST_F(Journal, ADeviceResetOrSwappedWhileConnectedIsReadAgainBeforeItIsNamed) {
    const struct {
        const char *add, *id;
        bool startAtOnce;
    } cases[] = {{"add 5", "ZEB-OVIK3-SIM-5", false},
                 {"add 5 ZEB-OVIK3-OTHER", "ZEB-OVIK3-OTHER", true}};
    auto tip = [](int control) {
        return ControlWidget(panelHandle, control)->toolTip().toStdString();
    };
    RunProgram([&] {
        for (const auto &c : cases) {
            ASSERT_TRUE(Connect(5));
            EXPECT_EQ(op::Text(IDSTRING), c.startAtOnce ? "ZEB-OVIK3-SIM-5" : "ZEB-OVIK3-0005")
                << "the identification read at connect";
            op::Enter(MINWERT, 123.4);
            op::Pick(POLARITAET, 0.0);
            op::Enter(MAXWERT, 650.0);
            ASSERT_EQ(Shown(), "0");
            sim->Command("remove 5"); // switched off
            ASSERT_TRUE(WaitFor([] { return Shown().rfind("403", 0) == 0; }, 3500)) << Shown();
            EXPECT_EQ(op::Text(MINWERT), "123.4") << "what it last said";
            EXPECT_FALSE(tip(MINWERT).empty()) << "not marked as unconfirmed";
            sim->Command(c.add); // back with its defaults, or another device
            sim->Command("measure 5 680");
            if (!c.startAtOnce) {
                EXPECT_TRUE(WaitFor([] { return Shown() == "0"; }, 4000)) << Shown();
                EXPECT_EQ(op::Text(MINWERT), "300.0");
                EXPECT_EQ(op::Text(MAXWERT), "700.0");
                EXPECT_EQ(op::Number(POLARITAET), 1.0);
                EXPECT_EQ(op::Text(IDSTRING), c.id);
                EXPECT_EQ(tip(MINWERT), "");
            }
            op::Click(START);
            EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 4500));
            EXPECT_EQ(op::Text(MINWERT), "300.0");
            EXPECT_EQ(op::Text(IDSTRING), c.id);
            op::Click(VERBINDEN); // trennen
        }
    });
    const json tests = Tests();
    ASSERT_EQ(tests.size(), std::size(cases));
    for (size_t i = 0; i < tests.size(); ++i) {
        EXPECT_EQ(tests[i]["id"], cases[i].id) << tests[i];
        EXPECT_EQ(tests[i]["minwert"], 300.0) << tests[i];
        EXPECT_EQ(tests[i]["maxwert"], 700.0) << tests[i];
        EXPECT_EQ(tests[i]["mode"], 1) << tests[i];
        EXPECT_EQ(tests[i]["result"], "GUT") << tests[i];
    }
}

// A device silent when it is asked its identification (ID lesen, a scan) or
// told to start may be back reset before it answers again: the start's
// record names what it holds then, read again, not what it held before.
TEST_F(Journal, ADeviceSilentWhenAskedIsReadAgainBeforeItsStart) {
    const struct {
        int control;
        const char *silentTo;
    } cases[] = {{IDLESEN, "IDR"}, {SCANN, "IDR"}, {START, "DF1"}};
    RunProgram([&] {
        for (const auto &c : cases) {
            ASSERT_TRUE(Connect(5));
            op::Enter(MAXWERT, 650.0);
            ASSERT_EQ(Shown(), "0");
            // No tick between: it would read the device, still the one it was.
            SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 0);
            sim->Command(std::string("fault 5 silent ") + c.silentTo);
            op::Click(c.control);
            sim->Command("remove 5"); // back with its defaults
            sim->Command("add 5 ZEB-OVIK3-OTHER");
            op::Click(START);
            SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 1);
            EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 4500));
            op::Click(VERBINDEN); // trennen
        }
    });
    // The silent start's record is the first of its case, unanswered.
    std::vector<json> tests;
    for (const json &t : Tests())
        if (t["acknowledged"] == true)
            tests.push_back(t);
    ASSERT_EQ(tests.size(), std::size(cases));
    for (const json &t : tests) {
        EXPECT_EQ(t["maxwert"], 700.0) << t;
        EXPECT_EQ(t["id"], "ZEB-OVIK3-OTHER") << t;
    }
}

// A write that is acknowledged too late, and whose read-back is not answered
// either: the device may hold the new value or the old. Nothing is believed:
// the start that follows reads the device first, and its record names what
// the device held when it was told to test.
TEST_F(Journal, AWriteNotReadBackIsNotBelievedByTheStartsRecord) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        sim->Command("fault 5 slow"); // takes it, and says so after the time-out
        op::Enter(MINWERT, 111.1);
        EXPECT_EQ(Shown().rfind("403", 0), 0u) << Shown();
        EXPECT_EQ(op::Text(MINWERT), "300.0") << "what it last said";
        EXPECT_FALSE(ControlWidget(panelHandle, MINWERT)->toolTip().isEmpty())
            << "not marked as unconfirmed";
        sim->Command("fault 5 none");
        sim->Command("measure 5 200");
        op::Click(START);
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 4500));
        EXPECT_EQ(op::Text(MINWERT), "111.1");
        op::Click(VERBINDEN);
    });
    EXPECT_NE(sim->Command("show 5").find("minwert=111.1"), std::string::npos);
    const json tests = Tests();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0]["minwert"], 111.1) << tests[0];
    EXPECT_EQ(tests[0]["result"], "GUT") << tests[0]; // 200 within 111.1 to 700.0
}

// A start is a test only when the device acknowledged it: a refused or
// unanswered start is listed, marked, and never takes a verdict, however
// the device reports later.
TEST_F(Journal, AStartIsATestOnlyWhenTheDeviceAcknowledgedIt) {
    const struct {
        const char *fault;
        bool acknowledged;
    } cases[] = {{"none", true}, {"nak", false}, {"can", false}, {"silent", false}};
    sim->Command("measure 5 500");
    for (const auto &c : cases) {
        sim->Command(std::string("fault 5 ") + c.fault + " DF1");
        EXPECT_EQ(Ctl({"start", "5"}).status, c.acknowledged ? 0 : 1) << c.fault;
        sim->Command("fault 5 none");
        Wait(1100);
        EXPECT_EQ(Ctl({"status", "5"}).status, 0) << c.fault;
    }
    const json tests = Tests();
    ASSERT_EQ(tests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json &t = tests[i];
        EXPECT_EQ(t["acknowledged"], cases[i].acknowledged) << cases[i].fault;
        if (cases[i].acknowledged) {
            EXPECT_EQ(t["result"], "GUT");
            EXPECT_TRUE(t["status_time"].is_string());
            EXPECT_TRUE(t["reason"].is_null());
        } else {
            EXPECT_EQ(t["result"], "offen") << cases[i].fault;
            EXPECT_EQ(t["reason"], "start not acknowledged") << cases[i].fault;
            EXPECT_TRUE(t["answer"].is_string()) << cases[i].fault;
        }
    }
    // The start's record and the frame are moments apart: the late-answer
    // window after the silent start was waited out before the next record.
    std::vector<std::string> events;
    for (const json &r : Records())
        events.push_back(r["event"]);
    EXPECT_EQ(std::count(events.begin(), events.end(), "started"), 4);
}

// ovik3ctl start reads what the device holds before the start's record (a
// slow device keeps it waiting): killed meanwhile, it leaves neither a record
// nor a start on the line.
TEST_F(Journal, AStartKilledBeforeItsRecordLeavesNothing) {
    ASSERT_EQ(sim->Command("fault 5 slow IDR"), "ok fault 5 slow IDR");
    for (const char *signal : {"TERM", "KILL", "HUP"}) {
        Result r;
        r.status = RunToEnd("/usr/bin/timeout", {"-s", signal, "0.4", OVIK3_CTL_PATH, "start", "5"},
                            &r.err, &r.out);
        EXPECT_NE(r.status, 0) << signal << ": it did not wait";
    }
    Wait(200);
    EXPECT_FALSE(std::filesystem::exists(DayFile())) << Read(DayFile());
    EXPECT_EQ(Count("DF1"), 0u);
}

// A record cut short by a full disk is cut back: nothing of it stays for the
// next record to complete, and the start it belonged to is not sent.
TEST_F(Journal, ARecordCutShortLeavesNothing) {
    ASSERT_EQ(Ctl({"start", "5"}).status, 0);
    Wait(1100); // the test's time: a device that tests answers CAN
    const std::string whole = Read(DayFile());
    Result r;
    r.status =
        RunToEnd("/usr/bin/prlimit",
                 {"--fsize=" + std::to_string(whole.size() + 40), OVIK3_CTL_PATH, "start", "5"},
                 &r.err, &r.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kein Platz mehr auf dem Datentr\xC3\xA4ger"), std::string::npos) << r.err;
    EXPECT_EQ(Read(DayFile()), whole) << "cut back to where it began";
    EXPECT_EQ(Count("DF1"), 1u) << "the start whose record failed was not sent";
    ASSERT_EQ(Ctl({"start", "5"}).status, 0);
    const Result list = Ctl({"results"});
    EXPECT_EQ(list.err, "") << "no torn line";

    // Room for the start's record, none for its answer's: the device tests,
    // and both the failure and the row say so.
    Wait(1100);
    const std::string before = Read(DayFile());
    const size_t startRecord = before.find('\n', whole.size()) + 1 - whole.size();
    r.status = RunToEnd("/usr/bin/prlimit",
                        {"--fsize=" + std::to_string(before.size() + startRecord + 20),
                         OVIK3_CTL_PATH, "start", "5"},
                        &r.err, &r.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kein Platz mehr"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("die Pr\xC3\xBC"
                         "fung l\xC3\xA4uft"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Count("DF1"), 3u) << "the start went out";
    const json tests = Tests();
    ASSERT_EQ(tests.size(), 3u);
    EXPECT_EQ(tests[2]["reason"], "no answer recorded") << tests[2];
    EXPECT_EQ(tests[2]["acknowledged"], false) << "not null: that is a journal before answers";
}

// What the reader makes of journals as programs wrote them, a case each:
// which rows, which verdict, and why a row has none.
TEST_F(Journal, AVerdictComesOnlyFromItsOwnDeviceAfterItsStart) {
    struct Case {
        const char *what;
        std::vector<std::string> lines; // the records' own fields
        std::vector<std::string> rows;  // "address result reason"
    };
    const auto R = [](const std::string &event, int address, const std::string &extra = "",
                      int pid = 1, const std::string &device = "/dev/a",
                      const std::string &at = "10:00:00.000") {
        return "{\"time\": \"" + Today() + "T" + at + "+01:00\", \"event\": \"" + event +
               "\", \"station\": \"S\", \"user\": \"u\", \"program\": \"p\", "
               "\"version\": \"1\", \"pid\": " +
               std::to_string(pid) + ", \"port\": \"COM1\", \"device\": \"" + device +
               "\", \"address\": " + std::to_string(address) + extra + "}";
    };
    const std::string follows = ", \"answer\": \"follows\"";
    const std::string acked = ", \"acknowledged\": true, \"code\": 0, \"reason\": null";
    const std::string refused =
        ", \"acknowledged\": false, \"code\": -405014, \"reason\": \"busy\"";
    const std::string everyDevice = ", \"acknowledged\": false, \"code\": 0, \"reason\": \"x\"";
    const std::string good = ", \"status1\": 66, \"status2\": 0";
    const std::string bad = ", \"status1\": 129, \"status2\": 0";
    const Case cases[] = {
        {"an acknowledged start and its status",
         {R("start", 5, follows), R("started", 5, acked), R("status", 5, good, 2)},
         {"5 GUT "}},
        {"a status before the answer is not the test's",
         {R("start", 5, follows), R("status", 5, good, 2), R("started", 5, acked)},
         {"5 offen no status read"}},
        {"a refused start takes no verdict",
         {R("start", 5, follows), R("started", 5, refused), R("status", 5, good, 2)},
         {"5 offen start not acknowledged"}},
        {"killed before the answer",
         {R("start", 5, follows), R("status", 5, good, 2)},
         {"5 offen no answer recorded"}},
        {"a later start supersedes",
         {R("start", 5, follows), R("started", 5, acked), R("start", 5, follows),
          R("started", 5, acked), R("status", 5, bad, 2)},
         {"5 offen superseded", "5 SCHLECHT "}},
        {"another device behind the same port name",
         {R("start", 5, follows), R("started", 5, acked), R("status", 5, good, 2, "/dev/b")},
         {"5 offen no status read"}},
        {"another identification at the address",
         {R("start", 5, follows + ", \"id\": \"A\""), R("started", 5, acked),
          R("status", 5, good + ", \"id\": \"B\"", 2)},
         {"5 offen status of another unit"}},
        {"the next session's connect ends a killed panel's test",
         {R("connect", 5), R("start", 5, follows), R("started", 5, acked), R("connect", 5, "", 7),
          R("status", 5, good, 7)},
         {"5 offen program ended"}},
        {"a start to every device is a test of each device that reports",
         {R("start", 9, follows), R("started", 9, everyDevice), R("status", 2, good, 2),
          R("status", 5, bad, 2), R("start", 5, follows), R("started", 5, acked)},
         {"9 offen to every device: see each address", "2 GUT ", "5 SCHLECHT ",
          "5 offen no status read"}},
        {"a journal written before answers were recorded",
         {R("start", 5), R("status", 5, good, 2)},
         {"5 GUT "}},
        {"a refused start ends no test: the device is busy with it",
         {R("start", 5, follows), R("started", 5, acked), R("start", 5, follows),
          R("started", 5, refused), R("status", 5, bad, 2)},
         {"5 SCHLECHT ", "5 offen start not acknowledged"}},
        {"what was read while the refused start waited is the running test's",
         {R("start", 5, follows), R("started", 5, acked), R("start", 5, follows),
          R("status", 5, bad, 2), R("started", 5, refused)},
         {"5 SCHLECHT ", "5 offen start not acknowledged"}},
        {"a start whose answer is not recorded leaves the next status to neither",
         {R("start", 5, follows), R("started", 5, acked), R("start", 5, follows, 3),
          R("status", 5, good, 2)},
         {"5 offen a later start's answer not recorded", "5 offen no answer recorded"}},
        {"a start to every device while a test runs: its next status is neither's",
         {R("start", 5, follows), R("started", 5, acked), R("start", 9, follows),
          R("started", 9, everyDevice), R("status", 5, good, 2), R("status", 2, bad, 2)},
         {"5 offen start to every device while testing",
          "9 offen to every device: see each address", "2 SCHLECHT "}},
        {"a start to every device after the verdict is the device's next test",
         {R("start", 5, follows), R("started", 5, acked), R("status", 5, bad, 2),
          R("start", 9, follows), R("started", 9, everyDevice), R("status", 5, good, 2)},
         {"5 SCHLECHT ", "9 offen to every device: see each address", "5 GUT "}},
        {"a start to every device without its answer leaves the line's next status to none",
         {R("start", 5, follows), R("started", 5, acked), R("start", 9, follows),
          R("status", 5, good, 2), R("start", 2, follows, 2), R("started", 2, acked, 2),
          R("status", 2, bad, 2)},
         {"5 offen a later start's answer not recorded", "9 offen no answer recorded",
          "2 SCHLECHT "}},
        {"a status timed before its start is not believed",
         {R("start", 5, follows), R("started", 5, acked),
          R("status", 5, good, 2, "/dev/a", "09:10:00.000")},
         {"5 offen clock stepped back"}},
        {"a status of unknown identity is no verdict of a known unit",
         {R("start", 5, follows + ", \"id\": \"A\""), R("started", 5, acked),
          R("status", 5, good + ", \"id\": null", 2)},
         {"5 offen status of unknown identity"}},
        {"a test of an unknown unit takes no status of a second one",
         {R("start", 5, follows), R("started", 5, acked),
          R("status", 5, bad + ", \"id\": \"A\"", 2), R("status", 5, good + ", \"id\": \"B\"", 2)},
         {"5 SCHLECHT "}},
    };
    for (const Case &c : cases) {
        std::string journal;
        for (const std::string &line : c.lines)
            journal += line + "\n";
        Write(DayFile(), journal);
        std::vector<std::string> rows;
        for (const json &t : Tests())
            rows.push_back(std::to_string(t["address"].get<int>()) + " " +
                           t["result"].get<std::string>() + " " +
                           (t["reason"].is_null() ? "" : t["reason"].get<std::string>()));
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

// Against the simulator, a device path at a time: the same path with
// another unit behind it (two adapters renumbered), a second start refused
// while the device tests, a start to every device while one tests.
TEST_F(Journal, AVerdictIsNeverAnotherUnitsOrAnotherTestsOnTheLine) {
    SimProcess a({"--no-pacing", "--test-seconds", "3", "--device", "5:UNIT-A", "--device", "2"});
    SimProcess c({"--no-pacing", "--device", "5:UNIT-C"});
    ASSERT_FALSE(a.Path().empty());
    ASSERT_FALSE(c.Path().empty());
    const std::string line = folder + "-line";
    const struct Unlinked {
        std::string path;
        ~Unlinked() { std::filesystem::remove(path); }
    } unlinked{line}; // however the test ends
    const auto pointAt = [&line](const SimProcess &to) {
        std::filesystem::remove(line);
        std::filesystem::create_symlink(to.Path(), line);
    };
    const auto on = [&line](std::vector<std::string> args) {
        args.insert(args.begin(), {"--device", line});
        return Ctl(args).status;
    };
    pointAt(a);
    a.Command("measure 5 800");
    c.Command("measure 5 500");
    ASSERT_EQ(on({"start", "5"}), 0);
    pointAt(c);
    Wait(3200);
    ASSERT_EQ(on({"status", "5"}), 0) << "unit C's GUT";
    pointAt(a);
    ASSERT_EQ(on({"status", "5"}), 0) << "unit A's SCHLECHT";
    json tests = Tests();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0]["id"], "UNIT-A");
    EXPECT_EQ(tests[0]["result"], "SCHLECHT") << tests[0];
    std::vector<json> statuses;
    for (const json &r : Records())
        if (r["event"] == "status")
            statuses.push_back(r["id"]);
    EXPECT_EQ(statuses, (std::vector<json>{"UNIT-C", "UNIT-A"})) << "read, not assumed";

    // A second start refused (CAN: the device is busy): the test it was
    // refused for keeps its verdict.
    std::filesystem::remove(DayFile());
    ASSERT_EQ(on({"start", "5"}), 0);
    Wait(3200);
    a.Command("fault 5 can DF1");
    EXPECT_EQ(on({"start", "5"}), 1) << "refused";
    a.Command("fault 5 none");
    ASSERT_EQ(on({"status", "5"}), 0);
    tests = Tests();
    ASSERT_EQ(Results(tests), (std::vector<std::string>{"SCHLECHT", "offen"}));
    EXPECT_EQ(tests[1]["reason"], "start not acknowledged");
    EXPECT_EQ(tests[1]["answer"].get<std::string>().rfind("-405", 0), 0u) << tests[1];

    // A start to every device while 5 tests: 5 refuses it unheard, 2 starts.
    // Whose test 5's next status ends cannot be told: it is neither's.
    std::filesystem::remove(DayFile());
    a.Command("measure 5 500");
    ASSERT_EQ(on({"start", "5"}), 0);
    ASSERT_EQ(on({"start", "9"}), 0);
    Wait(3200);
    ASSERT_EQ(on({"status", "5"}), 0);
    ASSERT_EQ(on({"status", "2"}), 0);
    std::vector<std::string> rows;
    for (const json &t : Tests())
        rows.push_back(std::to_string(t["address"].get<int>()) + " " +
                       t["result"].get<std::string>() + " " +
                       (t["reason"].is_null() ? "" : t["reason"].get<std::string>()));
    EXPECT_EQ(rows,
              (std::vector<std::string>{"5 offen start to every device while testing",
                                        "9 offen to every device: see each address", "2 GUT "}));
    std::filesystem::remove(line);
}

// A day of a million records (a quarter of a million tests on eight
// devices) is listed in bounded memory: each test as it ends.
TEST_F(Journal, AMillionRecordsADayAreListedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own memory and time would be measured: the plain build "
                    "measures";
#endif
    constexpr long kTests = 250000;
    {
        std::ofstream day(folder + "/ovik3-2027-01-05.jsonl", std::ios::binary);
        const std::string hash(64, 'a'); // as long as the chain's; not checked here
        long seq = 0;
        for (long i = 0; i < kTests; ++i) {
            const int address = 1 + static_cast<int>(i % 8);
            const std::string id = "ZEB-OVIK3-000" + std::to_string(address);
            const std::string fields[] = {
                "\"start\", ID, \"minwert\": 300.0, \"maxwert\": 700.0, \"mode\": 1, \"dut\": "
                "\"SN-" +
                    std::to_string(i) + "\", \"answer\": \"follows\"",
                "\"started\", \"acknowledged\": true, \"code\": 0, \"reason\": null",
                "\"status\", \"status1\": 0, \"status2\": 0, ID",
                std::string("\"status\", \"status1\": ") + (i % 3 ? "66" : "129") +
                    ", \"status2\": 0, ID",
            };
            for (std::string f : fields) {
                if (const size_t at = f.find("ID"); at != std::string::npos)
                    f.replace(at, 2, "\"id\": \"" + id + "\"");
                const long ms = ++seq * 80;
                char time[64];
                std::snprintf(time, sizeof time, "2027-01-05T%02ld:%02ld:%02ld.%03ld+01:00",
                              ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
                const std::string event = f.substr(0, f.find(','));
                day << "{\"time\": \"" << time << "\", \"event\": " << event
                    << ", \"station\": \"pruefplatz3\", \"user\": \"mmueller\", \"program\": "
                       "\"ovik3ctl\", \"version\": \"1.1.0\", \"pid\": 4711, \"port\": \"COM1\", "
                       "\"device\": \"/dev/ttyUSB0\", \"address\": "
                    << address << f.substr(f.find(',')) << ", \"seq\": " << seq << ", \"hash\": \""
                    << hash << "\"}\n";
            }
        }
    }
    for (const char *format : {"--json", "--csv", "--table"}) {
        const std::string command = std::string("exec ") + OVIK3_CTL_PATH + " results " +
                                    (std::string(format) == "--table" ? "" : format) +
                                    " | tail -n 1";
        Result r;
        r.status = RunToEnd("/bin/sh", {"-c", command}, &r.err, &r.out);
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_NE(r.out.find(std::string(format) == "--json" ? "]" : "SN-"), std::string::npos)
            << format << ": " << r.out;
        struct rusage children {};
        getrusage(RUSAGE_CHILDREN, &children);
        EXPECT_LT(children.ru_maxrss, 100l << 10) << "KiB, " << format;
    }
    const Result last = Ctl({"results", "--json", "--address", "8"});
    ASSERT_EQ(last.status, 0) << last.err;
    const json tests = json::parse(last.out);
    ASSERT_EQ(tests.size(), static_cast<size_t>(kTests / 8));
    EXPECT_EQ(tests.back()["result"], "SCHLECHT");
    EXPECT_EQ(tests.back()["test"], "2027-01-05#999997");
}

// The clock stepped back an hour across midnight: the next status lands in
// the earlier day's file, after the test of that day. It is no verdict of
// that test (said, not believed), and the later test takes what is read
// after it once the clock has passed its start again. A day's tests are read
// from its file and as much of the next as they need.
TEST_F(Journal, AClockSteppedBackAcrossMidnightGivesNoVerdictAcross) {
    const auto R = [](const std::string &time, const std::string &event, const std::string &extra) {
        return "{\"time\": \"" + time + "+01:00\", \"event\": \"" + event +
               "\", \"station\": \"S\", \"user\": \"u\", \"program\": \"ovik3ctl\", "
               "\"version\": \"1\", \"pid\": 1, \"port\": \"COM1\", \"device\": \"/dev/a\", "
               "\"address\": 5" +
               extra + "}\n";
    };
    const std::string acked = ", \"acknowledged\": true, \"code\": 0, \"reason\": null";
    const std::string day1 = folder + "/ovik3-2027-01-05.jsonl";
    const std::string day2 = folder + "/ovik3-2027-01-06.jsonl";
    Write(day1,
          R("2027-01-05T23:50:01.000", "start", ", \"dut\": \"UNIT-A\", \"answer\": \"follows\"") +
              R("2027-01-05T23:50:01.030", "started", acked) +
              R("2027-01-05T23:50:05.000", "status", ", \"status1\": 129, \"status2\": 0") +
              // written after B's start below, with the clock an hour back
              R("2027-01-05T23:10:05.000", "status", ", \"status1\": 66, \"status2\": 0"));
    Write(day2,
          R("2027-01-06T00:10:01.000", "start", ", \"dut\": \"UNIT-B\", \"answer\": \"follows\"") +
              R("2027-01-06T00:10:01.030", "started", acked) +
              R("2027-01-06T00:05:00.000", "status", ", \"status1\": 65, \"status2\": 0") +
              R("2027-01-06T00:10:30.000", "status", ", \"status1\": 66, \"status2\": 0"));
    const Result r = Ctl({"results", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json tests = json::parse(r.out);
    ASSERT_EQ(tests.size(), 2u) << r.out;
    EXPECT_EQ(tests[0]["dut"], "UNIT-A");
    EXPECT_EQ(tests[0]["result"], "SCHLECHT");
    EXPECT_EQ(tests[0]["status_time"], "2027-01-05T23:50:05.000+01:00");
    EXPECT_EQ(tests[0]["ended"], "2027-01-05T23:50:05.000+01:00");
    EXPECT_EQ(tests[0]["test"], "2027-01-05#1");
    EXPECT_EQ(tests[1]["dut"], "UNIT-B");
    EXPECT_EQ(tests[1]["result"], "GUT");
    EXPECT_EQ(tests[1]["status_time"], "2027-01-06T00:10:30.000+01:00");
    EXPECT_EQ(tests[1]["test"], "2027-01-06#1");
    EXPECT_NE(r.err.find(day1 + ":4: status timed 2027-01-05T23:10:05.000+01:00 before test "
                                "2027-01-05#1's start at 2027-01-05T23:50:01.000+01:00 (the "
                                "clock stepped back)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(day2 + ":3: status timed"), std::string::npos) << r.err;

    // The first day alone: its test ends at the next day's acknowledged
    // start, and what follows it is not read (a torn line, a day after).
    std::ofstream(day2, std::ios::app) << "{\"torn";
    ASSERT_EQ(mkfifo((folder + "/ovik3-2027-01-07.jsonl").c_str(), 0600), 0);
    const Result first = Ctl({"results", "--json", "--from", "2027-01-05", "--to", "2027-01-05"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(json::parse(first.out).size(), 1u) << first.out;
    EXPECT_EQ(json::parse(first.out)[0]["result"], "SCHLECHT");
    EXPECT_EQ(first.err.find(day2), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find("2027-01-07"), std::string::npos) << first.err;
}

// Odd files in the folder: each read as far as it is records, or skipped
// with a reason; a huge file is read in bounded memory.
TEST_F(Journal, OddDayFilesAreReadOrSkippedWithAReason) {
    ASSERT_EQ(Ctl({"start", "5"}).status, 0);
    const std::string records = Read(DayFile());
    const auto file = [this](const char *day) { return folder + "/ovik3-" + day + ".jsonl"; };
    // Saved by Notepad: a byte-order mark and CR LF.
    std::string notepad = "\xEF\xBB\xBF";
    for (char c : records)
        notepad += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Write(file("2001-01-01"), notepad);
    ASSERT_EQ(symlink("/nonexistent/day", file("2001-01-02").c_str()), 0);
    ASSERT_EQ(mkfifo(file("2001-01-03").c_str(), 0600), 0);
    // A line of 2 MiB between two records.
    Write(file("2001-01-04"), records + std::string(2 << 20, 'x') + "\n" + records);
    // 1.1 GiB without a line end (sparse), then records.
    {
        std::ofstream huge(file("2001-01-05"), std::ios::binary);
        huge.seekp((11l << 30) / 10);
        huge << "\n" << records;
    }
    const Result r = Ctl({"results", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 400l << 10) << "KiB: the huge file was held in memory";
    EXPECT_EQ(json::parse(r.out).size(), 5u) << "Notepad's 1, 2 around the long line, 1 after "
                                                "the huge one, today's 1\n"
                                             << r.out;
    for (const std::string &words :
         {file("2001-01-02") + ": skipped: a symbolic link to nothing",
          file("2001-01-03") + ": skipped: not a regular file",
          file("2001-01-04") + ":3: skipped: longer than 1024 KiB, no record",
          file("2001-01-05") + ":1: skipped: longer than 1024 KiB, no record"})
        EXPECT_NE(r.err.find(words), std::string::npos) << words << "\n" << r.err;
    EXPECT_EQ(r.err.find(file("2001-01-01")), std::string::npos) << r.err;

    // A name of 50 kB is cut in the table: it does not pad every row.
    std::string longName = records;
    const size_t user = longName.find("\"user\": \"") + 9;
    longName.insert(user, std::string(50000, 'u'));
    Write(file("2001-01-06"), longName);
    const Result table = Ctl({"results"});
    ASSERT_EQ(table.status, 0) << table.err;
    std::istringstream lines(table.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
}

// The lines of a text.
std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// A record as a program that does not chain writes it: without its place.
std::string Unchained(const std::string &line) {
    const size_t chain = std::min(line.find(", \"chain_start\": "), line.find(", \"seq\": "));
    return line.substr(0, chain) + "}";
}

// The local day some days before today.
std::string DaysAgo(int days) {
    const std::time_t then = std::time(nullptr) - days * 86400;
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&then));
    return day;
}

// A day's file as the programs write it: records of a set, each chained by
// the journal's own writer, the first following what is given.
std::string ChainedDay(const std::string &day, int records, const ChainEnd &before,
                       const std::string &station = "S") {
    std::string text;
    for (int i = 0; i < records; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "T10:%02d:00.000+01:00", i % 60);
        const std::string open =
            "{\"time\": \"" + day + time + "\", \"event\": \"set\", \"station\": \"" + station +
            "\", \"user\": \"u\", \"program\": \"ovik3ctl\", \"version\": "
            "\"1.1.0\", \"pid\": 1, \"port\": \"COM1\", \"device\": \"/dev/a\", "
            "\"address\": 5, \"parameter\": \"maxwert\", \"old\": null, "
            "\"new\": " +
            std::to_string(600 + i) + ".0";
        text += ChainedRecord(
            open, day, text, true, [] { return ChainEnd{}; }, [&before] { return before; });
    }
    return text;
}

// What ovik3ctl results --verify said: exit status, the lines of breaks
// (each cut to the length of the expectation) and the files' summaries.
struct Verified {
    int status;
    std::vector<std::string> said;
};

// The verifier names every break of a day's file, each at its line, and
// steps over a torn line to check what follows: a record changed, added,
// removed or reordered, a line torn, records without their place in the
// chain. Only a file wholly from before the chain is unverifiable.
TEST_F(Journal, TheVerifierNamesEveryBreak) {
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Ctl({"set", "5", "maxwert", std::to_string(640 + i)}).status, 0);
    ASSERT_EQ(Ctl({"start", "5"}).status, 0);
    Wait(1100);
    ASSERT_EQ(Ctl({"status", "5"}).status, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Ctl({"set", "5", "minwert", std::to_string(300 + i)}).status, 0);
    const std::string written = Read(DayFile());
    const std::vector<std::string> lines = LinesOf(written);
    ASSERT_EQ(lines.size(), 11u); // 4 set, start, started, status, 4 set
    EXPECT_NE(lines[0].find("\"chain_start\": \"new day\", \"after_day\": null"), std::string::npos)
        << lines[0];
    std::vector<std::string> changed = lines, added = lines, removed = lines, swapped = lines,
                             tornAndEdited = lines, forged = lines, stripped, before;
    changed[1].replace(changed[1].find("\"new\": 641.0"), 12, "\"new\": 600.0");
    added.insert(added.begin() + 2, lines[1]);
    removed.erase(removed.begin() + 1);
    std::swap(swapped[1], swapped[2]);
    tornAndEdited[3].resize(tornAndEdited[3].size() / 2);
    tornAndEdited[8].replace(tornAndEdited[8].find("\"new\": 301.0"), 12, "\"new\": 399.0");
    for (const std::string &line : {lines[4], lines[5], lines[6]}) // a start, its answer, GUT
        forged.insert(forged.begin(), Unchained(line));
    for (const std::string &line : lines)
        stripped.push_back(Unchained(line));
    // A file of a day before the chain, by a build of that time.
    const std::string old = folder + "/ovik3-2026-12-16.jsonl";
    for (std::string line : stripped)
        before.push_back(line.replace(line.find(Today()), 10, "2026-12-16"));
    // As the chain was written before its days were linked: no chain_start,
    // a first record hashed after nothing, and one that started it anew after
    // a line not chained without saying so.
    std::vector<std::string> unlinked, unlinkedRestart;
    std::string hash;
    for (size_t i = 0; i < stripped.size(); ++i) {
        const std::string body =
            stripped[i].substr(0, stripped[i].size() - 1) + ", \"seq\": " + std::to_string(i + 1);
        hash = Sha256Hex(hash + "\n" + body + "}");
        unlinked.push_back(body + ", \"hash\": \"" + hash + "\"}");
    }
    unlinkedRestart = {unlinked[0], unlinked[1], stripped[2], unlinked[0]};
    const std::string file = DayFile();
    const struct {
        const char *what;
        std::string journal;
        Verified expected;
    } cases[] = {
        {"a chain from before the days were linked",
         Joined(unlinked),
         {0, {file + ": whole, 11 record(s)"}}},
        {"... started anew without saying so",
         Joined(unlinkedRestart),
         {1,
          {file + ":3: a record without its place in the chain",
           file + ":4: starts the chain again at 1 without saying why", file + ": 2 break(s)"}}},
        {"untouched", written, {0, {file + ": whole, 11 record(s)"}}},
        {"a value changed",
         Joined(changed),
         {1, {file + ":2: changed (it or the record before it)", file + ": 1 break(s)"}}},
        {"a record added",
         Joined(added),
         {1, {file + ":3: out of its place (added: line 2 holds record 2", file + ": 1 break(s)"}}},
        {"a record removed",
         Joined(removed),
         {1, {file + ":2: 1 record(s) before it removed", file + ": 1 break(s)"}}},
        {"two records swapped",
         Joined(swapped),
         {1,
          {file + ":3: out of its place (reordered: record 2 of the chain, which belongs before "
                  "line 2)",
           file + ": 1 break(s)"}}},
        {"a torn line and an edit after it",
         Joined(tornAndEdited),
         {1,
          {file + ":4: not a whole record", file + ":9: changed (it or the record before it)",
           file + ": 2 break(s)"}}},
        {"unchained records put at the top",
         Joined(forged),
         {1,
          {file + ":1-3: 3 records without their place in the chain (the first written as by "
                  "ovik3ctl 1.1.0 at ",
           file + ": 1 break(s), 11 record(s) in the chain"}}},
        {"the chain taken off every record",
         Joined(stripped),
         {1, {file + ":1-11: 11 records without their place", file + ": 1 break(s), 0 record(s)"}}},
    };
    for (const auto &c : cases) {
        Write(file, c.journal);
        const Result r = Ctl({"results", "--verify"});
        Verified got{r.status, {}};
        const std::vector<std::string> out = LinesOf(r.out);
        for (size_t i = 0; i < out.size(); ++i)
            got.said.push_back(
                i < c.expected.said.size() ? out[i].substr(0, c.expected.said[i].size()) : out[i]);
        EXPECT_EQ(got.status, c.expected.status) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(got.said, c.expected.said) << c.what << "\n" << r.out;
    }
    std::filesystem::remove(file);
    Write(old, Joined(before));
    Result r = Ctl({"results", "--verify"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, old + ": 11 record(s) unverifiable (written before the chain), 0 whole\n");
    // Such a file after a chained day is no file from before the chain.
    const std::string earlier = folder + "/ovik3-2026-12-15.jsonl";
    Write(earlier, ChainedDay("2026-12-15", 2, {}));
    r = Ctl({"results", "--verify", "--from", "2026-12-16"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind(old + ":1-11: 11 records without", 0), 0u) << r.out;
    std::filesystem::remove(earlier);
    std::filesystem::remove(old);

    // What is written next follows on: the chain holds across programs.
    Write(file, written);
    ASSERT_EQ(Ctl({"status", "5"}).status, 0);
    sim->Command("measure 5 800");
    ASSERT_EQ(Ctl({"start", "5"}).status, 0);
    EXPECT_EQ(Ctl({"results", "--verify"}).status, 0);
}

// Each day's first record names the last of the day before (the latest file
// before it in the folder): a day's file copied under another date, removed,
// or cut at its end shows in the next day's.
TEST_F(Journal, TheChainRunsOverDays) {
    const std::string first = DaysAgo(3), second = DaysAgo(1);
    const std::string one = ChainedDay(first, 3, {});
    ChainEnd end = LastChained(one);
    end.day = first;
    const std::string two = ChainedDay(second, 4, end);
    const auto path = [this](const std::string &day) {
        return folder + "/ovik3-" + day + ".jsonl";
    };
    Write(path(first), one);
    Write(path(second), two);
    ASSERT_EQ(Ctl({"status", "5"}).status, 0); // today's first record, by the program
    const std::string today = Read(DayFile());
    end = LastChained(two);
    EXPECT_NE(today.find("\"chain_start\": \"new day\", \"after_day\": \"" + second +
                         "\", \"after_seq\": 4, \"after_hash\": \"" + end.hash + "\", \"seq\": 1"),
              std::string::npos)
        << today;
    std::vector<std::string> cut = LinesOf(two);
    cut.pop_back();
    const std::string copy = path(DaysAgo(2));
    const struct {
        const char *what;
        std::function<void()> change;
        std::vector<std::string> filter;
        Verified expected;
    } cases[] = {
        {"untouched",
         [] {},
         {},
         {0,
          {path(first) + ": whole, 3 record(s)", path(second) + ": whole, 4 record(s)",
           DayFile() + ": whole, 1 record(s)"}}},
        {"a day copied under another date",
         [&] { Write(copy, one); },
         {"--from", DaysAgo(2), "--to", DaysAgo(2)},
         {1,
          {copy + ":1-3: 3 record(s) of " + first + ", not of this file's day",
           copy + ": 1 break(s)"}}},
        {"a day removed",
         [&] { std::filesystem::remove(path(second)); },
         {"--from", Today()},
         {1,
          {DayFile() + ":1: follows record 4 of " + second +
               ", whose file is not in the folder (a day removed)",
           DayFile() + ": 1 break(s)"}}},
        {"a day's last record removed",
         [&] { Write(path(second), Joined(cut)); },
         {"--from", Today()},
         {1,
          {DayFile() + ":1: follows record 4 of " + second +
               ", and that day's chain ends at record 3: its last 1 record(s) removed",
           DayFile() + ": 1 break(s)"}}},
        {"the oldest day taken away (archived, or removed): said, no break",
         [&] { std::filesystem::remove(path(first)); },
         {},
         {0,
          {path(second) + ": whole, 4 record(s); follows record 3 of " + first +
               ", whose file is not in the folder (kept elsewhere, or removed)",
           DayFile() + ": whole, 1 record(s)"}}},
    };
    for (const auto &c : cases) {
        Write(path(first), one);
        Write(path(second), two);
        std::filesystem::remove(copy);
        c.change();
        std::vector<std::string> args = {"results", "--verify"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const Result r = Ctl(args);
        Verified got{r.status, {}};
        const std::vector<std::string> out = LinesOf(r.out);
        for (size_t i = 0; i < out.size(); ++i)
            got.said.push_back(
                i < c.expected.said.size() ? out[i].substr(0, c.expected.said[i].size()) : out[i]);
        EXPECT_EQ(got.status, c.expected.status) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(got.said, c.expected.said) << c.what << "\n" << r.out;
    }
}

// A rollout stand by stand in a shared folder: a stand not yet updated
// appends records without a chain. They are named, with the program and the
// station that wrote them; the next chained record resumes the chain after
// them and says so, not a false alarm of its own.
TEST_F(Journal, ARolloutWithAStandThatDoesNotChainYet) {
    const struct {
        const char *what;
        int chained, old;    // records before the old stand's, and its own
        std::string resumes; // what the next chained record says it follows
        std::string said;
    } cases[] = {
        {"a few records of the old stand", 2, 3,
         "\"chain_start\": \"after lines not chained\", \"after_day\": \"" + Today() +
             "\", \"after_seq\": 2, ",
         ":3-5: 3 records without their place in the chain (the first written as by ovik3ctl "
         "1.1.0 at stand2)"},
        {"more of them than a writer's look at the file's end", 1, 300,
         "\"chain_start\": \"after lines not chained\", \"after_day\": \"" + Today() +
             "\", \"after_seq\": 1, ",
         ":2-301: 300 records without their place in the chain (the first written as by "
         "ovik3ctl 1.1.0 at stand2)"},
        {"the old stand first of the day", 0, 2,
         "\"chain_start\": \"after lines not chained\", \"after_day\": null, \"after_seq\": null, ",
         ":1-2: 2 records without their place in the chain (the first written as by ovik3ctl "
         "1.1.0 at stand2)"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(DayFile());
        const std::string stand2 = ChainedDay(Today(), c.old, {}, "stand2");
        std::string old;
        for (const std::string &line : LinesOf(stand2))
            old += Unchained(line) + "\n";
        for (int i = 0; i < c.chained; ++i)
            ASSERT_EQ(Ctl({"set", "5", "maxwert", std::to_string(640 + i)}).status, 0);
        std::ofstream(DayFile(), std::ios::app) << old;
        ASSERT_EQ(Ctl({"set", "5", "maxwert", "650"}).status, 0);
        ASSERT_EQ(Ctl({"set", "5", "maxwert", "651"}).status, 0);
        const std::vector<std::string> lines = LinesOf(Read(DayFile()));
        ASSERT_EQ(lines.size(), static_cast<size_t>(c.chained + c.old + 2)) << c.what;
        EXPECT_NE(lines[lines.size() - 2].find(c.resumes), std::string::npos)
            << c.what << "\n"
            << lines[lines.size() - 2];
        const Result r = Ctl({"results", "--verify"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, DayFile() + c.said +
                             ": added, or written by a program that does not chain\n" + DayFile() +
                             ": 1 break(s), " + std::to_string(c.chained + 2) +
                             " record(s) in the chain\n")
            << c.what;
    }
}

// Everyone who tests writes into the same day's file: in a folder of their
// group, the file is the group's to write, whoever made it.
TEST_F(Journal, ADayFileInAGroupsFolderIsTheGroups) {
    ASSERT_EQ(chown(folder.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    const mode_t mask = umask(022);
    const Result r = Ctl({"status", "5"});
    umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(DayFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    const std::string file = DayFile();
    EXPECT_TRUE(settings_fixture::AsAnotherUser([&file] {
        return AppendRecord(file, "{\"event\": \"status\"}\n", false) == 0;
    })) << "another tester of the group appends";
}

// A watch records the status when it changes, not at every reading.
TEST_F(Journal, AWatchRecordsChangesOnly) {
    const pid_t watcher = fork();
    if (watcher == 0) {
        execl(OVIK3_CTL_PATH, "ovik3ctl", "watch", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    Wait(2500);
    sim->Command("status 5 1 0x40");
    Wait(2500);
    kill(watcher, SIGTERM);
    int ended = 0;
    waitpid(watcher, &ended, 0);
    EXPECT_EQ(WEXITSTATUS(ended), 128 + SIGTERM);
    std::vector<int> statuses;
    for (const json &r : Records())
        statuses.push_back(r["status1"]);
    EXPECT_EQ(statuses, (std::vector<int>{0, 0x40})) << "five readings, two records";
}

// A watch names the unit whose status it reads, and records the same bytes
// again once the unit they are of is known: the verdict needs both.
TEST_F(Journal, AWatchRecordsTheUnitItReads) {
    sim->Command("fault 5 can IDR");
    const pid_t watcher = fork();
    if (watcher == 0) {
        execl(OVIK3_CTL_PATH, "ovik3ctl", "watch", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    Wait(1500);
    sim->Command("fault 5 none");
    Wait(2500);
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
    std::vector<json> units;
    for (const json &r : Records())
        units.push_back(r["id"]);
    EXPECT_EQ(units, (std::vector<json>{nullptr, "ZEB-OVIK3-0005"}));
}

// Two programs on two lines at once, into one folder: every record whole,
// on a line of its own, none lost.
TEST_F(Journal, TwoProgramsOnTwoPortsShareOneFolder) {
    SimProcess second({"--no-pacing", "--device", "3"});
    ASSERT_FALSE(second.Path().empty());
    second.ServePort(2);
    constexpr int kRounds = 40;
    const auto writer = [](const char *port, const char *address) {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(Ctl({"--port", port, "status", address}).status, 0);
    };
    std::thread one(writer, "1", "5"), two(writer, "2", "3");
    one.join();
    two.join();
    const std::vector<json> records = Records(); // each line parses
    ASSERT_EQ(records.size(), 2u * kRounds);
    for (const char *port : {"COM1", "COM2"})
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [port](const json &r) { return r["port"] == port; }),
                  kRounds);
}

// A crash while writing leaves a torn last line: readers skip it and say
// where; the next record starts on a line of its own.
TEST_F(Journal, ATornLineIsSkippedWithAWarning) {
    ASSERT_EQ(Ctl({"start", "5"}).status, 0);
    const std::string file = DayFile();
    const std::string whole = Read(file);
    // A start's records (the start, its answer), then half of them again.
    const long records = std::count(whole.begin(), whole.end(), '\n');
    std::ofstream(file, std::ios::app) << whole.substr(0, whole.size() / 4);
    const std::string warning = "ovik3ctl: warning: " + file + ":" + std::to_string(records + 1) +
                                ": skipped: not a whole record";
    Result r = Ctl({"results"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;

    ASSERT_EQ(Ctl({"start", "2"}).status, 0);
    r = Ctl({"results", "--json"});
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    const json tests = json::parse(r.out);
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[1]["address"], 2);
    std::istringstream lines(Read(file));
    std::string line;
    for (long i = 0; i < records + 2; ++i)
        std::getline(lines, line);
    EXPECT_TRUE(json::parse(line)["event"] == "start") << "the line after the torn one is whole";
}

// No test without its record: where the journal cannot be written, the start
// is not sent, and the operator is told why.
TEST_F(Journal, NoRecordNoStart) {
    setenv("OVIK3_RESULTS", (folder + "/not-there").c_str(), 1);
    const Result r = Ctl({"start", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error -301001"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(folder + "/not-there: Datei oder Ordner nicht vorhanden; die "
                                  "Pr\xC3\xBC"
                                  "fung wurde nicht gestartet"),
              std::string::npos)
        << r.err;
    const Result en = Ctl({"--lang", "en", "status", "5"});
    EXPECT_EQ(en.status, 1) << "the status was read, its record lost";
    EXPECT_NE(en.err.find("No such file or directory"), std::string::npos) << en.err;

    // The panel, with the day's file a folder.
    setenv("OVIK3_RESULTS", folder.c_str(), 1);
    ASSERT_EQ(mkdir(DayFile().c_str(), 0755), 0);
    size_t shown = 0;
    RunProgram([&] {
        ASSERT_TRUE(Connect(5)) << "a connection stands without its record";
        harness::Popups().clear();
        op::Click(START);
        EXPECT_EQ(Shown(), "301001");
        EXPECT_NE(op::Text(FEHLERSTRING).find("\nist ein Ordner"), std::string::npos)
            << op::Text(FEHLERSTRING);
        ASSERT_FALSE(harness::Popups().empty());
        EXPECT_EQ(harness::Popups().back().first, "Pr\xFC"
                                                  "fprotokoll");
        EXPECT_NE(harness::Popups().back().second.find("nicht gestartet"), std::string::npos);
        op::Click(VERBINDEN); // trennen: its record fails too
        EXPECT_EQ(Shown(), "301001");
        ASSERT_TRUE(Connect(5));
        shown = harness::Popups().size();
    });
    EXPECT_EQ(harness::Popups().size(), shown) << "no box once the window has closed";
    EXPECT_EQ(Count("DF1"), 0u) << "no start went out";
}

// Without the setting nothing is written anywhere: not where the programs
// run, not in the user's home.
TEST_F(Journal, OffByDefault) {
    setenv("OVIK3_RESULTS", "", 1);
    const std::string here = std::filesystem::current_path();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", folder.c_str(), 1);
    EXPECT_EQ(Ctl({"start", "5"}).status, 0);
    EXPECT_EQ(Ctl({"status", "5"}).status, 0);
    RunProgram([&] {
        ASSERT_TRUE(Connect(2));
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
    });
    setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_TRUE(FilesIn(folder).empty());
    const Result r = Ctl({"results"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no results journal"), std::string::npos) << r.err;
}

} // namespace
