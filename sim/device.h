// One simulated OVIK3 device and the line they share: what a device does with
// a command frame, and what it answers.
#pragma once

#include "driver/protocol.h"

#include <string>

namespace sim {

// What a device does wrong, on purpose.
enum class Fault {
    kNone,
    kSilent,     // answers nothing
    kNak,        // NAK to everything
    kCan,        // CAN to everything
    kBadAck,     // a character that is no acknowledgement
    kBadAddress, // the answer frame echoes another address
    kCut,        // the answer frame stops halfway
    kLong,       // the answer frame runs on past every answer limit
    kSlow,       // answers only after the driver has given up
    kBit7,       // the acknowledgement arrives with bit 7 set
    kForget,     // acknowledges a write and keeps the value it held
};

// The fault's name on the command line, or null for an out-of-range value.
const char *FaultName(Fault fault);
// false for an unknown name.
bool FaultFromName(const std::string &name, Fault *fault);

constexpr double kSlowDelaySeconds = 1.5;

struct Device {
    bool present = false;
    std::string id;
    double values[ovik3::kParameterCount] = {300.0, 700.0, 1.0}; // in kParameters order
    double measured = 500.0;                                     // what the next test measures
    bool internalFault = false;
    Fault fault = Fault::kNone;
    std::string faultCommand; // the fault hits only this command ("H1R"); empty: every command
    int status1 = 0;          // result of the last test
    int forcedStatus[2] = {-1, -1}; // set from the control input; -1: from the model
    bool testing = false;
    double testEndsAt = 0.0;

    // The parameter's value; a mode: 1 pos, 0 bip, -1 neg.
    double &Value(const ovik3::Parameter &p) { return values[&p - ovik3::kParameters]; }
    double Value(const ovik3::Parameter &p) const { return values[&p - ovik3::kParameters]; }
};

// The bytes a device sends back for one frame, and when the first may go.
struct Reply {
    std::string bytes;
    double delay = 0.0;
};

class Line {
  public:
    explicit Line(double testSeconds) : testSeconds_(testSeconds) {}

    // An address of kDeviceAddresses.
    Device &At(int address) { return devices_[address - ovik3::kDeviceAddresses.min]; }
    const Device &At(int address) const { return devices_[address - ovik3::kDeviceAddresses.min]; }
    // The identification a device gets when none is given.
    static std::string DefaultId(int address);

    // A frame from "#" up to and including CR. Nothing answers an absent
    // address, the common address, or a frame without an address.
    Reply Handle(const std::string &frame, double now);

    int Status(const Device &device, int which) const;

  private:
    Reply Answer(Device &device, int address, const std::string &command, const std::string &value,
                 double now);
    std::string Read(const Device &device, int address, const ovik3::DeviceCommand &cmd,
                     const std::string &letters) const;
    bool Apply(Device &device, const std::string &command, const std::string &value, double now);
    void Settle(Device &device, double now);
    int Evaluate(const Device &device) const;

    Device devices_[ovik3::kDeviceAddresses.max - ovik3::kDeviceAddresses.min + 1];
    double testSeconds_;
};

} // namespace sim
