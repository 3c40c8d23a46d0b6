#pragma once

#include "platform/ImagePlatform.h"

#include <juce_core/juce_core.h>

// The three images an update installs, as loading left them: each found among
// the application's resources, verified against the digest this build pins
// for it (firmware/ProductSettings.h) and read whole, or not.
struct FirmwareImages
{
    // An image that failed stays empty.
    juce::MemoryBlock boot, fs, main;
    bool bootOk = true, fsOk = true, mainOk = true;
    // The sum of the three blocks' sizes: an image that failed adds nothing.
    int totalBytes = 0;
    // One line per image that failed, in loading order, as the user is told
    // it ("Boot file doesn't exist.", "Invalid FS file.", ...).
    juce::StringArray problems;

    bool allLoaded() const noexcept { return bootOk && fsOk && mainOk; }
};

// Loads BOOT, FS and MAIN in that order; every image is attempted whatever
// became of the others.
FirmwareImages loadFirmwareImages (ImagePlatform& platform);
