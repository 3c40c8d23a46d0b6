#pragma once

#include <juce_core/juce_core.h>

// The fixed description of the one pedal model this updater serves.
class DeviceFirmData final
{
public:
    DeviceFirmData() = delete;

    static int getDeviceNum();
    static int getDeviceId (int index);
    static int getPacketSize();
    static int getSizeSendbuffer();

    static int getBootRomDataAddress();
    static int getBootRomDataSize();
    static int getMainRomDataAddress();
    static int getMainRomDataSize();
    static int getMainInfoRomDataAddress();
    static int getMainInfoRomDataSize();
    static int getFSRomDataAddress();
    static int getFSRomDataSize();
    static int getPresetRomDataAddress();
    static int getPresetRomDataSize();
};

// Accepted model codes of an identity reply, entry 0 first.
extern const unsigned char toskelDeviceId[2];

// The product's display name; the main window's title is built from it.
extern const juce::String myProduct;
