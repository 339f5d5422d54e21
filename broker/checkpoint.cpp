/*
 * Turns checkpoints into JSON text, signs that text with Ed25519, and checks and reads it back;
 * the keys are kept in files as hex digits. The signature covers the exact bytes of the text, so
 * the signed form carries it as one string inside an outer object instead of as nested JSON. A
 * reader calls OpenSignedCheckpoint first and ReadCheckpoint on what it hands out, since the
 * latter checks the form and not the signature. Signing needs a key filled by ReadSigningKey,
 * which also starts libsodium.
 */
#include "broker/checkpoint.h"

#include "broker/password.h"
#include "broker/topics.h"
#include "platform/text/json_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Hex(const unsigned char *bytes, size_t n) {
    // libsodium ends the digits with a null byte, hence one character more, taken off again below:
    // 32 bytes need 65 characters and give 64.
    std::string hex(n * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, n);
    hex.pop_back();
    return hex;
}

// Takes exactly n bytes: the length must be twice n and every character a hex digit, in either
// case.
bool FromHex(const std::string &hex, unsigned char *bytes, size_t n) {
    size_t got = 0;
    return hex.size() == 2 * n &&
           sodium_hex2bin(bytes, n, hex.data(), hex.size(), nullptr, &got, nullptr) == 0 &&
           got == n;
}

bool SodiumReady(std::string *why) {
    // Negative only on failure; a repeated start gives 1, so each entry point may call this.
    if (sodium_init() >= 0)
        return true;
    *why = "libsodium cannot be started";
    return false;
}

bool WriteNew(const std::string &file, const std::string &text, mode_t mode, std::string *why) {
    // O_EXCL fails when the name exists in any form, even as a symbolic link, so an existing key
    // cannot be overwritten.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *why = file + ": cannot be written: " + std::strerror(errno) +
               (errno == EEXIST ? " (a key is never written over)" : "");
        return false;
    }
    // The umask trims the mode given to open: under 077 a file asked for as 0644 would become
    // 0600, so the mode is set again. The fsync comes before success is reported, and a short
    // write counts as a failure.
    const bool written = fchmod(fd, mode) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(fd) == 0;
    // Kept because close may change errno; close's own error is reported only when the writing
    // went well.
    const int error = errno;
    if (close(fd) != 0 || !written) {
        *why = file + ": cannot be written: " + std::strerror(written ? errno : error);
        unlink(file.c_str());
        return false;
    }
    return true;
}

// A missing, fractional or negative number gives false and leaves *out as it was.
bool Whole(const nlohmann::json &j, const char *key, long *out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer() || it->get<long long>() < 0)
        return false;
    *out = static_cast<long>(it->get<long long>());
    return true;
}

bool Text(const nlohmann::json &j, const char *key, std::string *out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return false;
    *out = it->get<std::string>();
    return true;
}

// Looks at the form only, not at the calendar: "0000-99-99" passes.
bool IsDayText(const std::string &t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-')
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (i != 4 && i != 7 && (t[i] < '0' || t[i] > '9'))
            return false;
    return true;
}

} // namespace

// Capital letters are refused, so a source has one spelling. It becomes a level of the MQTT topic,
// and these characters include no separator or wildcard.
bool IsSource(const std::string &text) {
    if (text.size() != 16)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string CheckpointTopic(const std::string &source, const std::string &day) {
    return std::string(kTopicRoot) + "/" + kWitnessLevel + "/" + source + "/" + day;
}

// Empty lists are written as [], because ReadCheckpoint demands that the three lists be present.
std::string CheckpointJson(const Checkpoint &c) {
    std::string stations, breaks, gaps;
    for (const std::string &s : c.stations)
        stations += (stations.empty() ? "" : ", ") + JsonName(s);
    for (const Checkpoint::Break &b : c.breaks)
        breaks += std::string(breaks.empty() ? "" : ", ") + "{\"seq\": " + std::to_string(b.seq) +
                  ", \"why\": " + JsonName(b.why) + "}";
    for (const Checkpoint::Gap &g : c.unwitnessed)
        gaps += std::string(gaps.empty() ? "" : ", ") + "{\"from_seq\": " + std::to_string(g.from) +
                ", \"to_seq\": " + std::to_string(g.to) + "}";
    return "{\"source\": " + JsonName(c.source) + ", \"file\": " + JsonName(c.file) +
           ", \"day\": " + JsonName(c.day) + ", \"stations\": [" + stations +
           "], \"count\": " + std::to_string(c.count) +
           ", \"last_seq\": " + std::to_string(c.lastSeq) +
           ", \"last_hash\": " + JsonName(c.lastHash) + ", \"breaks\": [" + breaks +
           "], \"unwitnessed\": [" + gaps + "], \"unlisted\": " + std::to_string(c.unlisted) +
           ", \"unchained\": " + std::to_string(c.unchained) +
           ", \"received\": " + JsonName(c.received) + ", \"witness\": " + JsonName(c.witness) +
           "}";
}

bool ReadCheckpoint(const std::string &json, Checkpoint *c, std::string *why) {
    // With exceptions off, broken text gives a value that is not an object, and the first test
    // below refuses it.
    const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    *c = Checkpoint();
    // The file's name must follow from the day, so a checkpoint cannot name one day and the file
    // of another.
    bool ok = j.is_object() && Text(j, "source", &c->source) && Text(j, "file", &c->file) &&
              Text(j, "day", &c->day) && Whole(j, "count", &c->count) &&
              Whole(j, "last_seq", &c->lastSeq) && Text(j, "last_hash", &c->lastHash) &&
              Text(j, "received", &c->received) && Text(j, "witness", &c->witness) &&
              IsSource(c->source) && IsDayText(c->day) && c->file == "ovik3-" + c->day + ".jsonl";
    // These two may be absent: the result is ignored and the count keeps its initial value.
    Whole(j, "unlisted", &c->unlisted);
    Whole(j, "unchained", &c->unchained);
    // Once anything has failed this gives null, and the remaining lists are skipped. The limit on
    // the size bounds what a single checkpoint can make the reader store.
    const auto list = [&](const char *key) -> const nlohmann::json * {
        const auto it = ok ? j.find(key) : j.end();
        ok = ok && it != j.end() && it->is_array() && it->size() <= 4 * kCheckpointListed;
        return ok ? &*it : nullptr;
    };
    if (const nlohmann::json *stations = list("stations"))
        for (const nlohmann::json &s : *stations) {
            ok = ok && s.is_string();
            if (ok)
                c->stations.push_back(s.get<std::string>());
        }
    if (const nlohmann::json *breaks = list("breaks"))
        for (const nlohmann::json &b : *breaks) {
            Checkpoint::Break read{0, ""};
            ok = ok && b.is_object() && Whole(b, "seq", &read.seq) && Text(b, "why", &read.why);
            if (ok)
                c->breaks.push_back(read);
        }
    if (const nlohmann::json *gaps = list("unwitnessed"))
        for (const nlohmann::json &g : *gaps) {
            Checkpoint::Gap read{0, 0};
            // Sequence numbers count from 1 and both ends belong to the gap: 5 to 5 is one record,
            // while 0 to 3 and 7 to 6 are refused.
            ok = ok && g.is_object() && Whole(g, "from_seq", &read.from) &&
                 Whole(g, "to_seq", &read.to) && read.from >= 1 && read.from <= read.to;
            if (ok)
                c->unwitnessed.push_back(read);
        }
    // *c may be partly filled by now, so it is to be used only after true.
    if (!ok)
        *why = "not a checkpoint of the witness's form";
    return ok;
}

bool NewKeyPair(const std::string &file, std::string *why) {
    if (!SodiumReady(why))
        return false;
    const std::string pub = file + ".pub";
    // Both names are checked before a key is made, so that an old .pub file stops the work before
    // a new secret is written. An error other than ENOENT refuses as well, since the name may then
    // exist unseen.
    for (const std::string &f : {file, pub})
        if (access(f.c_str(), F_OK) == 0 || errno != ENOENT) {
            *why = f + ": is there already (a key is never written over)";
            return false;
        }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const bool done = WriteNew(file, Hex(sk, sizeof sk) + "\n", 0600, why) &&
                      WriteNew(pub, Hex(pk, sizeof pk) + "\n", 0644, why);
    // sodium_memzero is not optimised away, as a plain memset before the end of a buffer's life
    // may be.
    sodium_memzero(sk, sizeof sk);
    if (!done)
        unlink(file.c_str());
    return done;
}

bool ReadSigningKey(const std::string &file, SigningKey *key, std::string *why) {
    std::string hex;
    if (!SodiumReady(why) || !ReadSecretFile(file, "signing key", &hex, why))
        return false;
    // The buffer's size is declared apart from libsodium's constant, and FromHex fills all of it.
    static_assert(sizeof key->secret == crypto_sign_SECRETKEYBYTES);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    // The public key is taken from the secret one and not from the .pub file, so the two cannot
    // disagree.
    const bool read = FromHex(hex, key->secret, sizeof key->secret) &&
                      crypto_sign_ed25519_sk_to_pk(pk, key->secret) == 0;
    // Wiped before the check, so the digits are cleared on failure too.
    sodium_memzero(hex.data(), hex.size());
    if (!read) {
        *why = file + ": no signing key (ovik3-witness --new-key writes one)";
        return false;
    }
    key->publicHex = Hex(pk, sizeof pk);
    return true;
}

bool ReadPublicKey(const std::string &file, std::string *publicHex, std::string *why) {
    std::string text, error;
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A key is 64 digits and a line end. A longer file is cut at 256 bytes and still fails the
    // length test in FromHex.
    char bytes[256];
    const ssize_t n = fd < 0 ? -1 : read(fd, bytes, sizeof bytes);
    const int readError = errno;
    if (fd >= 0)
        close(fd);
    if (n < 0) {
        *why = file + ": the witness's public key cannot be read: " + std::strerror(readError);
        return false;
    }
    text.assign(bytes, static_cast<size_t>(n));
    // Only line ends are dropped; a trailing space makes 65 characters and the file is refused.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    // The key is decoded and then written as hex again, which gives lowercase digits whatever the
    // file used. OpenSignedCheckpoint compares keys as text and depends on that.
    if (!FromHex(text, pk, sizeof pk)) {
        *why = file + ": no public key of the witness (the .pub file ovik3-witness --new-key "
                      "writes)";
        return false;
    }
    *publicHex = Hex(pk, sizeof pk);
    return true;
}

std::string SignedCheckpoint(const std::string &checkpointJson, const SigningKey &key) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const unsigned char *>(checkpointJson.data()),
                         checkpointJson.size(), key.secret);
    return "{\"checkpoint\": " + JsonName(checkpointJson) +
           ", \"signature\": " + JsonName(Hex(signature, sizeof signature)) +
           ", \"key\": " + JsonName(key.publicHex) + "}";
}

bool OpenSignedCheckpoint(const std::string &payload, const std::string &publicHex,
                          std::string *checkpointJson, std::string *why) {
    JsonObject o;
    // A field that is missing or no string reads as empty, which FromHex refuses by its length;
    // the checkpoint has its own test for that.
    const auto text = [&o](const char *key) {
        const auto it = o.find(key);
        return it != o.end() && it->second.kind == JsonValue::kString ? it->second.text
                                                                      : std::string();
    };
    unsigned char signature[crypto_sign_BYTES], pk[crypto_sign_PUBLICKEYBYTES];
    // The size is tested first, so an oversized payload is never parsed.
    if (payload.size() > kCheckpointPayloadLimit || !ReadFlatJsonObject(payload, &o) ||
        !FromHex(text("signature"), signature, sizeof signature) ||
        !FromHex(text("key"), pk, sizeof pk) || text("checkpoint").empty()) {
        *why = "no signed checkpoint";
        return false;
    }
    if (!SodiumReady(why))
        return false;
    // The key in the payload is only the sender's claim, and anyone can sign with a key of their
    // own. It must equal the one the caller trusts before the signature says anything; pk was
    // decoded from this same text.
    if (text("key") != publicHex) {
        *why = "signed by another key (" + text("key").substr(0, 16) + "..., not the witness's " +
               publicHex.substr(0, 16) + "...): refused";
        return false;
    }
    const std::string checkpoint = text("checkpoint");
    // Verified over the unescaped string, byte for byte what was signed. The caller's string is
    // set only after this has passed.
    if (crypto_sign_verify_detached(signature,
                                    reinterpret_cast<const unsigned char *>(checkpoint.data()),
                                    checkpoint.size(), pk) != 0) {
        *why = "its signature does not verify with the witness's key (changed, or forged): "
               "refused";
        return false;
    }
    *checkpointJson = checkpoint;
    return true;
}
