/*
 * Loads the program's settings from two files, the environment and options set in the process, and
 * writes a port's line back into a file. Text runs through one pipeline: read the bytes, decode
 * them to UTF-8, split them into keys and values, check the value, store it with its origin.
 * Sources are applied from weakest to strongest, so a later assignment simply overwrites an
 * earlier one. Faults are collected in the Settings, and a mask of the keys this process reads
 * sorts them into errors and warnings. That mask therefore has to be set before loading. The
 * writer reuses the reader's parsing helpers, so both agree on what a line means.
 */
#include "platform/settings/settings.h"
#include "platform/settings/port_url.h"
#include "platform/settings/settings_system.h"
#include "platform/system/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/line_notation.h"
#include "platform/text/native_strings.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The carriage return counts as blank because lines are split at the newline alone: "COM2 = x\r"
// from a Windows file must give the value "x". Blanks inside the text stay.
std::string Trim(const std::string &s) {
    const char *blank = " \t\r";
    const size_t first = s.find_first_not_of(blank);
    // Without this return, npos would go to substr as a start position, which throws.
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// The port number of a key "COMn" (any case), or 0.
int PortKey(const std::string &key) {
    // Setting bit 0x20 folds an ASCII capital to lower case, so "COM2", "com2" and "Com2" are one
    // key. The exact length keeps "COM12" from being read as port 1.
    if (key.size() != 4 || (key[0] | 0x20) != 'c' || (key[1] | 0x20) != 'o' ||
        (key[2] | 0x20) != 'm')
        return 0;
    // A character that is no digit gives a number off the range, such as 'x' - '0' = 72, and the
    // range check turns it into 0. Callers use the result as an index into the ports, so that
    // check has to stay.
    const int n = key[3] - '0';
    return IsSystemPort(n) ? n : 0;
}

// Folds the case of key alone, so name must be given in lower case already; a capital in name
// would match nothing.
bool SameKey(const std::string &key, const std::string &name) {
    if (key.size() != name.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != name[i])
            return false;
    return true;
}

// Where a comment starts: a '#' at the start of a line or after a blank, so
// that a device name may hold one (udev's by-id names do).
size_t CommentStart(const std::string &line) {
    // In "COM2 = /dev/a#1 # left" the first '#' follows a '1' and belongs to the value; the second
    // follows a blank and starts the comment. At i = 0 the text before is empty, which settles the
    // test before line[i - 1] is reached.
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' &&
            (Trim(line.substr(0, i)).empty() || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return i;
    return std::string::npos;
}

// The text of a file's bytes as UTF-8: a UTF-8 byte-order mark (Notepad) is
// skipped, UTF-16 with its mark (PowerShell's ">") is converted. False, with
// why, for what cannot be read as text.
bool TextOf(const std::string &bytes, std::string *text, std::string *why,
            std::string *whyGerman = nullptr) {
    // Returns false so that a check can fill in both languages and leave in one statement.
    const auto refuse = [why, whyGerman](const char *english, const char *german) {
        *why = english;
        if (whyGerman)
            *whyGerman = german;
        return false;
    };
    // Plain char may be signed; without the cast 0xEF could compare as a negative number and the
    // marks would not be recognised.
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    text->clear();
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        *text = bytes.substr(3);
    } else if (bytes.size() >= 2 &&
               ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        // The order of the mark's two bytes gives the order in every unit: after FF FE the bytes
        // 41 00 are U+0041, after FE FF the same letter is 00 41.
        const bool little = byte(0) == 0xFF;
        // An even size is what lets the loop below read byte(i + 1) without a check of its own.
        if (bytes.size() % 2 != 0)
            return refuse("UTF-16 text cut short", "UTF-16-Text abgeschnitten");
        for (size_t i = 2; i < bytes.size(); i += 2) {
            char32_t unit = little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
            // A high surrogate needs the next unit to make a character; i + 3 is that unit's last
            // byte and must lie inside the text. A surrogate without its partner is passed on as
            // it stands.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
                const char32_t low =
                    little ? byte(i + 2) | byte(i + 3) << 8 : byte(i + 2) << 8 | byte(i + 3);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    // Steps over the low half; the loop's own step then passes the high one.
                    i += 2;
                }
            }
            AppendUtf8(*text, unit);
        }
    } else {
        *text = bytes;
    }
    // Checked after the conversion, because the raw bytes of marked UTF-16 hold a zero for every
    // ASCII letter and would be refused.
    if (text->find('\0') != std::string::npos)
        return refuse("holds NUL bytes (UTF-16 without a byte-order mark?); save it as UTF-8",
                      "enth\u00e4lt NUL-Bytes (UTF-16 ohne Byte-Order-Mark?); als UTF-8 "
                      "speichern");
    return true;
}

// A file's bytes. Only a file that is not there counts as absent: one that
// cannot be read, or is no regular file (a FIFO would hang the reader, a
// device never end), or is larger than a settings file can be, is a failure,
// with why.
FileRead ReadBytes(const fs::path &file, std::string *bytes, std::string *why,
                   std::string *whyGerman = nullptr) {
    // The size limit lives here, so loading the settings and rewriting a port's line accept the
    // same files.
    return ReadRegularFile(file, kSettingsFileLimit, bytes, why, whyGerman);
}

// The keys besides COM1 to COM8, in the order of Settings' named fields.
const char *const kNamedKeys[] = {
    "trace",         "results",     "station", "broker", "broker_user", "broker_password_file",
    "broker_cafile", "witness_key", "dut",     "plans",  "plan_edit"};

// Why a value cannot stand for the key, or "". A port's value may be
// rewritten into the form the system opens (Windows: COM12 is \\.\COM12).
SettingsFault ValueProblem(bool port, const std::string &key, std::string *value) {
    // Comes before the checks by key, since some of them, such as broker_user's, accept whatever
    // gets that far. The messages use the key as it was typed.
    if (HasControlByte(*value))
        return {key + " holds a control character", key + " enth\u00e4lt ein Steuerzeichen"};
    // The stand's name in the records: a name, not a path.
    if (SameKey(key, "station"))
        return value->size() <= kStationNameLimit
                   ? SettingsFault()
                   : SettingsFault{key + " is longer than " + std::to_string(kStationNameLimit) +
                                       " characters",
                                   key + " ist l\u00e4nger als " +
                                       std::to_string(kStationNameLimit) + " Zeichen"};
    // The parsed parts are dropped; the setting keeps the text, and parsing serves here to find a
    // fault while its line is still known.
    if (SameKey(key, "broker")) {
        BrokerUrl url;
        std::string why, whyGerman;
        return ParseBrokerUrl(*value, &url, &why, &whyGerman)
                   ? SettingsFault()
                   : SettingsFault{key + ": " + why, key + ": " + whyGerman};
    }
    if (SameKey(key, "broker_user"))
        return {};
    // The words are compared exactly, so "Required" is refused. DutRuleOf relies on this and
    // compares exactly too.
    if (SameKey(key, "dut"))
        return *value == "off" || *value == "optional" || *value == "required"
                   ? SettingsFault()
                   : SettingsFault{key + " is none of off, optional, required",
                                   key + " ist keiner der Werte off, optional, required"};
    // Whether a setter may edit the limits while a test plan is picked.
    if (SameKey(key, "plan_edit"))
        return *value == "allowed" || *value == "locked"
                   ? SettingsFault()
                   : SettingsFault{key + " is allowed or locked, not '" + *value + "'",
                                   key + " ist allowed oder locked, nicht \u00bb" + *value +
                                       "\u00ab"};
    // A log may go to standard error; the results need a folder.
    if (!port && *value == "-")
        return SameKey(key, "trace")
                   ? SettingsFault()
                   : SettingsFault{key + " needs a folder, not '-'",
                                   key + " braucht einen Ordner, nicht \u00bb-\u00ab"};
    // A port over the network: the same on every system.
    if (port && LooksLikePortUrl(*value)) {
        // A URL is settled here and does not reach the system's check below, which judges device
        // names and paths.
        PortUrl url;
        std::string why, whyGerman;
        if (ParsePortUrl(*value, &url, &why, &whyGerman))
            return {};
        return {key + ": " + why, key + ": " + whyGerman};
    }
    // Takes what no branch above has settled: local port devices and the keys that name a file or
    // folder. The value may be rewritten here, so a caller has to store it after the call, not a
    // copy made before.
    return SystemValueProblem(port, key, value);
}

// A bit mask of SettingsKeys that Fault tests. It is atomic because it may be set in one thread
// while another loads the settings.
std::atomic<unsigned> g_keysRead{kReadsEveryKey};

// The keys a key (lower case) belongs to; 0 for none.
unsigned KeysOf(const std::string &key) {
    // Ports are recognised by their pattern and so need no rows in the table below.
    if (PortKey(key))
        return kReadsPorts;
    const struct {
        const char *key;
        unsigned keys;
    } named[] = {{"trace", kReadsTrace},
                 {"results", kReadsResults},
                 {"station", kReadsStation},
                 {"broker", kReadsBroker},
                 {"broker_user", kReadsBroker},
                 {"broker_password_file", kReadsBroker},
                 {"broker_cafile", kReadsBroker},
                 {"witness_key", kReadsBroker},
                 {"dut", kReadsDut},
                 {"plans", kReadsPlans},
                 {"plan_edit", kReadsPlans}};
    // A new named key needs a row here as well as in kNamedKeys and ReadFile's list of fields;
    // without the row its faults would count as errors in every program.
    for (const auto &n : named)
        if (SameKey(key, n.key))
            return n.keys;
    return 0;
}

// A fault; in a key this program does not read only a warning.
void Fault(Settings *settings, const std::string &where, const SettingsFault &what,
           unsigned keys = 0) {
    // With a mask of kReadsPorts | kReadsTrace = 3, a fault in broker (16) has no bit in common
    // and becomes a warning, while one in COM2 (1) stays an error. Zero means the fault belongs to
    // no key, and it is then an error whatever the mask.
    if (keys && !(keys & g_keysRead)) {
        settings->warnings.push_back(where + ": " + what.english);
        settings->warningsGerman.push_back(where + ": " + what.german);
        return;
    }
    // The three lists grow together, so the same index finds a fault's English text, its German
    // text and its place.
    settings->errors.push_back(where + ": " + what.english);
    settings->errorsGerman.push_back(where + ": " + what.german);
    settings->errorPlaces.push_back(where);
}

// Each line of a text of KEY = VALUE lines: its number, key, value and key in
// lower case, or why it does not read (too long, no '='). Comments and blank
// lines are skipped.
template <class Entry, class Refused>
void EachKeyValue(const std::string &text, Entry entry, Refused refused) {
    // Splits the lines for both ReadFile and ReadKeyValueFile. It knows nothing of valid keys or
    // of duplicates; that is left to the entry callback.
    std::istringstream lines(text);
    std::string line;
    // Counts skipped and refused lines too, so that the number matches what an editor shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        // Measured before the comment is cut off, so an overlong comment is refused as well.
        // Reading goes on with the next line, and one pass reports every such fault.
        if (line.size() > kSettingsLineLimit) {
            refused(
                number,
                SettingsFault{"longer than " + std::to_string(kSettingsLineLimit) + " bytes",
                              "l\u00e4nger als " + std::to_string(kSettingsLineLimit) + " Bytes"});
            continue;
        }
        // Without a comment the position is npos, and substr then takes the whole line.
        const std::string content = Trim(line.substr(0, CommentStart(line)));
        if (content.empty())
            continue;
        // The first '=' divides the line, so a value may hold more of them: "plans = /srv/a=b"
        // gives the value "/srv/a=b".
        const size_t equals = content.find('=');
        if (equals == std::string::npos) {
            refused(number,
                    SettingsFault{"expected KEY = VALUE", "erwartet SCHL\u00dcSSEL = WERT"});
            continue;
        }
        const std::string key = Trim(content.substr(0, equals));
        // The lower-case form is for comparing; the key as typed is kept for the messages.
        std::string lower = key;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // An empty value, as in "COM2 =", is handed on like any other; whether it will do is for
        // the callback to say.
        entry(number, key, Trim(content.substr(equals + 1)), lower);
    }
}

void ReadFile(const std::string &file, SettingOrigin origin, Settings *settings) {
    std::string bytes, text, why, whyGerman;
    const FileRead read = ReadBytes(PathFromUtf8(file), &bytes, &why, &whyGerman);
    if (read == FileRead::kAbsent)
        return; // a file that is not there sets nothing
    // The text is decoded only if the bytes were read, so why holds the reason of whichever step
    // failed. No key is named below, which makes this an error for every program.
    if (read == FileRead::kFailed || !TextOf(bytes, &text, &why, &whyGerman)) {
        Fault(settings, file, {"cannot be read: " + why, "nicht lesbar: " + whyGerman});
        return;
    }
    // Starts empty for each file: a key in both the system's and the user's file is an override,
    // not a duplicate. Lower case makes "com2" and "COM2" the same entry.
    std::map<std::string, int> seen; // key (lower case) -> line
    EachKeyValue(
        text,
        [&](int number, const std::string &key, std::string value, const std::string &lower) {
            const std::string where = file + ":" + std::to_string(number);
            const int port = PortKey(key);
            // Must keep the order of kNamedKeys, as the index found there picks the field here. A
            // key inserted in one list alone would send values to the wrong fields.
            Setting *const named[] = {
                &settings->trace,        &settings->results,    &settings->station,
                &settings->broker,       &settings->brokerUser, &settings->brokerPasswordFile,
                &settings->brokerCafile, &settings->witnessKey, &settings->dut,
                &settings->plans,        &settings->planEdit};
            Setting *other = nullptr;
            for (size_t i = 0; i < std::size(kNamedKeys); ++i)
                if (lower == kNamedKeys[i])
                    other = named[i];
            if (!port && !other) {
                Fault(settings, where,
                      {"unknown key '" + key +
                           "' (COM1 to COM8, trace, results, station, broker, broker_user, "
                           "broker_password_file, broker_cafile, witness_key, dut, plans or "
                           "plan_edit)",
                       "unbekannter Schl\u00fcssel \u00bb" + key +
                           "\u00ab (COM1 bis COM8, trace, results, station, broker, broker_user, "
                           "broker_password_file, broker_cafile, witness_key, dut, plans oder "
                           "plan_edit)"});
                return;
            }
            // The first line's value stands; the repeated one is reported and not stored.
            if (seen.count(lower)) {
                Fault(settings, where,
                      {key + " given again (first on line " + std::to_string(seen[lower]) + ")",
                       key + " doppelt (zuerst in Zeile " + std::to_string(seen[lower]) + ")"},
                      KeysOf(lower));
                return;
            }
            // Noted before the value is checked, so a second line counts as a repeat even when the
            // first was refused.
            seen[lower] = number;
            const SettingsFault problem = ValueProblem(port != 0, key, &value);
            // A refused value leaves the field as it was, perhaps with the value from the file
            // read before.
            if (!problem.empty()) {
                Fault(settings, where, problem, KeysOf(lower));
                return;
            }
            Setting &target = port ? settings->ports[port] : *other;
            // Replaces value, origin and place together, so that the place always belongs to the
            // value shown with it.
            target = Setting{value, origin, where};
        },
        [&](int number, const SettingsFault &fault) {
            Fault(settings, file + ":" + std::to_string(number), fault);
        });
}

} // namespace

// Adds to lines and faults without clearing them, and leaves keys, duplicates and values for the
// caller to judge. The bytes come back undecoded, mark included.
FileRead ReadKeyValueFile(const std::string &file, size_t sizeLimit, std::string *bytes,
                          std::vector<KeyValueLine> *lines, std::vector<KeyValueFault> *faults) {
    std::string text, why, whyGerman;
    const FileRead read = ReadRegularFile(PathFromUtf8(file), sizeLimit, bytes, &why, &whyGerman);
    if (read == FileRead::kAbsent)
        return read;
    if (read == FileRead::kFailed || !TextOf(*bytes, &text, &why, &whyGerman)) {
        faults->push_back({0, {"cannot be read: " + why, "nicht lesbar: " + whyGerman}});
        return FileRead::kFailed;
    }
    EachKeyValue(
        text,
        [lines](int number, const std::string &, std::string value, const std::string &lower) {
            lines->push_back({number, lower, std::move(value)});
        },
        [faults](int number, const SettingsFault &fault) {
            faults->push_back({number, fault});
        });
    // Also returned when single lines were refused, so a caller has to look at faults as well as
    // at the result.
    return FileRead::kRead;
}

namespace {

// Guards g_options, which SetPortDevice fills and which LoadSettings and PortDevice read.
std::mutex g_optionsMutex;
std::map<int, Setting> g_options; // by port, from SetPortDevice: over the variables

} // namespace

// Affects loads from here on; Settings loaded earlier keep their faults sorted as they were.
void SetSettingsKeysRead(unsigned keys) {
    g_keysRead = keys;
}

void SetPortDevice(int port, const std::string &device) {
    // A second call for the same port replaces the first. Settings already loaded do not change
    // for COM1 to COM8; LoadSettings has to run again.
    const std::lock_guard<std::mutex> lock(g_optionsMutex);
    g_options[port] = Setting{device, kFromOption, "--device"};
}

Settings LoadSettings() {
    Settings settings;
    settings.systemFile = SystemSettingsFile();
    settings.userFile = UserSettingsFile();
    // The order of the steps from here on is the order of precedence. If the user's file names
    // COM2, OVIK3_COM2 overwrites that, and an option then overwrites the variable.
    ReadFile(settings.systemFile, kFromSystemFile, &settings);
    ReadFile(settings.userFile, kFromUserFile, &settings);
    for (int port = 1; port <= kSystemPorts; ++port) {
        const std::string variable = PortVariable(port);
        // A variable set to nothing counts as not set and leaves the file's value in place.
        const std::string named = EnvironmentValue(variable.c_str());
        if (HasControlByte(named))
            // A newline there would write a line of its own into the log.
            Fault(&settings, variable,
                  {"holds a control character", "enth\u00e4lt ein Steuerzeichen"}, kReadsPorts);
        else if (!named.empty())
            settings.ports[port] = Setting{named, kFromVariable, variable};
    }
    {
        // The block ends the lock as soon as the options are copied.
        const std::lock_guard<std::mutex> lock(g_optionsMutex);
        // The array ends at the last system port; PortDevice looks up options for higher ports
        // itself.
        for (const auto &[port, named] : g_options)
            if (IsSystemPort(port))
                settings.ports[port] = named;
    }
    std::string results = EnvironmentValue("OVIK3_RESULTS");
    if (!results.empty()) {
        // The variable's name stands in for the key so that messages show it. It matches none of
        // the named keys, so the value meets the general rules: "-" is refused, and the rest goes
        // to the system's check.
        const SettingsFault problem = ValueProblem(false, "OVIK3_RESULTS", &results);
        if (!problem.empty())
            Fault(&settings, "OVIK3_RESULTS", problem, kReadsResults);
        else
            settings.results = Setting{results, kFromVariable, "OVIK3_RESULTS"};
    }
    return settings;
}

// An empty value, as when no file sets the key, falls through to off.
DutRule DutRuleOf(const Settings &settings) {
    return settings.dut.value == "required"   ? DutRule::kRequired
           : settings.dut.value == "optional" ? DutRule::kOptional
                                              : DutRule::kOff;
}

Setting PortDevice(const Settings &settings, int port) {
    // For these ports the sources were already weighed by LoadSettings, so the stored value is the
    // answer.
    if (IsSystemPort(port) && !settings.ports[port].value.empty())
        return settings.ports[port];
    // Higher ports have no place in Settings and are looked up at the time of the call, the option
    // before the variable, in the same order as for the others.
    if (port > kSystemPorts) {
        {
            const std::lock_guard<std::mutex> lock(g_optionsMutex);
            const auto named = g_options.find(port);
            if (named != g_options.end())
                return named->second;
        }
        const std::string variable = PortVariable(port);
        const std::string named = EnvironmentValue(variable.c_str());
        if (!named.empty())
            return Setting{named, kFromVariable, variable};
    }
    // Reached when nothing names the port, and also for numbers below 1.
    return Setting{DefaultPortDevice(port), kFromDefault, ""};
}

namespace {

// The file a path names, through any symbolic links (kept in version
// control, say): the link stays and its target gets the new text.
fs::path LinkTarget(const fs::path &file) {
    fs::path target = file;
    std::error_code ec;
    // The limit ends a chain of links that leads back to itself. A link to a file that does not
    // exist yet gives that file's path, so it can be created there.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        const fs::path to = fs::read_symlink(target, ec);
        if (ec)
            break;
        // A relative link counts from the folder it lies in: /a/x.conf pointing to y.conf means
        // /a/y.conf.
        target = to.is_absolute() ? to : target.parent_path() / to;
    }
    return target;
}

} // namespace

std::string PortValueProblem(int port, const std::string &path, bool german) {
    const std::string key = PortName(port);
    // This check and the next apply the reader's own Trim and CommentStart, so a path passes only
    // if reading the line back would give the same text.
    if (path != Trim(path))
        return german ? key + ": Leerzeichen am Anfang oder Ende von \u00bb" + path +
                            "\u00ab gingen verloren"
                      : key + ": blanks at the start or end of '" + path + "' would be lost";
    // A '#' at the very start of the path counts too: in the file it would follow the blank after
    // '='.
    const size_t comment = CommentStart(path);
    if (comment != std::string::npos)
        return german
                   ? key + ": das \u00bb#\u00ab in \u00bb" + path +
                         "\u00ab w\u00fcrde einen Kommentar beginnen (ein Leerzeichen davor)"
                   : key + ": the '#' in '" + path + "' would start a comment (a blank before it)";
    // A copy, because the check may rewrite the value; the file gets the path as it was given.
    std::string value = path;
    const SettingsFault fault = ValueProblem(true, key, &value);
    return german && !fault.german.empty() ? fault.german : fault.english;
}

bool WritePortSetting(int port, const std::string &path, std::string *error) {
    return WritePortSettingTo(UserSettingsFile(), port, path, error);
}

bool WritePortSettingTo(const std::string &file, int port, const std::string &path,
                        std::string *error) {
    if (!IsSystemPort(port)) {
        *error = PortName(port) + ": only COM1 to COM8 have a line in the file";
        return false;
    }
    *error = PortValueProblem(port, path);
    // The text doubles as the result: empty means the value is fit to write, and error is then
    // already cleared.
    if (!error->empty())
        return false;
    // Resolved first, so that the lock, the reading and the replacement all work on the same file
    // and the link itself stays.
    const fs::path target = LinkTarget(PathFromUtf8(file));
    // The directories up to the file, as the user's own.
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    // Taken before the file is read and held until the function returns. Locked later, two writers
    // could read the same old text and the second would undo the first one's change.
    const FileLock lock(target);
    if (!lock.Failure().empty()) {
        *error = file + ": " + lock.Failure();
        return false;
    }
    // Every line is kept: a file that is there but cannot be read is not replaced.
    std::string bytes, text, why;
    // An absent file is no failure: text stays empty, and the port's line becomes the first one.
    const FileRead read = ReadBytes(target, &bytes, &why);
    if (read == FileRead::kFailed || (read == FileRead::kRead && !TextOf(bytes, &text, &why))) {
        *error = file + ": cannot be read: " + why + "; left as it is";
        return false;
    }
    // The file's own line ends, or the system's for a new or empty file
    // (Notepad shows a Windows file's lines only with CR LF).
    const char *lineEnd = text.empty()                             ? NewFileLineEnd()
                          : text.find("\r\n") != std::string::npos ? "\r\n"
                                                                   : "\n";
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Carriage returns come off here and line ends are put back on writing. A file with mixed ends
    // therefore comes out uniform, with CR LF if it held even one.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    const std::string entry = PortName(port) + " = " + path;
    bool replaced = false;
    for (std::string &line : lines) {
        const size_t comment = CommentStart(line);
        // A line commented out, like "# COM2 = x", leaves nothing before its '#' and so is not
        // taken for the port's setting.
        const std::string content = Trim(line.substr(0, comment));
        const size_t equals = content.find('=');
        // Compares port numbers rather than text, so "com2=..." is found as well.
        if (equals != std::string::npos && PortKey(Trim(content.substr(0, equals))) == port) {
            // With the path /dev/b, "com2=/dev/a # left" becomes "COM2 = /dev/b  # left". The
            // blanks are needed: a '#' directly after the path would be read as part of it.
            line = entry + (comment == std::string::npos ? "" : "  " + line.substr(comment));
            replaced = true;
        }
    }
    if (!replaced)
        lines.push_back(entry);
    std::string out;
    // Gives every line an end, the last one too if it had none. The text is the decoded one, so a
    // file that was UTF-16 is written back as UTF-8 without a mark.
    for (const std::string &line : lines)
        out += line + lineEnd;
    return Replace(target, out, error);
}

// Returns string literals, which the caller need not free. A value outside the enumeration reads
// as "default".
const char *OriginName(SettingOrigin origin) {
    switch (origin) {
    case kFromVariable:
        return "variable";
    case kFromOption:
        return "option";
    case kFromUserFile:
        return "user file";
    case kFromSystemFile:
        return "system file";
    default:
        return "default";
    }
}
