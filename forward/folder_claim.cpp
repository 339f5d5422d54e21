#include "forward/folder_claim.h"

#include "platform/system/files.h"
#include "platform/system/sha256.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The host's name as a client id takes it: letters, digits, '-', '.', '_'.
std::string HostPart() {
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

// The installation's own id (systemd's), "" where there is none.
std::string MachineId() {
    std::string id, why;
    ReadRegularFile("/etc/machine-id", 64, &id, &why);
    return id;
}

} // namespace

bool ClaimFolder(const std::string &folder, const std::string &station, FolderClaim *claim,
                 std::string *why, std::string *warning) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat s = {};
    if (fd < 0 || fstat(fd, &s) != 0) {
        *why = folder + ": the results folder cannot be read: " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            *why = folder + ": another ovik3-forward already forwards this folder; one is enough "
                            "(and two would take each other's place at the broker)";
            close(fd);
            return false;
        }
        *warning = folder + ": cannot be locked (" + std::strerror(errno) +
                   "): make sure no other ovik3-forward forwards it from this host";
    }
    // The folder as this installation sees it: its path, its file system
    // and its place there, which a restart keeps and another mount does
    // not; and the station, as cloned PCs may share all the rest.
    char real[PATH_MAX];
    const std::string path = realpath(folder.c_str(), real) ? real : folder;
    const std::string identity = MachineId() + "\n" + station + "\n" + path + "\n" +
                                 std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino);
    claim->fd = fd;
    const std::string id = Sha256Hex(identity);
    claim->clientId = "ovik3-forward-" + HostPart() + "-" + id.substr(0, 12);
    claim->source = id.substr(0, 16);
    char host[256] = {};
    claim->host = gethostname(host, sizeof host - 1) == 0 ? host : "";
    claim->folder = path;
    return true;
}
