/*
 * Keeps one table of known device contents for the whole process, guarded by one mutex that each
 * function takes for its full length. HoldValue and HoldId enter what was learned, ForgetHoldings
 * clears it, and HeldBy returns a copy, so callers never touch the table outside the lock.
 */
#include "driver/holdings.h"

#include "platform/text/cp1252.h"
#include "platform/text/formatio.h"

#include <map>
#include <mutex>
#include <utility>

namespace ovik3 {

namespace {

std::mutex g_mutex;
std::map<std::pair<int, int>, Holdings> g_held; // by port and address

} // namespace

Holdings HeldBy(int port, int address) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_held.find({port, address});
    // Looked up without indexing, so that asking adds no entry.
    return found == g_held.end() ? Holdings() : found->second;
}

std::optional<double> HoldValue(int port, int address, const Parameter &parameter, double value) {
    // The index comes from the row's address: a copy of a row would point outside the arrays.
    const Parameter *p = &parameter;
    const std::lock_guard<std::mutex> lock(g_mutex);
    Holdings &held = g_held[{port, address}];
    const double rounded = RoundedAsWritten(value, p->decimals);
    held.reported[p - kParameters] = rounded;
    return std::exchange(held.values[p - kParameters], rounded);
}

void HoldId(int port, int address, const char *id) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<std::string> &held = g_held[{port, address}].id;
    if (id)
        held = Cp1252ToUtf8(id);
    else
        held.reset();
}

void ForgetHoldings(int port, int address) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &[key, held] : g_held)
        if (key.first == port && (key.second == address || address == kCommonAddress)) {
            // reported is left alone on purpose.
            for (std::optional<double> &value : held.values)
                value.reset();
            held.id.reset();
        }
}

} // namespace ovik3
