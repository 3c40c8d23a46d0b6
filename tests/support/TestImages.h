#pragma once

#include "firmware/FirmwareImages.h"

#include <cstdint>

// Images of known layout in place of the shipped ones, for runs whose messages
// the tests count.
struct TestImages
{
    // `size` bytes of a pseudo-random sequence from `seed`: every value, 0x80
    // and up and 0xFF included.
    static juce::MemoryBlock image (size_t size, uint32_t seed)
    {
        juce::MemoryBlock block (size);
        auto* bytes = static_cast<uint8_t*> (block.getData());
        uint32_t x = seed;
        for (size_t i = 0; i < size; ++i)
        {
            x = x * 1664525u + 1013904223u;
            bytes[i] = (uint8_t) (x >> 24);
        }
        return block;
    }

    // As a successful load of these three leaves them.
    static FirmwareImages loaded (juce::MemoryBlock boot, juce::MemoryBlock fs, juce::MemoryBlock main)
    {
        FirmwareImages images;
        images.totalBytes = (int) (boot.getSize() + fs.getSize() + main.getSize());
        images.boot = std::move (boot);
        images.fs = std::move (fs);
        images.main = std::move (main);
        return images;
    }

    // Boot takes two packets (4096 + 904), FS exactly one full packet, main
    // three (4096 + 4096 + 808). Messages of a whole run, numbered as the
    // pedal receives them: 1 identity, 2 version-up, 3 erase main, 4 erase
    // boot, 5-6 boot packets, 7 erase FS, 8 FS packet, 9-11 main packets,
    // 12 processed. 18,096 bytes in all.
    static FirmwareImages small() { return loaded (image (5000, 1), image (4096, 2), image (9000, 3)); }
};
