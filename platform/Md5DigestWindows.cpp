#include "platform/Md5Digest.h"

// windows.h first: the headers after it build on its types.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>

// Windows' own CNG hash provider. The hash object's memory is left to CNG
// (no buffer passed to BCryptCreateHash), which every supported Windows allows.

Md5Digest::Md5Digest()
{
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE h = nullptr;

    failed = ! BCRYPT_SUCCESS (BCryptOpenAlgorithmProvider (&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0));
    algorithm = alg;

    if (! failed)
    {
        failed = ! BCRYPT_SUCCESS (BCryptCreateHash (alg, &h, nullptr, 0, nullptr, 0, 0));
        hash = h;
    }
}

Md5Digest::~Md5Digest()
{
    if (hash != nullptr)
        BCryptDestroyHash ((BCRYPT_HASH_HANDLE) hash);
    if (algorithm != nullptr)
        BCryptCloseAlgorithmProvider ((BCRYPT_ALG_HANDLE) algorithm, 0);
}

void Md5Digest::update (const void* data, size_t size)
{
    // BCryptHashData takes a 32-bit count; feed larger pieces in parts.
    auto* bytes = static_cast<const unsigned char*> (data);

    while (! failed && size > 0)
    {
        const auto piece = (ULONG) std::min (size, (size_t) std::numeric_limits<ULONG>::max());
        failed = ! BCRYPT_SUCCESS (BCryptHashData ((BCRYPT_HASH_HANDLE) hash, const_cast<PUCHAR> (bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
}

juce::String Md5Digest::finishAsHex()
{
    unsigned char digest[16];

    // An empty text never equals an expected digest, so a failure of the
    // library can only make a check fail.
    if (failed || ! BCRYPT_SUCCESS (BCryptFinishHash ((BCRYPT_HASH_HANDLE) hash, digest, sizeof (digest), 0)))
    {
        failed = true;
        return {};
    }

    failed = true; // the hash object is spent
    juce::String hex;
    for (auto byte : digest)
        hex += juce::String::toHexString ((int) byte).paddedLeft ('0', 2);
    return hex;
}

juce::String Md5Digest::ofBytes (const void* data, size_t size)
{
    Md5Digest md5;
    md5.update (data, size);
    return md5.finishAsHex();
}
