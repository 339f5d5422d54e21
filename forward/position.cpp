#include "forward/position.h"

#include "platform/system/files.h"

#include <cstdlib>
#include <sstream>

namespace {

constexpr size_t kStateLimit = 4096;
constexpr const char kHeader[] = "ovik3-forward state 1";

} // namespace

bool LoadPosition(const std::string &file, Position *position, std::string *why) {
    std::string bytes, whyNot;
    const FileRead read = ReadRegularFile(file, kStateLimit, &bytes, &whyNot, nullptr);
    if (read == FileRead::kAbsent) {
        *position = Position();
        return true;
    }
    if (read == FileRead::kFailed) {
        *why = file + ": " + whyNot;
        return false;
    }
    std::istringstream in(bytes);
    std::string header;
    Position p;
    std::getline(in, header);
    if (header != kHeader || !(in >> p.day >> p.offset >> p.seq) || p.offset < 0 || p.seq < 0) {
        *why = file + ": not a state file of ovik3-forward";
        return false;
    }
    if (p.day == "-")
        p.day.clear();
    in >> p.hash; // none before the first chained record
    *position = p;
    return true;
}

bool SavePosition(const std::string &file, const Position &position, std::string *why) {
    std::ostringstream out;
    out << kHeader << "\n"
        << (position.day.empty() ? "-" : position.day) << " " << position.offset << " "
        << position.seq << " " << position.hash << "\n";
    return Replace(file, out.str(), why);
}
