/*
 * Turns an error code into fixed English words by searching one constant table, so a code added to
 * ComError needs a row here too.
 */
#include "platform/serial/com_errors.h"

namespace {

// Each error's name, for the log.
const struct {
    int error;
    const char *name;
} kComErrors[] = {
    {kComErrBadArgument, "bad argument"},
    {kComErrNotOpen, "not open"},
    {kComErrAlreadyOpen, "already open"},
    {kComErrOpenFailed, "open failed"},
    {kComErrNotATerminal, "not a serial device"},
    {kComErrInUse, "held by another program"},
    {kComErrSettings, "line settings not taken"},
    {kComErrIo, "input/output error"},
    {kComErrHangUp, "hang-up"},
    {kComErrPermission, "permission denied"},
    {kComErrSettingsFile, "settings file error"},
    {kComErrConsole, "the machine's console"},
    {kComErrNoDevice, "no such device"},
    {kComErrTooManyLines, "too many lines open"},
    {kComErrServer, "device server"},
    {kComErrTimeout, "time-out"},
};

} // namespace

const char *ComErrorName(int error) {
    // Compared by value, not used as an index: the codes are negative and jump from -15 to -99.
    for (const auto &e : kComErrors)
        if (e.error == error)
            return e.name;
    // Zero, a positive result or a code without a row ends here, so the caller never gets null.
    return "unknown error";
}
