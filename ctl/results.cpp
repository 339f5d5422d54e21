#include "ctl/results.h"

#include "ctl/output.h"
#include "ctl/results_summary.h"
#include "ctl/witness_check.h"
#include "driver/protocol.h"
#include "journal/day_files.h"
#include "journal/no_verdict.h"
#include "journal/test_fields.h"
#include "journal/verify.h"
#include "platform/settings/settings.h"
#include "platform/text/json_text.h"
#include "platform/text/line_notation.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace ctl {
namespace {

std::string Decimals(double value, int decimals, char point) {
    std::string text = FixedNumber(value, decimals);
    if (const size_t dot = text.find('.'); dot != std::string::npos)
        text[dot] = point;
    return text;
}

std::string Hex(int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// The names of the LEDs a row's status lights.
std::string Leds(const TestRow &row) {
    if (!row.status1)
        return "";
    const std::string one = StatusLabels(*row.status1, ovik3::kStatus1Bits, false);
    const std::string two = StatusLabels(row.status2.value_or(0), ovik3::kStatus2Bits, false);
    return one + (!one.empty() && !two.empty() ? ", " : "") + two;
}

// "2026-12-16 15:03:12+01:00" of "2026-12-16T15:03:12.345+01:00": the local
// time and its offset, as a table has room for.
std::string LocalTime(const std::string &iso) {
    std::string time = iso.substr(0, 19);
    if (time.size() > 10 && time[10] == 'T')
        time[10] = ' ';
    if (iso.size() == 29)
        time += iso.substr(23);
    return time;
}

// Why a test has no verdict, for a German spreadsheet.
std::string ReasonGerman(const std::string &why) {
    const char *german = GermanOf(why);
    return german ? german : why;
}

// A mode as the panel names it: pos, bip, neg.
std::string PolarityText(const FieldValue &mode) {
    const char *name = ovik3::PolarityName(mode.number);
    return name ? name : Decimals(mode.number, mode.decimals, '.');
}

// A field as a spreadsheet takes it: quoted where it holds the separator, a
// quote or a line end. A text from outside that would start a formula is
// kept as text by a leading '.
std::string CsvField(const std::string &text, bool fromOutside) {
    std::string field = text;
    if (fromOutside && !field.empty() && std::strchr("=+-@\t\r", field[0]))
        field.insert(0, 1, '\'');
    if (field.find_first_of(";\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

void CsvOutput() {
#ifdef _WIN32
    // The rows end in CR LF already: a file or pipe in text mode would add a CR.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// A text as a spreadsheet keeps it, whatever it looks like (0012345, 1E5,
// 08:15, WAHR, 1.1.0, =1+1): as a text formula, ="...", which LibreOffice
// and Excel show as the text itself, in any language; its quotes doubled,
// so that nothing in it becomes a formula. A text longer than a formula's
// text may be (255 in Excel), or with a control character, is written as it
// is, with a ' before a formula's first character.
std::string CsvText(const std::string &text) {
    constexpr size_t kFormulaText = 255;
    if (text.empty())
        return "";
    if (text.size() > kFormulaText || HasControlByte(text.c_str()))
        return CsvField(text, true);
    std::string formula = "=\"";
    for (char c : text)
        formula += c == '"' ? std::string("\"\"") : std::string(1, c);
    return CsvField(formula + "\"", false);
}

namespace {

// A field of a row in the CSV: empty where it is not known.
std::string CsvCell(const TestField &f, const TestRow &r) {
    const FieldValue v = f.value(r);
    if (f.form == FieldForm::kLeds)
        return CsvField(Leds(r), false);
    if (!v.known)
        return "";
    switch (f.form) {
    case FieldForm::kName:
        return CsvText(v.text);
    case FieldForm::kLimit:
        return Decimals(v.number, v.decimals, ',');
    case FieldForm::kMode:
        return PolarityText(v);
    case FieldForm::kByte:
        return Hex(static_cast<int>(v.number));
    case FieldForm::kReason:
        return CsvText(ReasonGerman(v.text));
    default: // with its milliseconds and offset: a time in the autumn's repeated hour is one
        return v.text;
    }
}

// The fields an output shows, in its order of columns.
std::vector<const TestField *> InColumns(int TestField::*column) {
    std::vector<const TestField *> columns;
    for (const TestField &f : TestFields())
        if (f.*column != 0)
            columns.push_back(&f);
    std::sort(columns.begin(), columns.end(),
              [column](const TestField *a, const TestField *b) { return a->*column < b->*column; });
    return columns;
}

// Each test as it is read: the rows are printed while the journal is read.
class Printer {
  public:
    virtual ~Printer() = default;
    virtual void Row(const TestRow &row) = 0;
    virtual void End() = 0;
};

class JsonPrinter : public Printer {
  public:
    void Row(const TestRow &row) override {
        std::printf("%s\n  %s", rows_++ ? "," : "[", TestRowJson(row).c_str());
    }
    void End() override { std::printf("%s]\n", rows_ ? "\n" : "["); }

  private:
    long rows_ = 0;
};

class CsvPrinter : public Printer {
  public:
    CsvPrinter() {
        CsvOutput();
        // UTF-8 with its mark, or a German spreadsheet reads the umlauts as Windows-1252.
        std::string header = "\xEF\xBB\xBF";
        for (const TestField *f : columns_)
            header.append(f == columns_.front() ? "" : ";").append(f->csv);
        std::printf("%s\r\n", header.c_str());
    }
    void Row(const TestRow &r) override {
        std::string line;
        for (const TestField *f : columns_)
            line.append(f == columns_.front() ? "" : ";").append(CsvCell(*f, r));
        std::printf("%s\r\n", line.c_str());
    }
    void End() override {}

  private:
    const std::vector<const TestField *> columns_ = InColumns(&TestField::csvColumn);
};

} // namespace

// The columns a UTF-8 text takes on a terminal: one a character.
size_t Columns(const std::string &text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A text from outside cut to what a table's column has room for: one line of
// 50 MB would otherwise pad every row to its width.
std::string Cut(const std::string &utf8) {
    constexpr size_t kWidest = 32;
    if (Columns(utf8) <= kWidest)
        return utf8;
    size_t end = 0;
    for (size_t columns = 0; end < utf8.size() && columns < kWidest - 1; ++columns)
        do
            ++end;
        while (end < utf8.size() && (utf8[end] & 0xC0) == 0x80);
    return utf8.substr(0, end) + "\u2026";
}

namespace {

// A field of a row in the table: "-" where it is not known.
std::string TableCell(const TestField &f, const TestRow &r) {
    const FieldValue v = f.value(r);
    if (!v.known)
        return f.form == FieldForm::kOwn ? "" : "-";
    switch (f.form) {
    case FieldForm::kName:
        return Cut(PrintableName(v.text));
    case FieldForm::kTime:
        return LocalTime(v.text);
    case FieldForm::kLimit:
        return Decimals(v.number, v.decimals, '.');
    case FieldForm::kMode:
        return PolarityText(v);
    case FieldForm::kByte:
        return Hex(static_cast<int>(v.number));
    case FieldForm::kLeds:
        return Leds(r);
    case FieldForm::kResult:
        return r.why.empty() ? v.text : v.text + " (" + r.why + ")";
    default:
        return v.text;
    }
}

// A table for a terminal: its columns as wide as the first rows need, then
// as they are (every text is cut to a column's room anyway).
class TablePrinter : public Printer {
  public:
    TablePrinter() : columns_(InColumns(&TestField::tableColumn)), width_(columns_.size(), 0) {
        table_.emplace_back();
        for (const TestField *f : columns_)
            table_.back().push_back(f->table);
    }
    void Row(const TestRow &r) override {
        table_.emplace_back();
        for (const TestField *f : columns_)
            table_.back().push_back(TableCell(*f, r));
        if (table_.size() > kMeasured)
            Flush();
    }
    void End() override { Flush(); }

  private:
    static constexpr size_t kMeasured = 4096;
    void Flush() {
        if (!measured_)
            for (const auto &row : table_)
                for (size_t c = 0; c < row.size(); ++c)
                    width_[c] = std::max(width_[c], Columns(row[c]));
        measured_ = true;
        for (const auto &row : table_) {
            std::string line;
            for (size_t c = 0; c < row.size(); ++c)
                line +=
                    row[c] +
                    (c + 1 < row.size()
                         ? std::string(width_[c] - std::min(width_[c], Columns(row[c])) + 2, ' ')
                         : std::string());
            std::printf("%s\n", line.c_str());
        }
        table_.clear();
    }
    const std::vector<const TestField *> columns_;
    std::vector<std::vector<std::string>> table_;
    std::vector<size_t> width_;
    bool measured_ = false;
};

// results --verify: a line for each break (FILE:LINE: what), then a line a
// file, whole or how many breaks; 0 when all are whole.
int Verify(const std::string &folder, const ReportFilter &filter) {
    std::vector<FileVerdict> files;
    std::string error;
    if (!VerifyJournal(folder, filter.from, filter.to, &files, &error)) {
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(error).c_str());
        return 1;
    }
    bool whole = true;
    for (const FileVerdict &f : files) {
        const std::string file = PrintableName(f.file);
        for (const ChainBreak &b : f.breaks) {
            std::string lines;
            if (b.first > 0)
                lines.append(":").append(std::to_string(b.first));
            if (b.last > b.first)
                lines.append("-").append(std::to_string(b.last));
            std::printf("%s%s: %s\n", file.c_str(), lines.c_str(), PrintableName(b.what).c_str());
        }
        std::string note;
        if (!f.note.empty())
            note.append("; ").append(PrintableName(f.note));
        if (!f.Whole()) {
            whole = false;
            std::string unlisted;
            if (f.unlisted > 0)
                unlisted.append(", ").append(std::to_string(f.unlisted)).append(" not listed");
            std::printf("%s: %ld break(s)%s, %ld record(s) in the chain%s\n", file.c_str(),
                        static_cast<long>(f.breaks.size()) + f.unlisted, unlisted.c_str(),
                        f.chained, note.c_str());
        } else if (f.before > 0) {
            std::printf("%s: %ld record(s) unverifiable (written before the chain), 0 whole%s\n",
                        file.c_str(), f.before, note.c_str());
        } else {
            std::printf("%s: whole, %ld record(s)%s\n", file.c_str(), f.chained, note.c_str());
        }
    }
    if (std::fflush(stdout) != 0)
        return 1;
    return whole ? 0 : 1;
}

std::unique_ptr<Printer> NewPrinter(const Invocation &inv) {
    if (inv.json)
        return std::make_unique<JsonPrinter>();
    if (inv.csv)
        return std::make_unique<CsvPrinter>();
    return std::make_unique<TablePrinter>();
}

bool Day(const char *text, std::string *out) {
    if (!text || !IsDay(text))
        return false;
    *out = text;
    return true;
}

} // namespace

bool ParseResultsOptions(int argc, char **argv, int i, Invocation *inv, std::string *error) {
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--verify" || option == "--witness") {
            (option == "--verify" ? inv->verify : inv->witness) = true;
            continue;
        }
        if (option == "--json" || option == "--csv") {
            if ((option == "--json" && inv->csv) || (option == "--csv" && inv->json)) {
                *error = "results takes --json or --csv, not both";
                return false;
            }
            (option == "--json" ? inv->json : inv->csv) = true;
            continue;
        }
        if (option == "--summary") {
            inv->summary = true;
            continue;
        }
        bool taken = false;
        if (option == "--by") {
            taken = value && TallyByOf(value, &inv->by);
            inv->byGiven = true;
        } else if (option == "--dut") {
            taken = value && *value;
            if (taken)
                inv->dut = value;
            inv->ofUnit = true;
        } else if (option == "--from")
            taken = Day(value, &inv->filter.from);
        else if (option == "--to")
            taken = Day(value, &inv->filter.to);
        else if (option == "--port")
            taken = value &&
                    WholeNumber(value, ovik3::kPorts.min, ovik3::kPorts.max, &inv->filter.port);
        else if (option == "--address")
            taken = value && WholeNumber(value, ovik3::kDeviceAddresses.min, ovik3::kCommonAddress,
                                         &inv->filter.address);
        if (!taken) {
            std::string given = PrintableName(option);
            if (value)
                given += ' ' + PrintableName(value);
            *error = "results: bad option '" + given +
                     "' (--from/--to YYYY-MM-DD, --port 1 to 8, --address 1 to 9, --dut SERIAL, "
                     "--json, --csv, --verify [--witness], --summary [--by day|station|plan|dut])";
            return false;
        }
        ++i;
    }
    if (inv->witness && (!inv->verify || inv->json || inv->csv)) {
        *error = "results: --witness goes with --verify (and neither --json nor --csv)";
        return false;
    }
    if (inv->byGiven && !inv->summary) {
        *error = "results: --by goes with --summary";
        return false;
    }
    if (inv->verify && (inv->summary || inv->ofUnit)) {
        *error = "results --verify takes no --summary or --dut";
        return false;
    }
    return true;
}

int ListResults(const Invocation &inv) {
    const Settings settings = LoadSettings();
    for (const std::string &e : settings.errors)
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(e).c_str());
    if (!settings.errors.empty())
        return 1;
    const std::string folder = settings.results.value;
    if (folder.empty()) {
        std::fprintf(stderr, "ovik3ctl: no results journal: set results = DIR in ovik3.conf, or "
                             "OVIK3_RESULTS\n");
        return 1;
    }
    if (inv.verify) {
        const int chain = Verify(folder, inv.filter);
        const int witnessed = inv.witness ? CheckWitness(settings, folder, inv.filter) : 0;
        return chain != 0 ? chain : witnessed;
    }
    if (inv.summary)
        return SummarizeResults(folder, inv);
    std::vector<std::string> warnings;
    std::string error;
    std::unique_ptr<Printer> printer;
    // The rows go out as they are read; nothing before the folder could be read.
    const bool read = ReadTests(
        folder, inv.filter,
        [&inv, &printer](const TestRow &row) {
            if (inv.ofUnit && row.dut != inv.dut)
                return;
            if (!printer)
                printer = NewPrinter(inv);
            printer->Row(row);
        },
        &warnings, &error);
    for (const std::string &w : warnings)
        std::fprintf(stderr, "ovik3ctl: warning: %s\n", PrintableName(w).c_str());
    if (!read) {
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(error).c_str());
        return 1;
    }
    if (!printer)
        printer = NewPrinter(inv);
    printer->End();
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace ctl
