#include "platform/serial/net/telnet.h"

namespace telnet {

std::string Subnegotiation(unsigned char code, const std::string &value) {
    std::string out = {char(kIac), char(kSb), char(kComPort), char(code)};
    out += Escaped(value.data(), value.size());
    return out + std::string{char(kIac), char(kSe)};
}

std::string Escaped(const char *bytes, size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        out += bytes[i];
        if (static_cast<unsigned char>(bytes[i]) == kIac)
            out += bytes[i];
    }
    return out;
}

// Options the server offers or asks for: ours are agreed, any other refused,
// each once (an answer to an answer would loop).
void Reader::Option(unsigned char command, unsigned char option, std::string *replies) {
    const bool ours = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    if (option == kComPort && (command == kWont || command == kDont))
        comPortRefused_ = true;
    if (ours || command == kWont || command == kDont)
        return; // what we asked for, or a refusal, needs no reply
    std::bitset<256> &refused = command == kDo ? refusedDo_ : refusedWill_;
    if (refused[option])
        return;
    refused[option] = true;
    *replies += {char(kIac), char(command == kDo ? kWont : kDont), char(option)};
}

// A server's COM-PORT answer: what it set, kept to check against what was asked.
void Reader::Answer() {
    if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kComPort)
        return; // another option's: not ours
    const unsigned code = static_cast<unsigned char>(sub_[1]);
    if (code == kServerOffset + kPurgeData)
        ++purgesAnswered_; // a server that answers its purges is there
    if (code <= kServerOffset || code > kServerOffset + kSetControl)
        return; // notifications, purge answers: no setting to check
    if (sub_.size() > 2 + 4)
        return; // no setting has more than four bytes: not an answer to ours
    long value = 0;
    for (size_t i = 2; i < sub_.size(); ++i)
        value = value << 8 | static_cast<unsigned char>(sub_[i]);
    answered_[code - kServerOffset] = value;
}

bool Reader::Take(const char *bytes, size_t count, std::string *data, std::string *replies) {
    if (!error_.empty())
        return false;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        switch (state_) {
        case kData:
            if (b == kIac)
                state_ = kCommand;
            else
                *data += static_cast<char>(b);
            break;
        case kCommand:
            if (b == kIac) {
                *data += static_cast<char>(b); // an escaped 0xFF
                state_ = kData;
            } else if (b == kSb) {
                sub_.clear();
                state_ = kSub;
            } else if (b >= kWill && b <= kDont) {
                command_ = b;
                state_ = kOption;
            } else {
                state_ = kData; // NOP, GA and the like
            }
            break;
        case kOption:
            Option(command_, b, replies);
            state_ = kData;
            break;
        case kSub:
        case kSubCommand:
            if (state_ == kSubCommand && b == kSe) {
                Answer();
                state_ = kData;
                break;
            }
            if (state_ == kSub && b == kIac) {
                state_ = kSubCommand;
                break;
            }
            // IAC IAC inside is one 0xFF; anything else after IAC is taken
            // as it stands, as the servers in use send it.
            if (sub_.size() >= kMaxSubnegotiation) {
                error_ =
                    "a subnegotiation longer than " + std::to_string(kMaxSubnegotiation) + " bytes";
                return false;
            }
            sub_ += static_cast<char>(b);
            state_ = kSub;
            break;
        }
    }
    return true;
}

} // namespace telnet
