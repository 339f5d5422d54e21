#include "platform/system/process.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

void LocalAndUtcTime(std::time_t seconds, std::tm *local, std::tm *utc) {
    localtime_r(&seconds, local);
    gmtime_r(&seconds, utc);
}

std::string ProgramName() {
    return program_invocation_short_name;
}

int ProcessId() {
    return static_cast<int>(getpid());
}

std::string StationName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string UserName() {
    // The login's owner, as the system knows it; the variable only where it does not.
    if (const passwd *user = getpwuid(getuid()))
        return user->pw_name;
    const char *named = std::getenv("USER");
    return named ? named : std::to_string(getuid());
}
