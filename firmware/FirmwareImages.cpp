#include "firmware/FirmwareImages.h"

#include "firmware/ImageLoading.h"
#include "firmware/ImageTexts.h"
#include "firmware/ProductSettings.h"

namespace
{
// What the user is told of an image that did not load, by the loader's result.
const char* problemText (const ImageTexts& texts, int result)
{
    switch (result)
    {
        case MyMacUtility::readFailed: return texts.readFailed;
        case MyMacUtility::digestMismatch: return texts.invalid;
        default: return texts.missing;
    }
}
} // namespace

FirmwareImages loadFirmwareImages (ImagePlatform& platform)
{
    FirmwareImages loaded;

    struct Image
    {
        const char* resourceName;
        const char* expectedDigest;
        juce::MemoryBlock& block;
        bool& ok;
        const ImageTexts& texts; // how the user is told of it
    };

    // Loading order.
    Image images[] = {
        { "BOOT", ProductSettings::bootImageDigest, loaded.boot, loaded.bootOk, imageTexts[0] },
        { "FS", ProductSettings::fsImageDigest, loaded.fs, loaded.fsOk, imageTexts[1] },
        { "MAIN", ProductSettings::mainImageDigest, loaded.main, loaded.mainOk, imageTexts[2] },
    };

    for (auto& image : images)
    {
        const auto result =
            MyMacUtility::loadBinaryData (platform, image.resourceName, image.expectedDigest, image.block);

        if (result != MyMacUtility::loaded)
        {
            loaded.problems.add (problemText (image.texts, result));
            image.ok = false;
        }

        // A failed image adds nothing: its block stays empty.
        loaded.totalBytes += (int) image.block.getSize();
    }

    return loaded;
}
