// ovik3ctl results: the tests the journal recorded, as a table, JSON or CSV.
#pragma once

#include "ctl/commands.h"

namespace ctl {

// Parses results' own options (from argv[i] on) into the invocation; false
// with a message for one it does not take.
bool ParseResultsOptions(int argc, char **argv, int i, Invocation *invocation, std::string *error);

// Standard output for a CSV: its rows end in CR LF already.
void CsvOutput();
// A text for a spreadsheet, kept as the text it is (a text formula).
std::string CsvText(const std::string &text);
// The columns a UTF-8 text takes on a terminal, and a text from outside cut
// to what a table's column has room for.
size_t Columns(const std::string &text);
std::string Cut(const std::string &utf8);

// Lists the tests; the exit status (1 when there is no journal to read).
int ListResults(const Invocation &invocation);

} // namespace ctl
