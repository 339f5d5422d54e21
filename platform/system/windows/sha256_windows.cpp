/*
 * Hashes in the steps CNG asks for (open, create, feed, finish) and writes the 32 bytes as digits,
 * high half first.
 */
#include "platform/system/sha256.h"

#include <windows.h>

#include <bcrypt.h>

std::string Sha256Hex(const std::string &bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return "";
    unsigned char digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The chain stops at the first failure, so digest may be read only when done is true.
    const bool done =
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash,
                                      reinterpret_cast<PUCHAR>(const_cast<char *>(bytes.data())),
                                      static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    // hash stays null if it could not be created; it goes before the provider it was made from.
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done)
        return "";
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}
