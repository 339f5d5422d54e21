#include "platform/system/files.h"

#include "platform/system/deadline.h"
#include "platform/text/native_strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <process.h>
#include <windows.h>

namespace fs = std::filesystem;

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
        return EACCES;
    // Another program holds the file open and shares no writing (a
    // spreadsheet that opened it): it is not a matter of rights.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kFileLocked;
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
    const Deadline deadline = Deadline::In(kAppendLockWait);
    for (;;) {
        OVERLAPPED at = {};
        at.OffsetHigh = kLockHigh;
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

FILE *OpenLogFile(const std::string &utf8, int *error) {
    const std::filesystem::path path = PathFromUtf8(utf8);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *error = kNotARegularFile;
        return nullptr;
    }
    FILE *file = _wfopen(path.c_str(), L"a");
    if (!file)
        *error = errno;
    return file;
}

// A shared folder's rights are inherited by the files made in it.
std::string LogAccessHint(const std::string &, int, bool) {
    return "";
}

int AppendRecord(const std::filesystem::path &file, const RecordMaker &make, bool sync) {
    // Appending only: every write goes to the end, whoever wrote before.
    const Handle h(CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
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
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(h.get(), &size))
        return ErrnoOf(GetLastError());
    std::string tail(static_cast<size_t>(std::min<LONGLONG>(size.QuadPart, kLastLineTail)), '\0');
    const LONGLONG from = size.QuadPart - static_cast<LONGLONG>(tail.size());
    if (!tail.empty()) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(from & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        if (!ReadFile(h.get(), tail.data(), static_cast<DWORD>(tail.size()), &got, &at) ||
            got != tail.size())
            return ErrnoOf(GetLastError());
    }
    std::string line = make(LastWholeLines(tail, from == 0), from == 0);
    if (!tail.empty() && tail.back() != '\n')
        line.insert(0, 1, '\n');
    DWORD written = 0;
    const bool wrote =
        WriteFile(h.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (!wrote || written != line.size()) {
        const int error = !wrote ? ErrnoOf(GetLastError()) : ENOSPC;
        // Nothing of a record that is not whole stays for the next to complete:
        // cut back through a handle that may (an appending one may not).
        if (written > 0) {
            const Handle cut(CreateFileW(file.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (cut.get() == INVALID_HANDLE_VALUE ||
                !SetFilePointerEx(cut.get(), size, nullptr, FILE_BEGIN) || !SetEndOfFile(cut.get()))
                return ErrnoOf(GetLastError());
        }
        return error;
    }
    if (sync && !FlushFileBuffers(h.get()))
        return ErrnoOf(GetLastError());
    return 0;
}

// A lock file held open by one writer alone (no sharing), which the system
// deletes as its handle closes: also when the writer is killed, so nothing
// is left behind to stop the next one.
FileLock::FileLock(const fs::path &target) : path_(target.wstring() + L".lock") {
    DWORD error = 0;
    for (int tries = 0; tries < 200; ++tries) {
        HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            held_ = reinterpret_cast<std::intptr_t>(h);
            return;
        }
        // Held by another writer, or its file about to go.
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            break;
        Sleep(50);
    }
    failure_ =
        Utf8FromPath(path_) + ": " +
        (error == ERROR_SHARING_VIOLATION ? std::string("another program writes the file")
                                          : "cannot be made (error " + std::to_string(error) + ")");
}

FileLock::~FileLock() {
    if (held_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(held_));
}

bool Replace(const fs::path &target, const std::string &text, std::string *error) {
    static int count = 0;
    const fs::path temporary =
        target.wstring() + L".new-" + std::to_wstring(_getpid()) + L"-" + std::to_wstring(++count);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            *error = Utf8FromPath(temporary) + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code failed;
    fs::rename(temporary, target, failed);
    if (failed) {
        *error = Utf8FromPath(target) + ": " + failed.message();
        fs::remove(temporary, failed);
        return false;
    }
    return true;
}

FileRead ReadRegularFile(const fs::path &file, size_t limit, std::string *bytes, std::string *why,
                         std::string *whyGerman) {
    const auto said = [why, whyGerman](const std::string &english, const std::string &german) {
        *why = english;
        if (whyGerman)
            *whyGerman = german;
        return FileRead::kFailed;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        if (!ec || ec == std::errc::no_such_file_or_directory)
            return FileRead::kAbsent;
        return said(ec.message(), "nicht lesbar (" + ec.message() + ")");
    }
    if (fs::is_directory(status))
        return said("is a directory", "ist ein Ordner");
    if (!fs::is_regular_file(status))
        return said("not a regular file", "keine gew\u00f6hnliche Datei");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int error = errno;
        return said(std::strerror(error), FileFailureWords(error, true));
    }
    bytes->clear();
    char buffer[65536];
    while (bytes->size() <= limit && in.read(buffer, sizeof buffer).gcount() > 0)
        bytes->append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad())
        return said("read failed", "Lesefehler");
    if (bytes->size() > limit)
        return said("larger than " + std::to_string(limit >> 10) + " KiB: no settings file",
                    "gr\u00f6\u00dfer als " + std::to_string(limit >> 10) +
                        " KiB: keine Einstellungsdatei");
    return FileRead::kRead;
}
