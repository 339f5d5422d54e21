// JSON as the programs write it: strings from UTF-8 names, and the flat
// objects of a line-per-record file read back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A UTF-8 text as a JSON string, quotes included; a byte that is no UTF-8
// becomes U+FFFD, a control character \uXXXX.
std::string JsonName(const std::string &utf8);

// A number with the digits after the point given, as JSON and a C program
// write it: a point, whatever the locale (Qt sets the user's).
std::string FixedNumber(double value, int decimals);
// The same as a JSON value: null for a value that is not known.
std::string JsonNumber(const std::optional<double> &value, int decimals);

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    double number = 0.0; // kNumber; kBool as 0 or 1
    std::string text;    // kString, as UTF-8; kArray and kObject: its JSON text, to read on
};
using JsonObject = std::map<std::string, JsonValue>;
using JsonArray = std::vector<JsonValue>;

// One object whose values are strings, numbers, true, false or null (no
// nesting), with nothing but blanks around it. false for anything else: a
// line cut short, a second object, a key given twice.
bool ReadFlatJsonObject(const std::string &text, JsonObject *object);
// The same, with arrays and objects among the values (up to 32 deep), each
// kept as its JSON text for ReadJsonObject or ReadJsonArray: a message of
// another program, read a level at a time.
bool ReadJsonObject(const std::string &text, JsonObject *object);
bool ReadJsonArray(const std::string &text, JsonArray *array);
