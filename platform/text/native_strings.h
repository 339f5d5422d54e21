// Paths and environment variables as UTF-8 on every system. Windows keeps
// both in UTF-16; its narrow calls would pass them through the ANSI code
// page, where a user's profile named outside it cannot be reached.
#pragma once

#include <filesystem>
#include <string>

// The path a UTF-8 name stands for, and back.
std::filesystem::path PathFromUtf8(const std::string &utf8);
std::string Utf8FromPath(const std::filesystem::path &path);
// A variable's value, or "" when it is not set.
std::string EnvironmentValue(const char *name);

#ifdef _WIN32
std::wstring WideFromUtf8Text(const std::string &utf8);
std::string Utf8FromWideText(const std::wstring &wide);
#endif
