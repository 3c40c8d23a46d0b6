#include "firmware/DeviceFirmData.h"

#include "firmware/ProductSettings.h"

const unsigned char toskelDeviceId[2] = { ProductSettings::acceptedModelCodes[0],
                                          ProductSettings::acceptedModelCodes[1] };

const juce::String myProduct (ProductSettings::productName);

int DeviceFirmData::getDeviceNum() { return (int) sizeof (toskelDeviceId); }

int DeviceFirmData::getDeviceId (int index)
{
    // Compared as unsigned, so a negative index is out of range as well.
    if ((unsigned int) index > 1u)
        return 0;

    return toskelDeviceId[index];
}

int DeviceFirmData::getPacketSize() { return ProductSettings::packetSize; }
int DeviceFirmData::getSizeSendbuffer() { return ProductSettings::sendBufferSize; }

int DeviceFirmData::getBootRomDataAddress() { return ProductSettings::bootRomAddress; }
int DeviceFirmData::getBootRomDataSize() { return ProductSettings::bootRomSize; }
int DeviceFirmData::getMainRomDataAddress() { return ProductSettings::mainRomAddress; }
int DeviceFirmData::getMainRomDataSize() { return ProductSettings::mainRomSize; }
int DeviceFirmData::getMainInfoRomDataAddress() { return ProductSettings::mainInfoRomAddress; }
int DeviceFirmData::getMainInfoRomDataSize() { return ProductSettings::mainInfoRomSize; }
int DeviceFirmData::getFSRomDataAddress() { return ProductSettings::fsRomAddress; }
int DeviceFirmData::getFSRomDataSize() { return ProductSettings::fsRomSize; }
int DeviceFirmData::getPresetRomDataAddress() { return ProductSettings::presetRomAddress; }
int DeviceFirmData::getPresetRomDataSize() { return ProductSettings::presetRomSize; }
