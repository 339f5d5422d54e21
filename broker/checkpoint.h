// The witness's checkpoints, as ovik3-witness signs and publishes them
// (retained, under ovik3/witness/SOURCE/DAY) and ovik3ctl results --verify
// --witness checks them: what the witness saw of one results folder's day
// file, signed with its Ed25519 key (libsodium). The payload:
//   {"checkpoint": "<the checkpoint's JSON text>", "signature": "<hex>",
//    "key": "<hex of the public key>"}
// the signature over the checkpoint text's bytes.
#pragma once

#include <string>
#include <vector>

// No checkpoint's payload is larger: its lists are bounded.
constexpr size_t kCheckpointPayloadLimit = 64 * 1024;
// Breaks and gaps listed in a checkpoint; those beyond are counted.
constexpr size_t kCheckpointListed = 100;

struct Checkpoint {
    std::string source, file, day;
    std::vector<std::string> stations;
    long count = 0; // records witnessed
    long lastSeq = 0;
    std::string lastHash;
    struct Break {
        long seq;
        std::string why;
    };
    std::vector<Break> breaks; // where the chain did not go on
    struct Gap {
        long from, to;
    };
    std::vector<Gap> unwitnessed; // seq not seen: not witnessed, nothing said of them
    long unlisted = 0;            // breaks and gaps beyond those listed
    long unchained = 0;           // records without their place in a chain
    std::string received;         // when its last record came
    std::string witness;          // the host the witness runs on
};

std::string CheckpointJson(const Checkpoint &checkpoint);
// false with why when the text is no checkpoint of this form.
bool ReadCheckpoint(const std::string &json, Checkpoint *checkpoint, std::string *why);
// The retained topic of a source's day.
std::string CheckpointTopic(const std::string &source, const std::string &day);
// Whether a text may stand as a source in a topic: 16 lowercase hex digits.
bool IsSource(const std::string &text);

struct SigningKey {
    unsigned char secret[64];
    std::string publicHex;
};
// Writes a new key pair: the secret key to file (mode 600), the public one
// to file.pub. Refused where either is there already. false with why.
bool NewKeyPair(const std::string &file, std::string *why);
// The secret key from a file only its owner may read; false with why.
bool ReadSigningKey(const std::string &file, SigningKey *key, std::string *why);
// The public key from file.pub (hex); false with why.
bool ReadPublicKey(const std::string &file, std::string *publicHex, std::string *why);

std::string SignedCheckpoint(const std::string &checkpointJson, const SigningKey &key);
// The checkpoint text of a payload signed with the key whose public half is
// publicHex; false with why (another key signed it, the signature does not
// verify, no checkpoint payload).
bool OpenSignedCheckpoint(const std::string &payload, const std::string &publicHex,
                          std::string *checkpointJson, std::string *why);
