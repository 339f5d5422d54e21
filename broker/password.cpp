#include "broker/password.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadPasswordFile(const std::string &file, std::string *password, std::string *why) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat s = {};
    if (fd < 0 || fstat(fd, &s) != 0) {
        *why = file + ": the password file cannot be read: " + std::strerror(errno);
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
        problem = "it is larger than a password";
    char bytes[1025];
    const ssize_t n = problem.empty() ? read(fd, bytes, sizeof bytes - 1) : 0;
    close(fd);
    if (problem.empty() && n < 0)
        problem = std::strerror(errno);
    if (!problem.empty()) {
        *why = file + ": the password file is refused: " + problem;
        return false;
    }
    password->assign(bytes, static_cast<size_t>(n));
    while (!password->empty() && (password->back() == '\n' || password->back() == '\r'))
        password->pop_back();
    return true;
}
