// The broker's password, and any other secret (the witness's key), only ever
// from a file that only its owner may read.
#pragma once

#include <string>

// false with why: the file is not there, is no regular file, is not the
// user's own, or others may read it.
bool ReadPasswordFile(const std::string &file, std::string *password, std::string *why);
// The same for another secret, what naming it ("signing key"), of at most
// 1 KiB; its last line's end taken off.
bool ReadSecretFile(const std::string &file, const char *what, std::string *text, std::string *why);
