#pragma once

#include "firmware/ProductSettings.h"

#include <juce_core/juce_core.h>

// The product profile as the update reads it: the model codes an identity
// reply may carry, the packet and buffer sizes and the flash memory map, each
// under the one name the update code uses for it. The values themselves are
// the settings of firmware/ProductSettings.h, which the build and the scripts
// check; nothing here is a second copy of them.
class DeviceFirmData final
{
public:
    DeviceFirmData() = delete;

    static constexpr int getDeviceNum() { return (int) sizeof (ProductSettings::acceptedModelCodes); }

    // The accepted model code at `index`, entry 0 first; 0 outside the table.
    static constexpr int getDeviceId (int index)
    {
        // Compared as unsigned, so a negative index is out of range as well.
        return (unsigned int) index < (unsigned int) getDeviceNum() ? ProductSettings::acceptedModelCodes[index] : 0;
    }

    static constexpr int getPacketSize() { return ProductSettings::packetSize; }
    static constexpr int getSizeSendbuffer() { return ProductSettings::sendBufferSize; }

    static constexpr int getBootRomDataAddress() { return ProductSettings::bootRomAddress; }
    static constexpr int getBootRomDataSize() { return ProductSettings::bootRomSize; }
    static constexpr int getMainRomDataAddress() { return ProductSettings::mainRomAddress; }
    static constexpr int getMainRomDataSize() { return ProductSettings::mainRomSize; }
    static constexpr int getMainInfoRomDataAddress() { return ProductSettings::mainInfoRomAddress; }
    static constexpr int getMainInfoRomDataSize() { return ProductSettings::mainInfoRomSize; }
    static constexpr int getFSRomDataAddress() { return ProductSettings::fsRomAddress; }
    static constexpr int getFSRomDataSize() { return ProductSettings::fsRomSize; }
    static constexpr int getPresetRomDataAddress() { return ProductSettings::presetRomAddress; }
    static constexpr int getPresetRomDataSize() { return ProductSettings::presetRomSize; }
};

// The product's display name as the window shows it (its title is built from
// it): a string that lives from static initialisation until the program ends,
// so it is there before the application object and through its shutdown.
extern const juce::String myProduct;
