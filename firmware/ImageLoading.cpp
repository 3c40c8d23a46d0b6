#include "firmware/ImageLoading.h"

#include "firmware/ImageTexts.h"

#include "platform/ImagePlatform.h"
#include "platform/Md5Digest.h"

bool MyMacUtility::checkBinaryMD5 (ImagePlatform& platform, juce::String name, juce::String expectedDigest)
{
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

int MyMacUtility::loadBinaryData (ImagePlatform& platform, juce::String name, juce::String expectedDigest,
                                  juce::MemoryBlock& target)
{
    const auto path = platform.findResource (name, imageType);
    if (! path.has_value())
        return notFound;

    // One read of the whole file, then its digest over exactly the bytes that
    // will be kept: what reaches the pedal is what was verified, and the start
    // reads each image from disk once. A file that cannot be opened has no
    // digest to compare, as in the check.
    juce::MemoryBlock bytes;
    switch (platform.readWholeFile (*path, bytes))
    {
        case ImagePlatform::WholeRead::read: break;
        case ImagePlatform::WholeRead::cannotOpen: return digestMismatch;
        case ImagePlatform::WholeRead::failed: return readFailed;
    }

    if (Md5Digest::ofBytes (bytes.getData(), bytes.getSize()) != expectedDigest)
        return digestMismatch;

    target = std::move (bytes);
    return loaded;
}
