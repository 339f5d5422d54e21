// One forwarder for each results folder: a lock on the folder itself, so
// that a second one on it is refused rather than taking the first one's
// place at the broker; and the folder's names there (broker/folder_id.h).
#pragma once

#include <string>

struct FolderClaim {
    int fd = -1;          // the folder, locked while it is open
    std::string clientId; // ovik3-forward-HOST-XXXXXXXXXXXX
    std::string source;   // the folder's id on the records
};

// false with why: the folder cannot be opened, or another forwarder holds
// it. Where the folder's file system takes no locks (a share), it is
// claimed all the same, with *warning saying so.
bool ClaimFolder(const std::string &folder, const std::string &station, FolderClaim *claim,
                 std::string *why, std::string *warning);
