// The broker's password, only ever from a file that only its owner may read.
#pragma once

#include <string>

// false with why: the file is not there, is no regular file, is not the
// user's own, or others may read it.
bool ReadPasswordFile(const std::string &file, std::string *password, std::string *why);
