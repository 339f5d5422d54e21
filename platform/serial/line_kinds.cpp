#include "platform/serial/line_kinds.h"

#include "platform/serial/com_errors.h"
#include "platform/settings/line_schemes.h"
#include "platform/settings/port_url.h"

namespace {

// A URL whose scheme is no kind's (or is written wrong): its open says why.
int RefusedOpen(const ComOpenRequest *request, ComOpenFailure *why) {
    PortUrl url;
    // Parsed only for the error words it leaves in why; the url itself is dropped.
    ParsePortUrl(request->device, &url, &why->detail, &why->detailGerman);
    return kComErrBadArgument;
}
int NoHandle(int) {
    return kComErrNotOpen;
}
int NoWrite(int, const char *, int, double) {
    return kComErrNotOpen;
}
int NoRead(int, double) {
    return kComErrNotOpen;
}
bool OnlyAConnectionTells(const std::string &) {
    return true;
}

// The last two slots, confirmed settings and line failure, stay null: no handle ever comes from
// this open.
const ComBackend kRefusedBackend = {RefusedOpen, NoHandle, NoHandle, NoHandle, NoWrite,
                                    NoHandle,    NoRead,   nullptr,  nullptr};
const LineKind kNoKind = {&kRefusedBackend, OnlyAConnectionTells};

// Every network line's kind, by its scheme.
const struct {
    const char *scheme;
    const LineKind *kind;
} kKinds[] = {
#define OVIK3_KIND(id, scheme, form) {scheme, &kLineKind_##id},
    OVIK3_LINE_SCHEMES(OVIK3_KIND)
#undef OVIK3_KIND
};

} // namespace

const LineKind &LineKindOf(const std::string &device) {
    if (!LooksLikePortUrl(device))
        return kLineKindSystem;
    for (const auto &registered : kKinds)
        if (device.rfind(std::string(registered.scheme) + "://", 0) == 0)
            return *registered.kind;
    return kNoKind;
}
