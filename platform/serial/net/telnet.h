// Telnet (RFC 854) with its COM-PORT-OPTION (RFC 2217), as the client of a
// device server reads it: data bytes, the server's answers to the line
// settings, and the refusals owed to the server. Everything it keeps is
// bounded: a server can send anything, for as long as it likes.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>

namespace telnet {

enum : unsigned char {
    kSe = 240,
    kSb = 250,
    kWill = 251,
    kWont = 252,
    kDo = 253,
    kDont = 254,
    kIac = 255,
    kBinary = 0,
    kSuppressGoAhead = 3,
    kComPort = 44,
};
// Client requests; the server answers each with the code plus 100.
enum : unsigned char {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kPurgeData = 12,
    kServerOffset = 100,
};

// A subnegotiation longer than this is no COM-PORT-OPTION's: the longest
// (a signature) is a few dozen bytes.
constexpr size_t kMaxSubnegotiation = 256;

// IAC SB COM-PORT code value IAC SE, with 0xFF in the value doubled.
std::string Subnegotiation(unsigned char code, const std::string &value);
// Data for the wire: 0xFF doubled.
std::string Escaped(const char *bytes, size_t count);

class Reader {
  public:
    // Takes received bytes apart: data bytes are appended to *data, the
    // replies owed to the server to *replies. False on a protocol error
    // (Error() says which); nothing is taken after one.
    bool Take(const char *bytes, size_t count, std::string *data, std::string *replies);

    // What the server answered to a setting (kSetBaudRate to kSetControl),
    // -1 while it has not.
    long Answered(unsigned char code) const { return answered_[code]; }
    // The server refused the COM-PORT-OPTION: it cannot set the line.
    bool ComPortRefused() const { return comPortRefused_; }
    // How many purge requests the server has answered.
    unsigned long PurgesAnswered() const { return purgesAnswered_; }
    const std::string &Error() const { return error_; }

  private:
    void Option(unsigned char command, unsigned char option, std::string *replies);
    void Answer();

    enum State { kData, kCommand, kOption, kSub, kSubCommand } state_ = kData;
    unsigned char command_ = 0;
    std::string sub_;
    long answered_[kSetControl + 1] = {-1, -1, -1, -1, -1, -1};
    bool comPortRefused_ = false;
    unsigned long purgesAnswered_ = 0;
    // Options refused once already: a server that offers them again gets no
    // second refusal (RFC 1143), so that no flood of offers is answered.
    std::bitset<256> refusedDo_, refusedWill_;
    std::string error_;
};

} // namespace telnet
