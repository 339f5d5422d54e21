#include "broker/folder_id.h"

#include "platform/system/files.h"
#include "platform/system/sha256.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The installation's own id (systemd's), "" where there is none.
std::string MachineId() {
    std::string id, why;
    ReadRegularFile("/etc/machine-id", 64, &id, &why);
    return id;
}

} // namespace

std::string ClientIdHost() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "unknown";
    std::string host;
    for (const char *c = name; *c && host.size() < 40; ++c)
        host += std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.' || *c == '_'
                    ? *c
                    : '_';
    return host;
}

bool FolderIdsOf(const std::string &folder, const std::string &station, FolderIds *ids,
                 std::string *why) {
    struct stat s = {};
    if (stat(folder.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
        *why = folder + ": the results folder cannot be read: " +
               (S_ISDIR(s.st_mode) || s.st_mode == 0 ? std::strerror(errno) : "it is no folder");
        return false;
    }
    // The folder as this installation sees it: its path, its file system
    // and its place there, which a restart keeps and another mount does not.
    char real[PATH_MAX];
    const std::string path = realpath(folder.c_str(), real) ? real : folder;
    const std::string place =
        path + "\n" + std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino);
    const std::string machine = MachineId(), host = ClientIdHost();
    ids->folder = path;
    ids->source = Sha256Hex(machine + "\n" + host + "\n" + place).substr(0, 16);
    ids->clientId = "ovik3-forward-" + host + "-" +
                    Sha256Hex(machine + "\n" + station + "\n" + place).substr(0, 12);
    return true;
}
