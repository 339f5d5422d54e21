#include "journal/test_fields.h"

#include "driver/protocol.h"
#include "platform/text/json_text.h"

namespace {

constexpr int kLimitDecimals = ovik3::FindParameter("minwert")->decimals;
constexpr int kModeDecimals = ovik3::FindParameter("mode")->decimals;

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

FieldValue Literal(const std::string &json) {
    return {true, false, json};
}

FieldValue Number(const std::optional<double> &value, int decimals) {
    if (!value)
        return {};
    return {true, false, JsonNumber(value, decimals), *value, decimals};
}

FieldValue Byte(const std::optional<int> &byte) {
    if (!byte)
        return {};
    return {true, false, std::to_string(*byte), double(*byte)};
}

using F = FieldForm;

constexpr TestField kFields[] = {
    {"time", 1, "Zeit", 2, "time", F::kTime, [](const TestRow &r) { return Text(r.time); }},
    {"station", 2, "Station", 3, "station", F::kName,
     [](const TestRow &r) { return Text(r.station); }},
    {"user", 3, "Benutzer", 4, "user", F::kName, [](const TestRow &r) { return Text(r.user); }},
    {"program", 4, "Programm", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.program); }},
    {"version", 5, "Version", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.version); }},
    {"pid", 0, nullptr, 0, nullptr, F::kOwn,
     [](const TestRow &r) { return Literal(std::to_string(r.pid)); }},
    {"port", 6, "Port", 5, "port", F::kOwn, [](const TestRow &r) { return Text(r.port); }},
    {"device", 7, "Ger\u00e4t", 0, nullptr, F::kName,
     [](const TestRow &r) { return Text(r.device); }},
    {"address", 8, "Adresse", 6, "addr", F::kOwn,
     [](const TestRow &r) { return Literal(std::to_string(r.address)); }},
    {"id", 9, "Kennung", 7, "id", F::kName, [](const TestRow &r) { return Text(r.id); }},
    {"minwert", 10, "Minwert", 9, "minwert", F::kLimit,
     [](const TestRow &r) { return Number(r.minwert, kLimitDecimals); }},
    {"maxwert", 11, "Maxwert", 10, "maxwert", F::kLimit,
     [](const TestRow &r) { return Number(r.maxwert, kLimitDecimals); }},
    {"mode", 12, "Modus", 11, "mode", F::kMode,
     [](const TestRow &r) { return Number(r.mode, kModeDecimals); }},
    {"status1", 13, "Status 1", 12, "status1", F::kByte,
     [](const TestRow &r) { return Byte(r.status1); }},
    {"status2", 14, "Status 2", 13, "status2", F::kByte,
     [](const TestRow &r) { return Byte(r.status2); }},
    {nullptr, 15, "Anzeigen", 0, nullptr, F::kLeds,
     [](const TestRow &r) { return r.status1 ? Literal("") : FieldValue(); }},
    {"result", 16, "Ergebnis", 14, "result", F::kResult,
     [](const TestRow &r) { return Text(std::string(TestResult(r))); }},
    {"acknowledged", 0, nullptr, 0, nullptr, F::kOwn,
     [](const TestRow &r) {
         return r.acknowledged ? Literal(*r.acknowledged ? "true" : "false") : FieldValue();
     }},
    {"answer", 0, nullptr, 0, nullptr, F::kOwn,
     [](const TestRow &r) {
         return r.code != 0 ? Text(std::to_string(r.code) + ": " + r.answer) : FieldValue();
     }},
    {"status_time", 18, "Abgefragt", 0, nullptr, F::kTime,
     [](const TestRow &r) { return Given(r.verdictTime); }},
    {"reason", 17, "Grund", 0, nullptr, F::kReason, [](const TestRow &r) { return Given(r.why); }},
    {"test", 20, "Pr\u00fcfung", 1, "test", F::kName,
     [](const TestRow &r) { return Given(r.test); }},
    {"ended", 21, "Beendet", 15, "ended", F::kTime,
     [](const TestRow &r) { return Given(r.ended); }},
    {"dut", 19, "Pr\u00fcfling", 8, "dut", F::kName, [](const TestRow &r) { return Text(r.dut); }},
    {nullptr, 22, "Fehlercode", 0, nullptr, F::kOwn,
     [](const TestRow &r) { return r.code != 0 ? Literal(std::to_string(r.code)) : FieldValue(); }},
};

// Each output's columns are 1 to N, each once, each with its header.
constexpr bool ColumnsWhole(int TestField::*column, const char *TestField::*header) {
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

} // namespace

std::span<const TestField> TestFields() {
    return kFields;
}

std::string TestRowJson(const TestRow &row) {
    std::string json;
    for (const TestField &f : kFields) {
        if (!f.json)
            continue;
        const FieldValue v = f.value(row);
        json += (json.empty() ? "{\"" : ", \"") + std::string(f.json) + "\": " +
                (!v.known   ? "null"
                 : v.quoted ? JsonName(v.text)
                            : v.text);
    }
    return json + "}";
}
