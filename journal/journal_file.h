// What the results journal needs of the system: one file per system
// (posix/journal_file_posix.cpp, windows/journal_file_windows.cpp).
#pragma once

#include <filesystem>
#include <string>

// How long a writer waits for another program's lock on a journal file.
constexpr double kJournalLockWait = 5.0;

// Appends a record (one line, its newline included) to the file with one
// write, under the lock every writer of the folder takes; with sync, the
// record (and a new file's name) is on disk before it returns. A last line
// left torn by a crash gets a newline first, so that the record stands on a
// line of its own. Only a regular file is written, and only in a folder that
// is there. 0, or an errno value, kNotARegularFile or kFileLocked.
int AppendRecord(const std::filesystem::path &file, const std::string &record, bool sync);

// The machine's name and the user's login name, as UTF-8.
std::string StationName();
std::string UserName();
