/*
 * Wraps calls to Fmt: while the flag is set they return kFmtErrValue with the target untouched,
 * otherwise VFmt does the formatting.
 */
#include "tests/support/fmt_failure.h"

#include "platform/text/formatio.h"

namespace {
bool g_armed = false;
}

namespace fmt_failure {
void Arm() {
    g_armed = true;
}
void Disarm() {
    g_armed = false;
}
} // namespace fmt_failure

extern "C" int __wrap_Fmt(char *target, size_t size, const char *format, ...) {
    if (g_armed)
        return kFmtErrValue;
    va_list values;
    va_start(values, format);
    int result = VFmt(target, size, format, values);
    va_end(values);
    return result;
}
