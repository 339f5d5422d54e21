// One forwarder for each results folder: a lock on the folder itself, so
// that a second one on it is refused rather than taking the first one's
// place at the broker; and the folder's names there (broker/folder_id.h).
#pragma once

#include <string>

struct FolderClaim {
    int fd = -1;          // the folder, locked while it is open
    std::string clientId; // ovik3-forward-HOST-XXXXXXXXXXXX
    // The folder's id as its records carry it, 16 lowercase hex digits from
    // what the client id names: the same across restarts.
    std::string source;
    std::string host, folder; // the host's name, the folder's real path
};

// false with why: the folder cannot be opened, or another forwarder holds
// it. Where the folder's file system takes no locks (a share), it is
// claimed all the same, with *warning saying so.
bool ClaimFolder(const std::string &folder, const std::string &station, FolderClaim *claim,
                 std::string *why, std::string *warning);
