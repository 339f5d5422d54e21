/*
 * Counts the journal's tests into groups and prints the counts as a table, JSON or CSV.
 * SummarizeResults fills one Tally while ReadTests hands it the rows, then gives the finished
 * Tally to Json, Csv or Table, which only read it. Standard output stays empty until reading has
 * succeeded, and warnings and errors go to standard error, so redirected output holds just the
 * data. An ungrouped tally has no key, and all three forms then leave the key out.
 */
#include "ctl/results_summary.h"

#include "ctl/output.h"
#include "ctl/results.h"
#include "journal/tally.h"
#include "platform/text/json_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ctl {
namespace {

// A group's key as a table shows it: "-" for none (tests without a unit).
std::string KeyText(const std::optional<std::string> &key) {
    // Cut comes last, so that the length it limits is that of the text as printed.
    return key ? Cut(PrintableName(*key)) : "-";
}

// A ratio as a percentage with one place, "-" for none.
std::string Percent(const std::optional<double> &ratio, char point) {
    if (!ratio)
        return "-";
    // 0.5 becomes 50.0 and then "50.0", or "50,0" where the caller asks for a comma.
    std::string text = FixedNumber(*ratio * 100.0, 1);
    std::replace(text.begin(), text.end(), '.', point);
    return text;
}

// The causes, most frequent first (a Pareto), as often in the protocol's
// order.
std::vector<std::pair<std::string, long>> ByFrequency(const TestCount &c) {
    std::vector<std::pair<std::string, long>> causes;
    // Walks the protocol's list, not the map, so that the sort starts from that order; a cause
    // outside the list is left out.
    for (const std::string &led : CauseLeds())
        if (const auto found = c.Causes().find(led); found != c.Causes().end())
            causes.push_back(*found);
    // The sort has to be stable: counts 2, 5, 2 become 5, 2, 2 with the two equal causes still in
    // the protocol's order.
    std::stable_sort(causes.begin(), causes.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return causes;
}

void Json(const Tally &tally) {
    std::string out;
    for (const auto &[key, count] : tally.Groups()) {
        // An empty out means that no group has been written yet: the first one opens the array,
        // each later one puts a comma before itself.
        out.append(out.empty() ? "[\n  {" : ",\n  {");
        if (tally.By() != TallyBy::kAll)
            out.append("\"")
                .append(TallyByName(tally.By()))
                .append("\": ")
                .append(key ? JsonName(*key) : "null")
                .append(", ");
        out.append(TestCountJson(count)).append("}");
    }
    // The bracket is opened only with the first group, so no groups at all need their own "[]".
    std::printf("%s\n", out.empty() ? "[]" : (out + "\n]").c_str());
}

// For a German spreadsheet, as the rows' CSV is written.
void Csv(const Tally &tally) {
    // Comes before the first row: the rows write CR LF themselves, and a text-mode output on
    // Windows would make CR CR LF of it.
    CsvOutput();
    static const struct {
        TallyBy by;
        const char *head;
    } kKeyHeads[] = {{TallyBy::kDay, "Tag"},
                     {TallyBy::kStation, "Station"},
                     {TallyBy::kPlan, "Pr\u00fcfplan"},
                     {TallyBy::kDut, "Pr\u00fcfling"}};
    // The UTF-8 byte order mark, by which a spreadsheet recognises the encoding of the umlauts.
    std::string header = "\xEF\xBB\xBF";
    for (const auto &k : kKeyHeads)
        if (k.by == tally.By())
            header.append(k.head).append(";");
    header += "Pr\u00fcfungen;GUT;SCHLECHT;unklar;offen;Ausbeute %;Pr\u00fcflinge;Erstmals GUT;"
              "Erstausbeute %;Wiederholungen;Ohne Pr\u00fcfling";
    // The same list makes the heads here and the cells of each row below, which keeps the cause
    // columns in line.
    const std::vector<std::string> causes = CauseLeds();
    for (const std::string &led : causes)
        header.append(";").append(led);
    std::printf("%s\r\n", header.c_str());
    for (const auto &[key, c] : tally.Groups()) {
        std::string line;
        if (tally.By() != TallyBy::kAll)
            line.append(key ? CsvText(*key) : "").append(";");
        for (long n : {c.Tests(), c.Gut(), c.Schlecht(), c.Unklar(), c.Offen()})
            line.append(std::to_string(n)).append(";");
        // The comma in the number is why the cells are separated by semicolons. A missing ratio
        // leaves the cell empty, where the table shows "-".
        line.append(c.Yield() ? Percent(c.Yield(), ',') : "").append(";");
        line.append(std::to_string(c.Units())).append(";");
        line.append(std::to_string(c.FirstPass())).append(";");
        line.append(c.FirstPassYield() ? Percent(c.FirstPassYield(), ',') : "").append(";");
        line.append(std::to_string(c.Retests())).append(";");
        line.append(std::to_string(c.NoUnit()));
        for (const std::string &led : causes) {
            const auto found = c.Causes().find(led);
            // A cause the group never had is written as 0, so that each row has as many cells as
            // the header.
            line.append(";").append(std::to_string(found == c.Causes().end() ? 0 : found->second));
        }
        std::printf("%s\r\n", line.c_str());
    }
}

// Collects all rows as text before printing, since a column's width is known only when its last
// cell is.
void Table(const Tally &tally) {
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> head = {"tests", "GUT",     "SCHLECHT", "unklar",
                                     "offen", "yield",   "units",    "first pass",
                                     "fpy",   "retests", "no unit"};
    if (tally.By() != TallyBy::kAll)
        head.insert(head.begin(), TallyByName(tally.By()));
    table.push_back(head);
    for (const auto &[key, c] : tally.Groups()) {
        std::vector<std::string> row;
        if (tally.By() != TallyBy::kAll)
            row.push_back(KeyText(key));
        for (long n : {c.Tests(), c.Gut(), c.Schlecht(), c.Unklar(), c.Offen()})
            row.push_back(std::to_string(n));
        row.push_back(c.Yield() ? Percent(c.Yield(), '.') + " %" : "-");
        row.push_back(std::to_string(c.Units()));
        row.push_back(std::to_string(c.FirstPass()));
        row.push_back(c.FirstPassYield() ? Percent(c.FirstPassYield(), '.') + " %" : "-");
        row.push_back(std::to_string(c.Retests()));
        row.push_back(std::to_string(c.NoUnit()));
        table.push_back(row);
    }
    // Sized by the head: a row with more cells than the head would write past the end, so a new
    // column needs both its head and its cell.
    std::vector<size_t> width(head.size(), 0);
    // Measured in terminal columns, not bytes: an umlaut takes two bytes in UTF-8 but one column.
    for (const auto &row : table)
        for (size_t i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], Columns(row[i]));
    for (const auto &row : table) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            // The key to the left, the numbers to the right.
            const std::string pad(width[i] - Columns(row[i]), ' ');
            const bool key = i == 0 && tally.By() != TallyBy::kAll;
            line.append(i ? "  " : "").append(key ? row[i] + pad : pad + row[i]);
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
    // What failed, most frequent first, for each group that had a cause.
    for (const auto &[key, c] : tally.Groups()) {
        const auto causes = ByFrequency(c);
        if (causes.empty())
            continue;
        std::string line = "causes";
        if (tally.By() != TallyBy::kAll)
            line.append(" (").append(KeyText(key)).append(")");
        // led refers into causes itself, so its address tells the first entry from the others; a
        // loop over copies would break this. Gives, for example, "causes (P1): A 5, B 2".
        for (const auto &[led, n] : causes)
            line.append(&led == &causes.front().first ? ": " : ", ")
                .append(led)
                .append(" ")
                .append(std::to_string(n));
        std::printf("%s\n", line.c_str());
    }
}

} // namespace

int SummarizeResults(const std::string &folder, const Invocation &inv) {
    Tally tally(inv.by);
    std::vector<std::string> warnings;
    std::string error;
    // The unit is tested here, after the filter's own conditions; inv.dut counts only when ofUnit
    // is set.
    const bool read = ReadTests(
        folder, inv.filter,
        [&](const TestRow &row) {
            if (!inv.ofUnit || row.dut == inv.dut)
                tally.Add(row);
        },
        &warnings, &error);
    // Said before the result is looked at, so that they appear even when reading failed.
    for (const std::string &w : warnings)
        std::fprintf(stderr, "ovik3ctl: warning: %s\n", PrintableName(w).c_str());
    if (!read) {
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(error).c_str());
        return 1;
    }
    // An ungrouped summary shows its counts even when no test matched. A grouped one stays without
    // groups: "[]" in JSON, the heads alone in the other two.
    if (tally.By() == TallyBy::kAll && tally.Groups().empty())
        tally.Keep(""); // the whole, nothing in it
    if (inv.json)
        Json(tally);
    else if (inv.csv)
        Csv(tally);
    else
        Table(tally);
    // Buffered output may fail only at this point, on a full disk for example, and the exit status
    // has to tell.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace ctl
