#pragma once

#include "platform/ImagePlatform.h"

#include <juce_core/juce_core.h>

// Finds, verifies and loads one firmware image among the application's
// resources (type "BIN"), through the platform it is handed. Static only. The
// name is kept for compatibility with the product's design; nothing here is
// specific to the Mac.
class MyMacUtility final
{
public:
    MyMacUtility() = delete;

    // Results of loadBinaryData.
    enum LoadResult
    {
        loaded = 0,        // found, digest matched, bytes now in the block
        notFound = 1,      // no resource of that name
        readFailed = 2,    // the file opened but could not be read whole
        digestMismatch = 3 // the digest did not match, or the file could not be opened
    };

    // True when the MD5 of the resource `name` of type "BIN", as 32 lowercase
    // hex digits, equals `expectedDigest` exactly (case-sensitive). The file
    // is digested in chunks of at most maxChunkBytes.
    static bool checkBinaryMD5 (ImagePlatform& platform, juce::String name, juce::String expectedDigest);

    // One of LoadResult. The file is read once, and the bytes read are the
    // bytes digested: `target` is written only when the result is 0, and then
    // holds bytes whose digest is `expectedDigest`.
    static int loadBinaryData (ImagePlatform& platform, juce::String name, juce::String expectedDigest,
                               juce::MemoryBlock& target);

    static constexpr size_t maxChunkBytes = 0x100000;
};
