// The files the programs read and write beside the line: settings, logs,
// the results journal. One file per system (posix/files_posix.cpp,
// windows/files_windows.cpp); what both share in files.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

// A file that is there but is no regular file: never written to.
constexpr int kNotARegularFile = -1;
// A file another program keeps locked longer than a writer waits.
constexpr int kFileLocked = -2;

// Why a file could not be opened or written: an errno value, kNotARegularFile
// or kFileLocked.
std::string FileFailureWords(int error, bool german);

enum class FileRead { kAbsent, kRead, kFailed };

// A regular file's bytes, at most limit of them. Anything else is not opened
// (a FIFO, a device) or is refused once opened: kFailed with why. Only a file
// that is not there is kAbsent.
FileRead ReadRegularFile(const std::filesystem::path &file, size_t limit, std::string *bytes,
                         std::string *why, std::string *whyGerman = nullptr);

// Held while a writer changes a settings file, so that writers at the same
// time take turns instead of losing lines. It leaves nothing behind.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path &target);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    // Why the lock could not be had, or "".
    std::string Failure() const { return failure_; }

  private:
    std::filesystem::path path_;
    std::intptr_t held_ = -1; // a descriptor, or a Windows handle
    std::string failure_;
};

// Writes the text to a new file beside the target and puts it in the
// target's place.
bool Replace(const std::filesystem::path &target, const std::string &text, std::string *error);

// How long a writer waits for another program's lock on a file it appends to.
constexpr double kAppendLockWait = 5.0;

// Appends a record (one line, its newline included) to the file with one
// write, under the lock every writer of the folder takes; with sync, the
// record (and a new file's name) is on disk before it returns. The record is
// made under the lock from the file's last whole lines (each with its
// newline; "" in a new file), and whether they are the whole file, so that
// it may name the record it follows. A last line left torn by a crash
// gets a newline first, so that the record stands on a line of its own; a
// record cut short (a full disk) is cut back. Only a regular file is
// written, and only in a folder that is there. 0, or an errno value,
// kNotARegularFile or kFileLocked.
using RecordMaker = std::function<std::string(const std::string &lastLines, bool wholeFile)>;
int AppendRecord(const std::filesystem::path &file, const RecordMaker &make, bool sync);
inline int AppendRecord(const std::filesystem::path &file, const std::string &record, bool sync) {
    return AppendRecord(
        file, [&record](const std::string &, bool) { return record; }, sync);
}

// How much of a file's end is read for its last whole lines: records are
// far shorter.
constexpr size_t kLastLineTail = 64 * 1024;
// The whole lines (each with its newline) of a file's last bytes, which
// begin at the file's start or not: a line cut off at the front and a torn
// end are no lines.
std::string LastWholeLines(const std::string &tail, bool fromStart);

// The file opened for appending, or null with the reason (an errno value, or
// kNotARegularFile). Only a regular file is a log: a FIFO or a device is
// refused without waiting for a reader. A log shared by the operators of a
// stand is made in a folder their group may write to: a file made there is
// the group's to write too, whatever the umask.
FILE *OpenLogFile(const std::string &path, int *error);
// Where the file is there but may not be written (the error says so): whose
// it is and what an administrator does about it, as words to follow the
// reason, or "" where there is nothing to add.
std::string LogAccessHint(const std::string &path, int error, bool german);
