#pragma once

// What the user is told of a firmware image that did not load, one box per
// image, by the loader's result. One row per image, in loading order. Free of
// JUCE, so that the build can write the texts out for the programs that drive
// the updater (tools/ProductFacts.cpp).
struct ImageTexts
{
    const char* resourceName;
    const char* missing;    // no such resource
    const char* readFailed; // the digest was right, the whole file could not be read
    const char* invalid;    // not the image the build expects
};

// The images are the resources NAME.BIN: the files BOOT.BIN, FS.BIN and
// MAIN.BIN.
constexpr const char* imageType = "BIN";

constexpr ImageTexts imageTexts[] = {
    { "BOOT", "Boot file doesn't exist.", "Failed to load Boot file.", "Invalid Boot file." },
    { "FS", "FS file doesn't exist.", "Failed to load FS file.", "Invalid FS file." },
    { "MAIN", "Main file doesn't exist.", "Failed to load Main file.", "Invalid Main file." },
};
