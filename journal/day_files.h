// The results journal's folder: a file for each local day,
// ovik3-YYYY-MM-DD.jsonl, read a line at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct DayFile {
    std::string day; // YYYY-MM-DD
    std::filesystem::path path;
};

// The folder's day files from one day to another ("" for no bound), in the
// order of their days. false with why when the folder cannot be read.
bool ListDayFiles(const std::string &folder, const std::string &from, const std::string &to,
                  std::vector<DayFile> *days, std::string *error);

// Each line of the file, a piece at a time: memory stays bounded however
// large the file, and however long a line. A byte-order mark and CR are
// taken off, empty lines left out; its number counts from 1. A line over 1
// MiB (no record), a file that cannot be read, a read that fails: said in
// warnings ("FILE:LINE: ..." or "FILE: skipped: why").
using LineTaker = std::function<void(const std::string &line, int number)>;
void ReadLines(const std::filesystem::path &path, const LineTaker &take,
               std::vector<std::string> *warnings);
// The same, until take returns false; false then.
using LineTakerWhile = std::function<bool(const std::string &line, int number)>;
bool ReadLinesWhile(const std::filesystem::path &path, const LineTakerWhile &take,
                    std::vector<std::string> *warnings);

// The whole lines at the file's end (each with its newline; as many as its
// last 64 KiB hold), or "" where it cannot be read.
std::string LastLinesOf(const std::filesystem::path &path);

// The day's file in the folder.
std::filesystem::path DayFilePath(const std::filesystem::path &folder, const std::string &day);

// Whether text is a day as the filter takes it: YYYY-MM-DD.
bool IsDay(const std::string &text);
