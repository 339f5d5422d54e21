// SHA-256 from the system's own library made for it: OpenSSL's libcrypto
// (posix/sha256_posix.cpp), the Windows CNG (windows/sha256_windows.cpp).
#pragma once

#include <string>

// The digest of the bytes, as 64 lowercase hexadecimal digits; "" when the
// library failed (it does not, short of a broken system).
std::string Sha256Hex(const std::string &bytes);
