#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

#if ! JUCE_WINDOWS
struct evp_md_ctx_st;
#endif

// Incremental MD5 (RFC 1321) through the platform's own cryptography: OpenSSL's
// EVP interface on Linux (Md5Digest.cpp), Windows' CNG on Windows
// (Md5DigestWindows.cpp). Feed the bytes in order, in as many pieces as suit
// the caller, then take the digest once.
class Md5Digest final
{
public:
    Md5Digest();
    ~Md5Digest();

    void update (const void* data, size_t size);

    // The digest of everything fed, as 32 lowercase hex digits, first byte
    // first. Call once; an empty string when the platform's library failed.
    juce::String finishAsHex();

    // The digest of one block of bytes, in the same form.
    static juce::String ofBytes (const void* data, size_t size);

private:
#if JUCE_WINDOWS
    void* algorithm = nullptr; // BCRYPT_ALG_HANDLE
    void* hash = nullptr;      // BCRYPT_HASH_HANDLE
#else
    evp_md_ctx_st* context = nullptr;
#endif
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (Md5Digest)
};
