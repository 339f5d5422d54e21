// Fuzz target: JSON of another program (a forwarder's status, a summary) read
// a level at a time. The input's bytes build a nested text (so that seeded
// random inputs reach the nesting too), now and then with a faulty token in
// it: the reader must take any of them without crashing or recursing without
// end, read every whole text no deeper than it takes, and every array or
// object it hands on must read again at its own level.
#include "platform/text/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char *const kFaults[] = {"{", "}",    "[",       "]",  ",", ":",  "\"",  "\\",
                               "x", "\xff", "\"\\u00", "01", "-", "1e", "nul", ""};
constexpr int kDeepestTaken = 32; // a container this deep, the top object's member at 1

struct Builder {
    const uint8_t *data;
    size_t size, at = 0;
    bool faulty = false;
    int deepest = 0;

    int Next() { return at < size ? data[at++] : -1; }
    void Value(std::string *out, int depth) {
        const int b = Next();
        if (b >= 248) {
            *out += kFaults[b % (sizeof kFaults / sizeof kFaults[0])];
            faulty = true;
            return;
        }
        const int kind = b < 0 ? 3 : b % 6;
        if ((kind == 0 || kind == 1) && depth < 60) {
            deepest = std::max(deepest, depth);
            const int n = b < 0 ? 0 : (Next() & 3);
            *out += kind == 0 ? "{" : "[";
            for (int i = 0; i < n; ++i) {
                *out += i ? ", " : "";
                if (kind == 0)
                    *out += "\"k" + std::to_string(i) + "\": ";
                Value(out, depth + 1);
            }
            *out += kind == 0 ? "}" : "]";
        } else if (kind == 2) {
            *out += "\"a\\\"]}\\u00fc\xc3\xbc\"";
        } else if (kind == 4) {
            *out += b & 8 ? "null" : "true";
        } else {
            *out += "-12.5e3";
        }
    }
};

void Check(const JsonValue &value, int depth);

void CheckObject(const std::string &text, int depth) {
    JsonObject object;
    if (!ReadJsonObject(text, &object))
        std::abort(); // what the level above handed on reads again
    for (const auto &[key, value] : object)
        Check(value, depth + 1);
}

void Check(const JsonValue &value, int depth) {
    const bool container = value.kind == JsonValue::kObject || value.kind == JsonValue::kArray;
    if (container && depth > kDeepestTaken)
        std::abort(); // deeper than the reader takes
    if (value.kind == JsonValue::kObject) {
        CheckObject(value.text, depth);
    } else if (value.kind == JsonValue::kArray) {
        JsonArray array;
        if (!ReadJsonArray(value.text, &array))
            std::abort();
        for (const JsonValue &item : array)
            Check(item, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Builder builder{data, size};
    std::string text = "{\"a\": ";
    builder.Value(&text, 1);
    text += "}";
    JsonObject object;
    const bool read = ReadJsonObject(text, &object);
    if (!read && !builder.faulty && builder.deepest <= kDeepestTaken)
        std::abort(); // a whole text, not too deep, is read
    if (read)
        for (const auto &[key, value] : object)
            Check(value, 1);
    JsonObject flat;
    if (ReadFlatJsonObject(text, &flat))
        for (const auto &[key, value] : flat)
            if (value.kind == JsonValue::kArray || value.kind == JsonValue::kObject)
                std::abort(); // the flat reader takes no nesting
    JsonArray array;
    if (ReadJsonArray("[" + text + "]", &array))
        for (const JsonValue &item : array)
            Check(item, 1);
    return 0;
}
