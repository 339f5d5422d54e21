/*
 * Appends journal records through the Windows API and names the machine and user. An append opens
 * the file, takes the lock shared by the writers, looks at the last byte, writes once and flushes
 * if asked. The handle's destructor closes it on each return path, which also ends the lock.
 * System errors leave as errno values, so callers see the same codes on either system.
 */
#include "journal_file.h"

#include "deadline.h"
#include "failure_words.h"
#include "native_strings.h"

#include <cerrno>
#include <windows.h>

namespace {

// The system's error as the errno value its words are kept under.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file another program holds open without sharing reports the same as a denied one.
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_); // the lock goes with it
    }
    // A copy would close the same handle twice and could drop the lock early.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// Every writer locks the same byte far beyond any file's end: a lock on the
// records themselves would keep readers out, as Windows enforces it.
constexpr DWORD kLockHigh = 0x7FFFFFFF;

int Lock(HANDLE h) {
    const Deadline deadline = Deadline::In(kJournalLockWait);
    for (;;) {
        OVERLAPPED at = {};
        at.OffsetHigh = kLockHigh;
        // Failing at once instead of blocking lets the loop keep its own time limit. The deadline
        // is checked after an attempt, so at least one is made.
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return 0;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
            return ErrnoOf(error);
        if (deadline.Passed())
            return kFileLocked;
        Sleep(5);
    }
}

} // namespace

int AppendRecord(const std::filesystem::path &file, const std::string &record, bool sync) {
    // Appending only: every write goes to the end, whoever wrote before.
    const Handle h(CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        // Saved first, as the attribute query below can overwrite the thread's last error. Opening
        // a folder this way fails like a denied file, so the attributes tell the two apart.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(file.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? kNotARegularFile
                   : ErrnoOf(error);
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK)
        return kNotARegularFile;
    if (const int locked = Lock(h.get()))
        return locked;
    // Read only under the lock: before it, another writer could still move the end.
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(h.get(), &size))
        return ErrnoOf(GetLastError());
    std::string line = record;
    if (size.QuadPart > 0) {
        OVERLAPPED at = {};
        // The 64-bit offset goes in as two halves: a size of 4294967297 puts the last byte at
        // 4294967296, so Offset is 0 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = '\n';
        DWORD got = 0;
        if (!ReadFile(h.get(), &last, 1, &got, &at) || got != 1)
            return ErrnoOf(GetLastError());
        // The newline joins the same write as the record, so both go out together.
        if (last != '\n')
            line.insert(0, 1, '\n');
    }
    DWORD written = 0;
    if (!WriteFile(h.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
        return ErrnoOf(GetLastError());
    if (written != line.size())
        return ENOSPC;
    if (sync && !FlushFileBuffers(h.get()))
        return ErrnoOf(GetLastError());
    return 0;
}

std::string StationName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success size excludes the terminating null, so it is the name's length as it stands.
    return GetComputerNameW(name, &size) ? Utf8FromWideText(std::wstring(name, size)) : "";
}

std::string UserName() {
    wchar_t name[257];
    DWORD size = 257;
    // Here size counts the terminating null: a four-letter name gives 5, and 4 characters are
    // kept.
    return GetUserNameW(name, &size) && size > 0 ? Utf8FromWideText(std::wstring(name, size - 1))
                                                 : EnvironmentValue("USERNAME");
}
