#include "firmware/ImageLoading.h"
#include "firmware/ProductSettings.h"
#include "update/UpdateEngine.h"

void UpdateEngine::loadFirmwareImages()
{
    struct Image
    {
        const char* resourceName;
        const char* expectedDigest;
        juce::MemoryBlock& block;
        bool& ok;
        juce::String label; // how the boxes name the image
    };

    // Loading order; every image is attempted whatever became of the others.
    Image images[] = {
        { "BOOT", ProductSettings::bootImageDigest, bootImage, bootImageOk, "Boot" },
        { "FS", ProductSettings::fsImageDigest, fsImage, fsImageOk, "FS" },
        { "MAIN", ProductSettings::mainImageDigest, mainImage, mainImageOk, "Main" },
    };

    for (auto& image : images)
    {
        const auto result =
            MyMacUtility::loadBinaryData (services.images, image.resourceName, image.expectedDigest, image.block);

        if (result != MyMacUtility::loaded)
        {
            if (result == MyMacUtility::readFailed)
                showErrorBox ("Failed to load " + image.label + " file.");
            else if (result == MyMacUtility::digestMismatch)
                showErrorBox ("Invalid " + image.label + " file.");
            else
                showErrorBox (image.label + " file doesn't exist.");

            image.ok = false;
        }

        // A failed image adds nothing: its block stays empty.
        totalImageBytes += (int) image.block.getSize();
    }
}
