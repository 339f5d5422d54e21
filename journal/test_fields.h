// The fields of a test row: one row a field, with its JSON name, its CSV
// column (German header), its table column, its value and how it is read
// back from its test's start record. The reader, the JSON (ovik3ctl results
// --json, the forwarder's test topic), the CSV and the table are made from
// it: a new field is one row here (and its source, the record's writer).
#pragma once

#include "journal/report.h"

#include "platform/text/json_text.h"

#include <span>
#include <string>

// How a field's value is written where the outputs differ.
enum class FieldForm {
    kName,   // a text from outside: kept as text in a spreadsheet, cut to its column in a table
    kOwn,    // a text or number of this program's making, written as it is
    kTime,   // a record's time: a table shows it local, to the second
    kLimit,  // a limit: a decimal comma in the CSV
    kMode,   // a polarity: its name (pos, bip, neg) in the CSV and the table, a number in JSON
    kByte,   // a status byte: 0x42 in the CSV and the table, a number in JSON
    kLeds,   // the names of the LEDs the status bytes light
    kResult, // the verdict: a table shows the reason beside it
    kReason, // why there is no verdict: in German in the CSV
};

// A field's value in a row: unknown (null in JSON, empty in the CSV, "-" in
// a table), or its text (UTF-8) and, for a number, the number.
struct FieldValue {
    bool known = false;
    bool quoted = false; // a JSON string; else the text is JSON as it is (4711, 12.5, true)
    std::string text;
    double number = 0.0;
    int decimals = 0; // of a number, as its frame carries it
};

struct TestField {
    const char *json;  // its name in JSON; null: not in JSON
    int csvColumn;     // its place in the CSV, from 1; 0: not in the CSV
    const char *csv;   // its header there
    int tableColumn;   // its place in the table, from 1; 0: not in the table
    const char *table; // its header there
    FieldForm form;
    FieldValue (*value)(const TestRow &);
    // Takes it from the start record's field of its JSON name (which a field
    // read back has); null: not read.
    void (*read)(const JsonObject &record, const char *name, TestRow *row);
    // Of the unit, not of the start: a start to every device's row for each
    // device does not have it from the start.
    bool ofTheUnit;
};

// The fields, in the order of JSON's.
std::span<const TestField> TestFields();

// A record's field as read back: a text ("" when it is none), a name (none
// when it is not a text), a number (none when it is not one).
std::string RecordText(const JsonObject &record, const char *name);
std::optional<std::string> RecordName(const JsonObject &record, const char *name);
std::optional<double> RecordValue(const JsonObject &record, const char *name);
