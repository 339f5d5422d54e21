// What the settings files need of the system: one file per system
// (posix/settings_posix.cpp, windows/settings_windows.cpp). Where the files
// are, SystemSettingsFile and UserSettingsFile, and SetVariable are in
// settings.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "settings.h"

enum class FileRead { kAbsent, kRead, kFailed };

// A settings file is small: a larger one, or a longer line, is a mistake (a
// log named as the settings, say), and is refused rather than read.
constexpr size_t kSettingsFileLimit = 1 << 20;
constexpr size_t kSettingsLineLimit = 4096;

// A regular file's bytes, at most limit of them. Anything else is not opened
// (a FIFO, a device) or is refused once opened: kFailed with why. Only a file
// that is not there is kAbsent.
FileRead ReadRegularFile(const std::filesystem::path &file, size_t limit, std::string *bytes,
                         std::string *why, std::string *whyGerman = nullptr);

// Why the value cannot stand for the key on this system, or "". A port's
// value may be rewritten into the form the system opens (Windows: COM12 is
// \\.\COM12).
SettingsFault SystemValueProblem(bool port, const std::string &key, std::string *value);
// The device a port stands for when nothing names one.
std::string DefaultPortDevice(int port);
// The line end of a settings file written anew.
const char *NewFileLineEnd();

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
