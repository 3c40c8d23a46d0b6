#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

struct evp_md_ctx_st;

// Incremental MD5 (RFC 1321) through OpenSSL's EVP interface: feed the bytes in
// order, in as many pieces as suit the caller, then take the digest once.
class Md5Digest final
{
public:
    Md5Digest();
    ~Md5Digest();

    void update (const void* data, size_t size);

    // The digest of everything fed, as 32 lowercase hex digits, first byte
    // first. Call once; an empty string when OpenSSL failed.
    juce::String finishAsHex();

    // The digest of one block of bytes, in the same form.
    static juce::String ofBytes (const void* data, size_t size);

private:
    evp_md_ctx_st* context = nullptr;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (Md5Digest)
};
