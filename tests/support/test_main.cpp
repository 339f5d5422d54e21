// The tests' main: every serial port leads nowhere unless a test points it at a
// simulator, so that no test ever reaches this machine's own ports; panels are
// drawn off screen unless OVIK3_TEST_QPA names another platform.
#include "platform/settings/settings.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Caches that fontconfig keeps for the life of the process are no leaks of ours.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char **argv) {
    for (int port = 1; port <= 8; ++port) {
        const std::string n = std::to_string(port);
        SetVariable("OVIK3_COM" + n, "/nonexistent/ovik3-com" + n);
    }
    // Settings files of this machine's or this user's play no part.
    SetVariable("OVIK3_SYSTEM_CONF", "/nonexistent/ovik3-system.conf");
    SetVariable("XDG_CONFIG_HOME", "/nonexistent/ovik3-config");
    SetVariable("APPDATA", "/nonexistent/ovik3-config");
    // No results journal unless a test asks for one.
    SetVariable("OVIK3_RESULTS", "");
    // Off screen unless a run asks for a real display (OVIK3_TEST_QPA=xcb under Xvfb).
    const char *platform = std::getenv("OVIK3_TEST_QPA");
    SetVariable("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
