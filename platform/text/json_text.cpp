/*
 * Writes JSON strings and numbers, and reads one JSON object or array from a complete text. Each
 * reading function clears its result and hands the text to a Reader, whose single cursor only
 * moves forward: Array or Object calls Value, which picks String, Number or Skip. The first
 * mismatch ends the read with false, and what was stored up to then stays in the result. Nested
 * arrays and objects are checked but kept as text, so the caller reads each level with a call of
 * its own.
 */
#include "platform/text/json_text.h"

#include "platform/text/cp1252.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Covers DEL and 0x80 to 0x9F as well as the range below 0x20 that JSON itself requires to be
// escaped.
bool Control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// One Reader serves one read of one text. Nothing rewinds the cursor after a failure, so a method
// that returned false may leave it in the middle of a token.
class Reader {
  public:
    Reader(const std::string &text, bool nested) : text_(text), nested_(nested) {}

    bool Array(JsonArray *array) {
        Blanks();
        if (!Take('['))
            return false;
        Blanks();
        if (!Take(']')) {
            do {
                JsonValue value;
                Blanks();
                if (!Value(&value))
                    return false;
                // A comma must be followed by another value: in "[1,]" the loop comes round again
                // and Value fails at the bracket.
                array->push_back(std::move(value));
                Blanks();
            } while (Take(','));
            if (!Take(']'))
                return false;
        }
        Blanks();
        // Anything but blanks after the closing bracket makes the whole text fail.
        return at_ == text_.size();
    }

    bool Object(JsonObject *object) {
        Blanks();
        if (!Take('{'))
            return false;
        Blanks();
        if (!Take('}')) {
            do {
                std::string key;
                JsonValue value;
                Blanks();
                // The comma operators skip blanks between the steps, and || stops at the first
                // step that fails.
                if (!String(&key) || (Blanks(), !Take(':')) || (Blanks(), !Value(&value)))
                    return false;
                // emplace does not replace an existing key, so a repeated one is refused here.
                if (!object->emplace(key, value).second)
                    return false;
                Blanks();
            } while (Take(','));
            if (!Take('}'))
                return false;
        }
        Blanks();
        return at_ == text_.size();
    }

  private:
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Moves the cursor only on a full match. What follows the word is not looked at: in "nullx"
    // the caller fails on the x, finding neither a comma nor a closing bracket.
    bool Word(const char *word) {
        const std::string w = word;
        if (text_.compare(at_, w.size(), w) != 0)
            return false;
        at_ += w.size();
        return true;
    }
    void Blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }
    bool Hex4(char32_t *unit) {
        if (at_ + 4 > text_.size())
            return false;
        *unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            *unit = *unit << 4 | static_cast<char32_t>(digit);
        }
        return true;
    }
    bool String(std::string *out) {
        if (!Take('"'))
            return false;
        while (at_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                char32_t cp = 0;
                // Raw bytes must be valid UTF-8 and are copied unchanged; a bad one fails the
                // read, where JsonName would replace it.
                const size_t length =
                    Utf8Sequence(reinterpret_cast<const unsigned char *>(text_.data()) + at_,
                                 text_.size() - at_, &cp);
                if (length == 0)
                    return false;
                out->append(text_, at_, length);
                at_ += length;
                continue;
            }
            if (++at_ >= text_.size())
                return false;
            const char e = text_[at_++];
            static const char kPlain[] = "\"\\/bfnrt", kMeant[] = "\"\\/\b\f\n\r\t";
            if (e == 'u') {
                char32_t unit = 0;
                if (!Hex4(&unit))
                    return false;
                // A high surrogate needs a low one escaped right behind it. D83D and DE00 give
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (unit >= 0xD800 && unit < 0xDC00) {
                    char32_t low = 0;
                    if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else if (unit >= 0xDC00 && unit < 0xE000) {
                    return false;
                }
                AppendUtf8(*out, unit);
            } else {
                // strchr also finds the terminator, so a zero byte after the backslash has to be
                // ruled out first. The two arrays run in parallel: the index of the letter is that
                // of its meaning.
                const char *plain = e ? std::strchr(kPlain, e) : nullptr;
                if (!plain)
                    return false;
                *out += kMeant[plain - kPlain];
            }
        }
        return false;
    }
    bool Number(double *out) {
        const size_t start = at_;
        Take('-');
        const auto digits = [this] {
            const size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        if (!digits())
            return false;
        // A point needs digits on both sides: "1." and ".5" are refused.
        if (Take('.') && !digits())
            return false;
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            if (!digits())
                return false;
        }
        *out = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        // An exponent too large for a double, as in 1e999, comes back from strtod as infinity and
        // is refused.
        return std::isfinite(*out);
    }
    // Expects the cursor on the value itself, blanks already skipped. What matches no other kind
    // goes to Number, which fails without a digit; that is also how a flat read refuses a bracket.
    bool Value(JsonValue *value) {
        if (at_ < text_.size() && text_[at_] == '"') {
            value->kind = JsonValue::kString;
            return String(&value->text);
        }
        if (Word("null")) {
            value->kind = JsonValue::kNull;
            return true;
        }
        if (Word("true") || Word("false")) {
            value->kind = JsonValue::kBool;
            // The cursor stands just behind the word: four back is the 't' of "true", but the 'a'
            // of "false".
            value->number = text_[at_ - 4] == 't' ? 1.0 : 0.0;
            return true;
        }
        if (nested_ && at_ < text_.size() && (text_[at_] == '[' || text_[at_] == '{')) {
            value->kind = text_[at_] == '[' ? JsonValue::kArray : JsonValue::kObject;
            const size_t start = at_;
            if (!Skip(0))
                return false;
            // Exactly the text from the opening to the matching closing bracket.
            value->text = text_.substr(start, at_ - start);
            return true;
        }
        value->kind = JsonValue::kNumber;
        return Number(&value->number);
    }
    // Over one value, checked as it is read: arrays and objects no more
    // than kDeepest within each other (depth counts those around it), what
    // they hold or not.
    bool Skip(int depth) {
        constexpr int kDeepest = 32;
        const char open = at_ < text_.size() ? text_[at_] : 0;
        if (open != '[' && open != '{') {
            JsonValue scalar;
            const bool nested = nested_;
            nested_ = false;
            const bool read = Value(&scalar);
            nested_ = nested;
            return read;
        }
        // The outermost nested value has depth 0, so 32 brackets within each other pass and the
        // 33rd fails, even if empty. This bounds the recursion.
        if (depth >= kDeepest)
            return false;
        const char close = open == '[' ? ']' : '}';
        ++at_;
        Blanks();
        if (Take(close))
            return true;
        do {
            Blanks();
            if (open == '{') {
                std::string key;
                // Keys are checked as strings but not compared; a duplicate in here shows only
                // when this level is read itself.
                if (!String(&key) || (Blanks(), !Take(':')))
                    return false;
                Blanks();
            }
            if (!Skip(depth + 1))
                return false;
            Blanks();
        } while (Take(','));
        return Take(close);
    }

    // A reference, so the text must outlive the Reader.
    const std::string &text_;
    bool nested_;
    size_t at_ = 0;
};

} // namespace

std::string JsonName(const std::string &utf8) {
    std::string json = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const size_t length = Utf8Sequence(p + i, utf8.size() - i, &cp);
        if (length == 0) {
            json += "\\uFFFD";
            // Skips a single byte, so that valid text right after a bad byte is kept.
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            json += '\\';
            json += static_cast<char>(cp);
        } else if (Control(cp)) {
            // Control code points end at 0x9F, so six characters and the terminator fit.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
            json += escaped;
        } else {
            json.append(utf8, i, length);
        }
        i += length;
    }
    return json + "\"";
}

std::string FixedNumber(double value, int decimals) {
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 decimals. Beyond the buffer the result is "null".
    char text[400]; // the largest double in full
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return end.ec == std::errc() ? std::string(text, end.ptr) : "null";
}

std::string JsonNumber(const std::optional<double> &value, int decimals) {
    return value ? FixedNumber(*value, decimals) : "null";
}

bool ReadFlatJsonObject(const std::string &text, JsonObject *object) {
    // A key left from an earlier read would count as a duplicate.
    object->clear();
    return Reader(text, false).Object(object);
}

bool ReadJsonObject(const std::string &text, JsonObject *object) {
    object->clear();
    return Reader(text, true).Object(object);
}

bool ReadJsonArray(const std::string &text, JsonArray *array) {
    array->clear();
    return Reader(text, true).Array(array);
}
