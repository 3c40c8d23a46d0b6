#include "platform/Md5Digest.h"

#include <juce_cryptography/juce_cryptography.h>

// JUCE's MD5 has no incremental form: the bytes are gathered and digested at
// the end. The largest input is one image (at most 2,844 KiB, the FS region),
// which a page holds in memory anyway, so the copy costs no more than that.

Md5Digest::Md5Digest() = default;

Md5Digest::~Md5Digest() = default;

void Md5Digest::update (const void* data, size_t size)
{
    if (! failed && size > 0)
        fed.append (data, size);
}

juce::String Md5Digest::finishAsHex()
{
    // An empty text never equals an expected digest, as with the other
    // platforms' libraries; a second call is a caller's fault.
    if (failed)
        return {};

    failed = true; // spent, as the other platforms' contexts are
    const juce::MD5 digest (fed);
    fed.reset();
    return digest.toHexString();
}

juce::String Md5Digest::ofBytes (const void* data, size_t size)
{
    // One block needs no copy.
    return juce::MD5 (data, size).toHexString();
}
