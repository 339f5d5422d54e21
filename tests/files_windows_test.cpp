// Windows: a day's file that another program holds open. A reader that lets
// others write (Notepad reads and lets go; a viewer that shares) does not stop
// a record; one that shares no writing (a spreadsheet) makes the system
// refuse, and the reason says the file is locked, not that rights are missing.
#include "platform/system/files.h"

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(FilesWindows, AReaderHoldingTheFileOpenIsNamedForWhatItDoes) {
    wchar_t temp[MAX_PATH] = L"";
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const fs::path file = fs::path(temp) / L"ovik3-held-day.jsonl";
    fs::remove(file);
    ASSERT_EQ(AppendRecord(file, std::string("{\"seq\": 1}\n"), true), 0);
    const struct {
        const char *reader;
        DWORD share;
        int result;
    } cases[] = {
        {"a viewer that shares writing", FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
        {"a spreadsheet that shares reading only", FILE_SHARE_READ, kFileLocked},
    };
    for (const auto &c : cases) {
        HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.reader;
        EXPECT_EQ(AppendRecord(file, std::string("{\"seq\": 2}\n"), false), c.result) << c.reader;
        CloseHandle(held);
    }
    EXPECT_EQ(FileFailureWords(kFileLocked, true), "von einem anderen Programm gesperrt");
    fs::remove(file);
}

} // namespace
