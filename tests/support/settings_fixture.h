// What the tests of the settings files, the port listing, the traffic log and
// ovik3ctl's ports share: a scratch directory with the settings files in it,
// and ovik3ctl run to its end.
#pragma once

#include "platform/settings/settings.h"
#include "tests/support/sim_process.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace settings_fixture {

inline std::string Read(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void Write(const std::string &file, const std::string &text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The text as UTF-16 with its byte-order mark, as PowerShell 5 writes it.
inline std::string Utf16(const std::string &ascii, bool little, bool mark = true) {
    std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char c : ascii) {
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

// Runs the check in a child process as the user nobody (root reads any file);
// true when it held.
inline bool AsAnotherUser(const std::function<bool()> &check) {
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A scratch directory, and the settings files in it for the duration of a
// test; each suite that needs them names its own fixture after it.
class SettingsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/ovik3-settings-XXXXXX";
        root = mkdtemp(dir);
        systemFile = root + "/system.conf";
        userFile = root + "/config/ovik3/ovik3.conf";
        setenv("OVIK3_SYSTEM_CONF", systemFile.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        mkdir((root + "/config").c_str(), 0755);
        mkdir((root + "/config/ovik3").c_str(), 0755);
        for (int port = 1; port <= 8; ++port)
            saved[port] = std::getenv(("OVIK3_COM" + std::to_string(port)).c_str());
        // COM1 keeps the tests' own variable (leading nowhere); 2 to 5 are free
        // to come from the settings files or their defaults, which only the
        // listing reads: no test opens them there.
        for (int port = 2; port <= 5; ++port)
            unsetenv(("OVIK3_COM" + std::to_string(port)).c_str());
    }
    void TearDown() override {
        SetSettingsKeysRead(kReadsEveryKey);
        for (int port = 1; port <= 8; ++port)
            setenv(("OVIK3_COM" + std::to_string(port)).c_str(), saved[port].c_str(), 1);
        setenv("OVIK3_SYSTEM_CONF", "/nonexistent/ovik3-system.conf", 1);
        setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
        std::system(("rm -rf " + root).c_str());
    }
    std::string root, systemFile, userFile;
    std::string saved[9];
};

struct Result {
    int status;
    std::string out, err;
};

// ovik3ctl with these arguments, run to its end.
inline Result Ctl(const std::vector<std::string> &args) {
    Result r;
    r.status = RunToEnd(OVIK3_CTL_PATH, args, &r.err, &r.out);
    return r;
}

} // namespace settings_fixture
