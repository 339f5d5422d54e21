/*
 * Keeps the forwarder's positions in a small text file: a header, then a line for each day with
 * offset, sequence and hash. Loading gathers the entries in a map of its own and hands them over
 * only once the file is accepted, so a refused file leaves the caller's map empty. Saving writes
 * the newer header even if the older form was loaded.
 */
#include "forward/position.h"

#include "platform/system/files.h"

#include <cstdlib>
#include <sstream>

namespace {

// A line a day file followed: far more than the days a folder is followed.
constexpr size_t kStateLimit = 64 * 1024;
constexpr const char kHeaderOneDay[] = "ovik3-forward state 1";
constexpr const char kHeader[] = "ovik3-forward state 2";

} // namespace

bool LoadPositions(const std::string &file, Positions *positions, std::string *why) {
    std::string bytes, whyNot;
    const FileRead read = ReadRegularFile(file, kStateLimit, &bytes, &whyNot, nullptr);
    positions->clear();
    if (read == FileRead::kAbsent)
        return true;
    if (read == FileRead::kFailed) {
        *why = file + ": " + whyNot;
        return false;
    }
    std::istringstream in(bytes);
    std::string header, line;
    std::getline(in, header);
    const bool oneDay = header == kHeaderOneDay;
    Positions read_;
    bool bad = !oneDay && header != kHeader;
    while (!bad && std::getline(in, line)) {
        std::istringstream fields(line);
        Position p;
        if (!(fields >> p.day >> p.offset >> p.seq) || p.offset < 0 || p.seq < 0) {
            bad = true;
            break;
        }
        fields >> p.hash; // none before the first chained record
        if (p.day == "-")
            continue; // the first form, before the first record
        // A second line for a day is refused, as nothing tells which offset holds.
        if (p.day.size() != 10 || read_.count(p.day)) {
            bad = true;
            break;
        }
        read_[p.day] = p;
        if (oneDay)
            break;
    }
    // A one-day file without an entry passes only if some line starts with "-"; the newer form may
    // be a header alone, which is what saving an empty map writes.
    if (bad || (oneDay && read_.empty() && bytes.find("\n-") == std::string::npos)) {
        *why = file + ": not a state file of ovik3-forward";
        return false;
    }
    *positions = read_;
    return true;
}

bool SavePositions(const std::string &file, const Positions &positions, std::string *why) {
    std::ostringstream out;
    out << kHeader << "\n";
    for (const auto &[day, p] : positions)
        out << day << " " << p.offset << " " << p.seq << " " << p.hash << "\n";
    return Replace(file, out.str(), why);
}
