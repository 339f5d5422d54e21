// A number as a person types it, on the panel or on a command line.
#pragma once

#include <string>

// What a reader takes besides a sign and digits with at most one decimal
// separator, a comma or a point ("12,5" and "12.5" alike).
struct NumberForm {
    bool blanksAround; // " 7,25 ", as a field's text may have
    bool exponent;     // "1e-3", "2.5E+2", as scripts print numbers
};
constexpr NumberForm kTypedInAField = {true, false};
constexpr NumberForm kWrittenByAScript = {false, true};

// No digit grouping, no "nan" or "inf", at most 30 digits (more than a double
// keeps): false for anything else. The range is checked after.
bool ReadNumber(const std::string &text, double *value, NumberForm form = kTypedInAField);
