#include "firmware/FirmwareImages.h"

#include "firmware/ImageLoading.h"
#include "firmware/ProductSettings.h"

namespace
{
// What the user is told of an image that did not load, by the loader's result.
juce::String problemText (const juce::String& label, int result)
{
    switch (result)
    {
        case MyMacUtility::readFailed: return "Failed to load " + label + " file.";
        case MyMacUtility::digestMismatch: return "Invalid " + label + " file.";
        default: return label + " file doesn't exist.";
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
        const char* label; // how the user is told of it
    };

    // Loading order.
    Image images[] = {
        { "BOOT", ProductSettings::bootImageDigest, loaded.boot, loaded.bootOk, "Boot" },
        { "FS", ProductSettings::fsImageDigest, loaded.fs, loaded.fsOk, "FS" },
        { "MAIN", ProductSettings::mainImageDigest, loaded.main, loaded.mainOk, "Main" },
    };

    for (auto& image : images)
    {
        const auto result =
            MyMacUtility::loadBinaryData (platform, image.resourceName, image.expectedDigest, image.block);

        if (result != MyMacUtility::loaded)
        {
            loaded.problems.add (problemText (image.label, result));
            image.ok = false;
        }

        // A failed image adds nothing: its block stays empty.
        loaded.totalBytes += (int) image.block.getSize();
    }

    return loaded;
}
