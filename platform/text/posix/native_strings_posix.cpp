/*
 * Passes bytes through unchanged, taking the system's narrow paths and variables to be UTF-8
 * already.
 */
#include "platform/text/native_strings.h"

#include <cstdlib>

std::filesystem::path PathFromUtf8(const std::string &utf8) {
    return std::filesystem::path(utf8);
}

std::string Utf8FromPath(const std::filesystem::path &path) {
    return path.string();
}

std::string EnvironmentValue(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}
