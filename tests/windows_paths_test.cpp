// Windows: a profile whose name the ANSI code page cannot hold still has its
// settings file read and written.
#include "platform/settings/settings.h"
#include "platform/text/native_strings.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(WindowsPaths, AProfileOutsideTheAnsiCodePageIsReached) {
    wchar_t temp[MAX_PATH] = L"";
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // Greek and Cyrillic: in no single ANSI code page together with German.
    const fs::path profile = fs::path(temp) / L"ovik3 \u03a9\u0436 profile";
    fs::remove_all(profile);
    fs::create_directories(profile / L"ovik3");
    std::ofstream(profile / L"ovik3" / L"ovik3.conf") << "COM2 = COM12\n";
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", profile.c_str()));
    ASSERT_EQ(_wputenv_s(L"APPDATA", profile.c_str()), 0);
    _wputenv_s(L"OVIK3_SYSTEM_CONF", (profile / L"none.conf").c_str());
    _wputenv_s(L"OVIK3_COM2", L""); // the file's lines, not the variables, count here
    _wputenv_s(L"OVIK3_COM3", L"");

    EXPECT_EQ(UserSettingsFile(), Utf8FromPath(profile / L"ovik3" / L"ovik3.conf"));
    Settings settings = LoadSettings();
    EXPECT_TRUE(settings.errors.empty()) << settings.errors.front();
    EXPECT_EQ(settings.ports[2].value, "\\\\.\\COM12");

    std::string error;
    ASSERT_TRUE(WritePortSettingTo(UserSettingsFile(), 3, "COM13", &error)) << error;
    settings = LoadSettings();
    EXPECT_EQ(settings.ports[2].value, "\\\\.\\COM12");
    EXPECT_EQ(settings.ports[3].value, "\\\\.\\COM13");
    fs::remove_all(profile);
}

} // namespace
