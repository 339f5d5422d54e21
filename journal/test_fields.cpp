/*
 * Describes the fields of a test row in one constant table, with the small functions its entries
 * point to. The value functions turn a TestRow into FieldValues for output; the read functions go
 * the other way and set a member from a parsed JSON record. TestRowJson walks the table to write a
 * row as a JSON object, and TestFields hands the table out. Checks at compile time keep column
 * numbers and JSON names consistent.
 */
#include "journal/test_fields.h"

#include "driver/protocol.h"
#include "platform/text/json_text.h"

#include <string_view>

namespace {

// An empty text is still known and is written as "" in JSON; Given makes it unknown instead, which
// is written as null.
FieldValue Text(const std::string &text) {
    return {true, true, text};
}

FieldValue Text(const std::optional<std::string> &text) {
    return text ? Text(*text) : FieldValue();
}

// A text that is not there when it is empty.
FieldValue Given(const std::string &text) {
    return text.empty() ? FieldValue() : Text(text);
}

// The text goes into the JSON unescaped, so it must be valid JSON by itself. The empty text of the
// "Anzeigen" entry works only because that entry has no JSON name and TestRowJson leaves it out.
FieldValue Literal(const std::string &json) {
    return {true, false, json};
}

FieldValue Number(const std::optional<double> &value, int decimals) {
    if (!value)
        return {};
    // text is written to the given decimals, while number keeps the value unrounded.
    return {true, false, JsonNumber(value, decimals), *value, decimals};
}

FieldValue Byte(const std::optional<int> &byte) {
    if (!byte)
        return {};
    // The text is decimal, as JSON has no hexadecimal numbers: 0x42 becomes 66.
    return {true, false, std::to_string(*byte), double(*byte)};
}

// The member is a template argument so that each use is a plain function that fits the table's
// read pointer. A missing name or a value of another kind overwrites the member with "".
template <std::string TestRow::*member>
void ReadText(const JsonObject &o, const char *name, TestRow *row) {
    row->*member = RecordText(o, name);
}

template <std::optional<std::string> TestRow::*member>
void ReadName(const JsonObject &o, const char *name, TestRow *row) {
    row->*member = RecordName(o, name);
}

template <int TestRow::*member>
void ReadWhole(const JsonObject &o, const char *name, TestRow *row) {
    const std::optional<double> value = RecordValue(o, name);
    // A missing number sets 0, so the two cannot be told apart afterwards; a fraction is cut off,
    // 3.9 to 3.
    row->*member = value ? static_cast<int>(*value) : 0;
}

// A parameter's field: its name, its value and how it is read, by its index
// in kParameters.
constexpr int Index(const char *parameter) {
    // FindParameter gives null for an unknown name, and a distance from null is no constant, so a
    // misspelt name in the constants below does not compile.
    return static_cast<int>(ovik3::FindParameter(parameter) - ovik3::kParameters);
}

template <int i> FieldValue ParameterValue(const TestRow &r) {
    return Number(r.values[i], ovik3::kParameters[i].decimals);
}

template <int i> void ReadParameter(const JsonObject &o, const char *name, TestRow *row) {
    row->values[i] = RecordValue(o, name);
}

constexpr int kMin = Index("minwert"), kMax = Index("maxwert"), kMode = Index("mode");

using F = FieldForm;

// The order here is the order in JSON; the places in the CSV and the table come from the numbers
// alone. "dut" stands near the end but is CSV column 19 and table column 8. An entry with a null
// read is not taken from the start record, as with the status bytes and the verdict.
constexpr TestField kFields[] = {
    {"time", 1, "Zeit", 2, "time", F::kTime, [](const TestRow &r) { return Text(r.time); },
     ReadText<&TestRow::time>, false},
    {"station", 2, "Station", 3, "station", F::kName,
     [](const TestRow &r) { return Text(r.station); }, ReadText<&TestRow::station>, false},
    {"user", 3, "Benutzer", 4, "user", F::kName, [](const TestRow &r) { return Text(r.user); },
     ReadText<&TestRow::user>, false},
    {"program", 4, "Programm", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.program); }, ReadText<&TestRow::program>, false},
    {"version", 5, "Version", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.version); }, ReadText<&TestRow::version>, false},
    {"pid", 0, nullptr, 0, nullptr, F::kOwn,
     [](const TestRow &r) { return Literal(std::to_string(r.pid)); }, ReadWhole<&TestRow::pid>,
     false},
    {"port", 6, "Port", 5, "port", F::kOwn, [](const TestRow &r) { return Text(r.port); },
     ReadText<&TestRow::port>, false},
    {"device", 7, "Ger\u00e4t", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.device); }, ReadText<&TestRow::device>, false},
    {"address", 8, "Adresse", 6, "addr", F::kOwn,
     [](const TestRow &r) { return Literal(std::to_string(r.address)); },
     ReadWhole<&TestRow::address>, false},
    {"id", 9, "Kennung", 7, "id", F::kName, [](const TestRow &r) { return Text(r.id); },
     ReadName<&TestRow::id>, true},
    {ovik3::kParameters[kMin].name, 10, "Minwert", 9, "minwert", F::kLimit, ParameterValue<kMin>,
     ReadParameter<kMin>, true},
    {ovik3::kParameters[kMax].name, 11, "Maxwert", 10, "maxwert", F::kLimit, ParameterValue<kMax>,
     ReadParameter<kMax>, true},
    {ovik3::kParameters[kMode].name, 12, "Modus", 11, "mode", F::kMode, ParameterValue<kMode>,
     ReadParameter<kMode>, true},
    {"status1", 13, "Status 1", 12, "status1", F::kByte,
     [](const TestRow &r) { return Byte(r.status1); }, nullptr, false},
    {"status2", 14, "Status 2", 13, "status2", F::kByte,
     [](const TestRow &r) { return Byte(r.status2); }, nullptr, false},
    {nullptr, 15, "Anzeigen", 0, nullptr, F::kLeds,
     [](const TestRow &r) { return r.status1 ? Literal("") : FieldValue(); }, nullptr, false},
    {"result", 16, "Ergebnis", 14, "result", F::kResult,
     [](const TestRow &r) { return Text(std::string(TestResult(r))); }, nullptr, false},
    {"acknowledged", 0, nullptr, 0, nullptr, F::kOwn,
     [](const TestRow &r) {
         return r.acknowledged ? Literal(*r.acknowledged ? "true" : "false") : FieldValue();
     },
     nullptr, false},
    {"answer", 0, nullptr, 0, nullptr, F::kOwn,
     [](const TestRow &r) {
         // Code 0 gives null. Otherwise code and answer are joined, 5 and "x" to "5: x"; the
         // "Fehlercode" entry gives the CSV the code alone.
         return r.code != 0 ? Text(std::to_string(r.code) + ": " + r.answer) : FieldValue();
     },
     nullptr, false},
    {"status_time", 18, "Abgefragt", 0, nullptr, F::kTime,
     [](const TestRow &r) { return Given(r.verdictTime); }, nullptr, false},
    {"reason", 17, "Grund", 0, nullptr, F::kReason, [](const TestRow &r) { return Given(r.why); },
     nullptr, false},
    {"test", 20, "Pr\u00fcfung", 1, "test", F::kName,
     [](const TestRow &r) { return Given(r.test); }, nullptr, false},
    {"ended", 21, "Beendet", 15, "ended", F::kTime, [](const TestRow &r) { return Given(r.ended); },
     nullptr, false},
    {"dut", 19, "Pr\u00fcfling", 8, "dut", F::kName, [](const TestRow &r) { return Text(r.dut); },
     ReadName<&TestRow::dut>, true},
    {nullptr, 22, "Fehlercode", 0, nullptr, F::kOwn,
     [](const TestRow &r) { return r.code != 0 ? Literal(std::to_string(r.code)) : FieldValue(); },
     nullptr, false},
    {"plan", 23, "Pr\u00fcfplan", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.plan); }, ReadName<&TestRow::plan>, false},
    {"plan_version", 24, "Pr\u00fcfplan-Version", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.planVersion); }, ReadName<&TestRow::planVersion>, false},
    {"plan_sha256", 25, "Pr\u00fcfplan-SHA-256", 0, nullptr, F::kOwn,
     [](const TestRow &r) { return Text(r.planSha256); }, ReadName<&TestRow::planSha256>, false},
};

// Each output's columns are 1 to N, each once, each with its header.
constexpr bool ColumnsWhole(int TestField::*column, const char *TestField::*header) {
    // count is N, the number of entries that have a column. With columns 1, 2, 4 it is 3, and
    // column 3 is not found; with 1, 2, 2 column 2 is found twice; both return false. An entry
    // whose header is null is not found either.
    int count = 0;
    for (const TestField &f : kFields)
        if (f.*column != 0)
            ++count;
    for (int c = 1; c <= count; ++c) {
        int found = 0;
        for (const TestField &f : kFields)
            if (f.*column == c && f.*header)
                ++found;
        if (found != 1)
            return false;
    }
    for (const TestField &f : kFields)
        if (f.*column < 0 || f.*column > count)
            return false;
    return true;
}
static_assert(ColumnsWhole(&TestField::csvColumn, &TestField::csv),
              "CSV columns 1 to N, once each");
static_assert(ColumnsWhole(&TestField::tableColumn, &TestField::table),
              "table columns 1 to N, once each");

// Each JSON name once: a field is read back by its name.
constexpr bool NamesOnce() {
    // Entries without a JSON name are passed over, so there may be several. The string_view makes
    // this compare the characters, not the pointers.
    for (const TestField &f : kFields)
        for (const TestField &other : kFields)
            if (&other != &f && f.json && other.json && std::string_view(f.json) == other.json)
                return false;
    return true;
}
static_assert(NamesOnce(), "each JSON name once");

} // namespace

std::span<const TestField> TestFields() {
    // The span refers to the constant table, so it stays valid for the whole run.
    return kFields;
}

std::string TestRowJson(const TestRow &row) {
    std::string json;
    for (const TestField &f : kFields) {
        if (!f.json)
            continue;
        const FieldValue v = f.value(row);
        // json is empty only before the first named field, which opens the brace; later ones get a
        // comma. An unknown value is written as null rather than left out, so every row has the
        // same names.
        json.append(json.empty() ? "{\"" : ", \"")
            .append(f.json)
            .append("\": ")
            .append(!v.known   ? "null"
                    : v.quoted ? JsonName(v.text)
                               : v.text);
    }
    return json + "}";
}

std::string RecordText(const JsonObject &o, const char *name) {
    return RecordName(o, name).value_or("");
}

std::optional<std::string> RecordName(const JsonObject &o, const char *name) {
    const auto it = o.find(name);
    // A number under this name counts as no text; it is not converted.
    if (it == o.end() || it->second.kind != JsonValue::kString)
        return std::nullopt;
    return it->second.text;
}

std::optional<double> RecordValue(const JsonObject &o, const char *name) {
    const auto it = o.find(name);
    if (it == o.end() || it->second.kind != JsonValue::kNumber)
        return std::nullopt;
    return it->second.number;
}
