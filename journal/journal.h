// The results journal: for each test, who started it where, with which
// limits, and what the device said after it. Off unless the settings name a
// folder (results = DIR, or the variable OVIK3_RESULTS); then every event is
// one JSON line appended to the folder's file of the local day,
// ovik3-YYYY-MM-DD.jsonl, and nothing is ever rewritten.
#pragma once

#include "driver/protocol.h"
#include "journal/test_plans.h"

#include <cstddef>
#include <string>

// The folder the settings name now, or "" (no journal).
std::string JournalFolder();

// Why a record was not written: the file (or the folder) and the reason, in
// German or English (UTF-8). Empty when it was written, or there is no journal.
struct JournalFailure {
    std::string place;
    std::string words;
    bool Failed() const { return !words.empty(); }
    std::string Text() const { return Failed() ? place + ": " + words : std::string(); }
};

// The events, each one record. The device's identification and values in
// them are what driver/holdings.h holds.
JournalFailure JournalConnect(int port, int address, bool german);
JournalFailure JournalDisconnect(int port, int address, bool german);
// A value the device acknowledged, now held; the record holds the one held
// before. planLeft: the test plan this edit left (the limits are no longer
// the plan's).
JournalFailure JournalParameterWritten(int port, int address, const ovik3::Parameter &parameter,
                                       double value, bool german, const std::string &planLeft = "");
// The longest serial number of a unit under test, in bytes.
constexpr size_t kDutLimit = 64;

// Returns once the record is on disk: a test goes out only with its record.
// The start is written right before its frame (after ZEBOVIK3_AwaitStart).
// dut: the serial number of the unit under test, where one is given; plan:
// the test plan the device holds the values of, where one is picked.
JournalFailure JournalStart(int port, int address, bool german, const std::string &dut = "",
                            const TestPlan *plan = nullptr);
// What the device answered the start, right after the answer: code 0 is an
// acknowledgement; another code and its reason (UTF-8) say why the test did
// not start. A start to every device (address 9) has no answer by design.
JournalFailure JournalStartAnswered(int port, int address, int code, const std::string &reason,
                                    bool german);
// Written only when the bytes differ from the last read of that device, or
// when they are its first since a start, or when they name another unit (or
// one now known); with the identification held.
JournalFailure JournalStatus(int port, int address, int status1, int status2, bool german);
