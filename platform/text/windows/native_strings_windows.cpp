/*
 * Converts names between UTF-8 and the UTF-16 that Windows keeps, so that paths and variables go
 * through its wide calls. Each conversion calls the system twice, first for the length and then to
 * fill a string of that size.
 */
#include "platform/text/native_strings.h"

#include <cstdlib>
#include <windows.h>

std::wstring WideFromUtf8Text(const std::string &utf8) {
    // The system call treats a length of zero as an error, so empty text is answered before it.
    if (utf8.empty())
        return L"";
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // The length was passed explicitly, so n counts no terminator.
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8FromWideText(const std::wstring &wide) {
    if (wide.empty())
        return "";
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

std::filesystem::path PathFromUtf8(const std::string &utf8) {
    return std::filesystem::path(WideFromUtf8Text(utf8));
}

std::string Utf8FromPath(const std::filesystem::path &path) {
    return Utf8FromWideText(path.wstring());
}

std::string EnvironmentValue(const char *name) {
    const wchar_t *value = _wgetenv(WideFromUtf8Text(name).c_str());
    return value ? Utf8FromWideText(value) : "";
}
