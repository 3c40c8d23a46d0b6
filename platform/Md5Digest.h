#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

#if ! JUCE_WINDOWS && ! JUCE_WASM
struct evp_md_ctx_st;
#endif

// Incremental MD5 (RFC 1321) through the platform's own cryptography: OpenSSL's
// EVP interface on Linux (Md5DigestOpenSsl.cpp), Windows' CNG on Windows
// (Md5DigestWindows.cpp), and in WebAssembly, where neither exists, JUCE's own
// (Md5DigestJuce.cpp). Feed the bytes in order, in as many pieces as suit the
// caller, then take the digest once.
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
#elif JUCE_WASM
    // juce::MD5 takes its input whole, so the pieces are kept until the end.
    juce::MemoryBlock fed;
#else
    evp_md_ctx_st* context = nullptr;
#endif
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (Md5Digest)
};
