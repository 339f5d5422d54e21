// A results folder's names at the plant's broker, the same across restarts
// and for every program on this installation that reads the folder: its
// source (the folder's id on every record, the forwarder's status and the
// witness's checkpoints) and the forwarder's client id. Another folder under
// the same path (another mount, another machine's share), another machine
// (its machine id) or another host has others; the client id also names the
// station, as cloned PCs may share all the rest.
#pragma once

#include <string>

struct FolderIds {
    std::string source;   // 16 lowercase hex digits
    std::string clientId; // ovik3-forward-HOST-XXXXXXXXXXXX
    std::string folder;   // its real path
};

// false with why when the folder cannot be read.
bool FolderIdsOf(const std::string &folder, const std::string &station, FolderIds *ids,
                 std::string *why);
// The host's name as a client id takes it: letters, digits, '-', '.', '_'.
std::string ClientIdHost();
