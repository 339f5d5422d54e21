/*
 * Compares a folder's day files with the signed checkpoints the broker retains for the same
 * source, and prints the findings day by day. CheckWitness first settles the settings, the key and
 * the folder's source, then collects the checkpoints and disconnects before it lists the files.
 * Accepted checkpoints, refusals and files are each kept by day; the days of all three are merged
 * into one sorted map, which is then walked once. For each day with both a checkpoint and a file,
 * ReadChain supplies the file's side of the comparison.
 */
#include "ctl/witness_check.h"

#include "broker/broker_choice.h"
#include "broker/checkpoint.h"
#include "broker/folder_id.h"
#include "broker/retained.h"
#include "broker/topics.h"
#include "ctl/output.h"
#include "journal/chain.h"
#include "journal/day_files.h"
#include "platform/settings/settings.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <cstdio>
#include <map>
#include <unistd.h>

namespace ctl {

namespace {

// Days of checkpoints taken: years of a folder's days.
constexpr size_t kDays = 20000;

std::string N(long n) {
    return std::to_string(n);
}

// What the journal's file holds of the chain: its last seq, and the hash of
// the record with the seq asked for (the last such, where chains repeat it).
struct FileChain {
    // Stays 0 when the file has no chained record.
    long lastSeq = 0;
    // Empty when no chained record has that seq, by which CheckWitness tells a missing record from
    // a changed one.
    std::string hashAt;
};

// Lines that are not flat JSON or carry no chain link are passed over, so a damaged record shows
// up as a missing one.
FileChain ReadChain(const std::filesystem::path &path, long seq) {
    FileChain chain;
    std::vector<std::string> warnings;
    ReadLines(
        path,
        [&](const std::string &line, int) {
            JsonObject object;
            if (!ReadFlatJsonObject(line, &object))
                return;
            const ChainLink link = ParseLink(line, object);
            if (!link.chained)
                return;
            // The last link in file order counts, not the highest seq: with 1, 2, 3, 1, 2 lastSeq
            // is 2, and the hash for seq 2 is that of the fifth record.
            chain.lastSeq = link.seq;
            if (link.seq == seq)
                chain.hashAt = link.hash;
        },
        &warnings);
    return chain;
}

void Line(const std::string &file, const std::string &what) {
    std::printf("%s: witness: %s\n", PrintableName(file).c_str(), PrintableName(what).c_str());
}

} // namespace

int CheckWitness(const Settings &settings, const std::string &folder, const ReportFilter &filter) {
    const BrokerChoice choice = BrokerChoiceFromSettings(settings);
    std::string why, publicHex;
    // The tests run in this order and stop at the first failure, which leaves its reason in why.
    // The comma expression sets the reason for an empty key and yields true, so ReadPublicKey is
    // not called without a file name.
    if (!BrokerChoiceValid(choice, &why) ||
        (settings.witnessKey.value.empty() &&
         (why = "no witness key: witness_key = FILE.pub in ovik3.conf", true)) ||
        !ReadPublicKey(settings.witnessKey.value, &publicHex, &why)) {
        std::fprintf(stderr, "ovik3ctl: results --witness: %s\n", PrintableName(why).c_str());
        return 1;
    }
    FolderIds ids;
    if (!FolderIdsOf(folder, "", &ids, &why)) {
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(why).c_str());
        return 1;
    }
    Broker::Options o;
    // An MQTT broker drops the older of two connections with the same client id; the process id
    // keeps two checks on one machine apart.
    o.clientId = "ovik3ctl-witness-" + std::to_string(getpid());
    // Leaves room beside the largest payload for the rest of the packet, such as its topic.
    o.maxPacketBytes = kCheckpointPayloadLimit + 4096;
    if (!BrokerOptionsOf(choice, &o, &why)) {
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(why).c_str());
        return 1;
    }
    // Each day's checkpoint, as the broker keeps it; the refused ones said.
    std::map<std::string, Checkpoint> witnessed;
    std::map<std::string, std::string> refused;
    Broker broker(o);
    bool fatal = false;
    const auto take = [&](const Broker::Message &m) {
        const std::vector<std::string> levels = TopicLevels(m.topic);
        const std::string day = levels.back();
        // Messages that are not for a day asked for are dropped without a word. The limit counts
        // accepted and refused days together, so that the broker cannot fill the memory.
        if (levels.size() != 4 || !IsDay(day) || witnessed.size() + refused.size() >= kDays ||
            (!filter.from.empty() && day < filter.from) || (!filter.to.empty() && day > filter.to))
            return;
        std::string text, fault;
        Checkpoint c;
        // The signature is checked before the text is parsed. Source and day must then match as
        // well: a correctly signed checkpoint of one day, published under another day's topic, is
        // refused, and as fault is empty then, the general reason is used.
        if (!OpenSignedCheckpoint(m.payload, publicHex, &text, &fault) ||
            !ReadCheckpoint(text, &c, &fault) || c.source != ids.source || c.day != day) {
            refused[day] = fault.empty() ? "not the checkpoint of its topic: refused" : fault;
            return;
        }
        witnessed[day] = c;
    };
    // "+" matches one topic level, so a single request brings the checkpoints of all the source's
    // days.
    if (!broker.Connect(5.0, &why, &fatal) ||
        !FetchRetained(&broker, CheckpointTopic(ids.source, "+"), 10.0, take, &why)) {
        std::fprintf(stderr, "ovik3ctl: %s: %s\n", choice.url.c_str(), why.c_str());
        return 1;
    }
    broker.Disconnect();

    std::vector<DayFile> days;
    if (!ListDayFiles(folder, filter.from, filter.to, &days, &why)) {
        std::fprintf(stderr, "ovik3ctl: %s\n", PrintableName(why).c_str());
        return 1;
    }
    std::map<std::string, std::filesystem::path> files;
    for (const DayFile &d : days)
        files[d.day] = d.path;
    // A day the witness has not seen, or whose checkpoint is refused: said
    // in its order.
    for (const auto &[day, path] : files)
        witnessed[day];
    // Indexing adds an empty Checkpoint where the day has none and leaves an existing one as it
    // is. Refused days are added too, so that they are reported even without a file.
    for (const auto &[day, fault] : refused)
        witnessed[day];

    // Both count days, not findings. A refused day counts in differ but not in checked: three
    // accepted and matching days and one refused give 3 witnessed, 1 differing.
    long differ = 0, checked = 0;
    for (const auto &[day, c] : witnessed) {
        const std::string name = "ovik3-" + day + ".jsonl";
        const auto file = files.find(day);
        // For a missing file, the path it would have in the folder.
        const std::string shown = file == files.end()
                                      ? Utf8FromPath(DayFilePath(PathFromUtf8(folder), day))
                                      : Utf8FromPath(file->second);
        // Tested first, so a refusal outweighs any checkpoint accepted for the same day.
        if (const auto r = refused.find(day); r != refused.end()) {
            Line(shown, "the checkpoint " + CheckpointTopic(ids.source, day) + ": " + r->second);
            ++differ;
            continue;
        }
        // The mark of an entry added above for a file alone; an accepted checkpoint carries the
        // folder's source. Not counted as a difference.
        if (c.source.empty()) {
            Line(shown, "not yet witnessed");
            continue;
        }
        ++checked;
        // Gathers the day's differences, so that a day with several breaks and a cut end still
        // counts once. Gaps and unlisted entries are printed but do not clear it.
        bool same = true;
        for (const Checkpoint::Gap &g : c.unwitnessed)
            Line(shown, "not witnessed from seq " + N(g.from) + " to " + N(g.to) +
                            " (the witness was away longer than the broker kept its queue)");
        for (const Checkpoint::Break &b : c.breaks) {
            Line(shown, "the witness saw the chain break at seq " + N(b.seq) + ": " + b.why);
            same = false;
        }
        if (c.unlisted > 0)
            Line(shown, N(c.unlisted) + " more break(s) or gap(s) the checkpoint does not list");
        if (file == files.end()) {
            Line(shown, "the plant saw " + N(c.count) + " record(s) of this day, up to seq " +
                            N(c.lastSeq) + ", and the file is gone");
            ++differ;
            continue;
        }
        // Asks for the record at the checkpoint's last seq, as the file may have grown since: with
        // a checkpoint at 40 and a file up to 45, record 40 is compared and 41 to 45 are reported
        // as not yet witnessed.
        const FileChain chain = ReadChain(file->second, c.lastSeq);
        // A checkpoint without records has no hash to compare, so this case comes before the
        // others.
        if (c.lastSeq == 0) {
            if (chain.lastSeq > 0)
                Line(shown, "records 1 to " + N(chain.lastSeq) + " not yet witnessed");
        } else if (chain.lastSeq < c.lastSeq) {
            Line(shown, "the plant saw seq " + N(c.lastSeq) + ", the file ends at " +
                            N(chain.lastSeq) + " (its last records cut)");
            same = false;
        } else if (chain.hashAt != c.lastHash) {
            Line(shown, "record " + N(c.lastSeq) +
                            (chain.hashAt.empty() ? " is not in the file"
                                                  : " is not the one the witness saw (its hash "
                                                    "differs: the day rewritten)"));
            same = false;
        } else {
            Line(shown, "as witnessed, " + N(c.count) + " record(s) up to seq " + N(c.lastSeq) +
                            " (received " + c.received + ")");
            if (chain.lastSeq > c.lastSeq)
                Line(shown, "records " + N(c.lastSeq + 1) + " to " + N(chain.lastSeq) +
                                " not yet witnessed");
        }
        if (!same)
            ++differ;
    }
    std::printf("witness: %ld day(s) witnessed of source %s at %s, %s\n", checked,
                ids.source.c_str(), PrintableName(choice.url).c_str(),
                differ == 0 ? "none differs" : (N(differ) + " differ(s)").c_str());
    // A report that could not be written out must not end with status 0, even when no day differs.
    if (std::fflush(stdout) != 0)
        return 1;
    return differ == 0 ? 0 : 1;
}

} // namespace ctl
