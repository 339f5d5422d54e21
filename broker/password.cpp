/*
 * Reads a small secret from a file, checking type, owner, mode and size on the opened descriptor
 * rather than the path, so that the file examined is the file read.
 */
#include "broker/password.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadPasswordFile(const std::string &file, std::string *password, std::string *why) {
    return ReadSecretFile(file, "password file", password, why);
}

bool ReadSecretFile(const std::string &file, const char *what, std::string *text,
                    std::string *why) {
    // O_NOFOLLOW fails on a symbolic link as the last part of the path; O_NONBLOCK keeps a FIFO
    // without a writer from hanging the open before S_ISREG refuses it.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat s = {};
    if (fd < 0 || fstat(fd, &s) != 0) {
        *why = file + ": the " + what + " cannot be read: " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::string problem;
    if (!S_ISREG(s.st_mode))
        problem = "it is no regular file";
    else if (s.st_uid != geteuid())
        problem = "it is not this user's own";
    else if (s.st_mode & 077)
        problem = "others may read or write it (chmod 600)";
    else if (s.st_size > 1024)
        problem = std::string("it is larger than a ") + what + " can be";
    char bytes[1025];
    const ssize_t n = problem.empty() ? read(fd, bytes, sizeof bytes - 1) : 0;
    close(fd);
    if (problem.empty() && n < 0)
        problem = std::strerror(errno);
    if (!problem.empty()) {
        *why = file + ": the " + what + " is refused: " + problem;
        return false;
    }
    text->assign(bytes, static_cast<size_t>(n));
    // Every trailing line end goes: "abc" followed by CR LF LF becomes "abc", and a file of
    // nothing else yields an empty text and still true.
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    return true;
}
