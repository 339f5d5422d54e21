/*
 * Locks the results folder itself so that a second forwarder is turned away, then fills the claim
 * with the folder's ids and the host name. The lock lasts as long as the descriptor, which passes
 * to the claim on success and is closed on failure.
 */
#include "forward/folder_claim.h"

#include "broker/folder_id.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // LOCK_NB returns at once instead of waiting. Any error other than a lock held elsewhere gives
    // just a warning, and the claim goes on unlocked.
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
    FolderIds ids;
    if (!FolderIdsOf(folder, station, &ids, why)) {
        close(fd);
        return false;
    }
    claim->fd = fd;
    claim->clientId = ids.clientId;
    claim->source = ids.source;
    char host[256] = {};
    // The last byte stays zero, so a cut name still ends.
    claim->host = gethostname(host, sizeof host - 1) == 0 ? host : "";
    claim->folder = ids.folder;
    return true;
}
