/*
 * Sorts received records into new ones, copies and conflicts. RecordPlace reads a record's place
 * and hash from its line; Take looks that place up in files_ and fills it if free. order_ and
 * kept_ must change along with files_.
 */
#include "broker/record_copies.h"

#include "platform/text/json_text.h"

RecordCopies::Seen RecordCopies::Take(const Record &record, Record *first) {
    const File file{record.source, record.file};
    auto found = files_.find(file);
    if (found == files_.end()) {
        found = files_.emplace(file, std::map<long, Place>{}).first;
        order_.push_back(file);
    }
    // emplace leaves an occupied place as it was, so even after a conflict later records are
    // compared with the first.
    const auto [place, added] =
        found->second.emplace(record.seq, Place{record.station, record.hash});
    if (!added) {
        if (place->second.station == record.station && place->second.hash == record.hash)
            return kCopy;
        if (first)
            *first = {place->second.station, record.source, record.file, record.seq,
                      place->second.hash};
        return kConflict;
    }
    // Bounded: a reader that runs for weeks forgets the oldest files first.
    for (++kept_; kept_ > kMostKept && order_.size() > 1; order_.pop_front()) {
        // With 200001 records kept and 500 in the oldest file, 199501 remain; a record of a
        // forgotten file counts as new again.
        const auto oldest = files_.find(order_.front());
        kept_ -= oldest->second.size();
        files_.erase(oldest);
    }
    return kNew;
}

bool RecordPlace(const std::string &station, const std::string &line, const std::string &source,
                 const std::string &file, RecordCopies::Record *record) {
    JsonObject r;
    if (!ReadFlatJsonObject(line, &r) || r["seq"].kind != JsonValue::kNumber ||
        r["hash"].kind != JsonValue::kString)
        return false;
    // The first ten characters are the day, YYYY-MM-DD, used only when file is empty.
    const std::string time = r["time"].text;
    *record = {station, source, !file.empty() ? file : "ovik3-" + time.substr(0, 10) + ".jsonl",
               static_cast<long>(r["seq"].number), r["hash"].text};
    return true;
}
