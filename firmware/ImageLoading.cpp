#include "firmware/ImageLoading.h"

#include "firmware/ImagePlatform.h"
#include "platform/Md5Digest.h"

namespace
{
constexpr const char* imageType = "BIN";
}

bool MyMacUtility::checkBinaryMD5 (juce::String name, juce::String expectedDigest)
{
    auto& platform = ImagePlatform::current();

    const auto path = platform.findResource (name, imageType);
    if (! path.has_value())
        return false;

    // A file that cannot be opened has no digest to compare.
    auto file = platform.openForReading (*path);
    if (file == nullptr)
        return false;

    const auto length = file->getLength();
    juce::HeapBlock<char> chunk ((size_t) juce::jmin<uint64_t> (length, maxChunkBytes) + 1);
    Md5Digest md5;

    for (uint64_t digested = 0; digested < length;)
    {
        const auto wanted = (size_t) juce::jmin<uint64_t> (length - digested, maxChunkBytes);

        if (! file->setPosition (digested))
            return false;

        const auto got = juce::jmin (file->read (chunk.get(), wanted), wanted);

        // The file has shrunk or a read failed: the length measured at the
        // start will never be reached, and what was digested is not the file.
        if (got == 0)
            return false;

        md5.update (chunk.get(), got);
        digested += got;
    }

    file.reset(); // closes the file
    return md5.finishAsHex() == expectedDigest;
}

int MyMacUtility::loadBinaryData (juce::String name, juce::String expectedDigest, juce::MemoryBlock& target)
{
    auto& platform = ImagePlatform::current();

    const auto path = platform.findResource (name, imageType);
    if (! path.has_value())
        return notFound;

    if (! checkBinaryMD5 (name, expectedDigest))
        return digestMismatch;

    juce::MemoryBlock bytes;
    if (! platform.readWholeFile (*path, bytes))
        return readFailed;

    // The digest above covered an earlier read of the file. Only bytes that
    // match the expected digest may reach the pedal, so the bytes kept are
    // checked again: a file replaced or changed in between counts as invalid.
    if (Md5Digest::ofBytes (bytes.getData(), bytes.getSize()) != expectedDigest)
        return digestMismatch;

    target = std::move (bytes);
    return loaded;
}
