/*
 * Checks that a device value selects its line kind and that a malformed URL is refused when it is
 * opened. Kinds are compared by address, so LineKindOf has to return the shared object and not a
 * copy. The refusal comes from the backend of the kind found, and its words must equal those of
 * the settings' URL parser.
 */
#include "platform/serial/line_kinds.h"

#include "platform/serial/com_errors.h"
#include "platform/settings/port_url.h"

#include <gtest/gtest.h>

#include <set>

TEST(LineKinds, FoundByTheDevicesValue) {
    const struct {
        const char *device;
        const LineKind *kind;
    } cases[] = {
        {"/dev/ttyUSB0", &kLineKindSystem},
        {"\\\\.\\COM12", &kLineKindSystem},
        {"/dev/serial/by-id/rfc2217://x", &kLineKindSystem}, // a path, not a URL
        {"rfc2217://stand7:4001", &kLineKind_rfc2217},
        {"socket://[::1]:4001", &kLineKind_socket},
    };
    for (const auto &c : cases)
        EXPECT_EQ(&LineKindOf(c.device), c.kind) << c.device;
    // Each kind its own backend: a connection knows its kind by it.
    const std::set<const ComBackend *> backends = {
        kLineKindSystem.backend, kLineKind_rfc2217.backend, kLineKind_socket.backend};
    EXPECT_EQ(backends.size(), 3u);
}

TEST(LineKinds, AUrlOfNoKindIsRefusedAtItsOpenWithTheSettingsWords) {
    // An unknown scheme, a single slash and no slash at all. Each must stay out of the system
    // kind, which would take the value for a path.
    for (const char *device : {"ftp://stand7:4001", "rfc2217:/stand7:4001", "socket:stand7:1"}) {
        const LineKind &kind = LineKindOf(device);
        EXPECT_NE(&kind, &kLineKindSystem) << device;
        EXPECT_TRUE(kind.presentNow(device)) << "only an open tells: " << device;
        PortUrl url;
        std::string why, whyGerman;
        ASSERT_FALSE(ParsePortUrl(device, &url, &why, &whyGerman));
        ComOpenFailure failure;
        const ComOpenRequest request = {"com1", device, {9600, 1, 7, 1, 512, 512}};
        EXPECT_EQ(kind.backend->open(&request, &failure), kComErrBadArgument) << device;
        EXPECT_EQ(failure.detail, why);
        EXPECT_EQ(failure.detailGerman, whyGerman);
    }
}
