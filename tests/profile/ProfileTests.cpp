/*
 * Pins the constants the updater takes from the product's profile, so that a changed model code,
 * flash address, transfer size or manufacturer ID fails here. The tests share no state and may run
 * in any order.
 */
#include "firmware/DeviceFirmData.h"
#include "firmware/ProductSettings.h"

#include <gtest/gtest.h>

TEST (ProductProfile, ModelCodesInTableOrderAndZeroOutside)
{
    EXPECT_EQ (DeviceFirmData::getDeviceNum(), 2);
    EXPECT_EQ (DeviceFirmData::getDeviceId (0), 0x2A);
    EXPECT_EQ (DeviceFirmData::getDeviceId (1), 0x2B);
    // Index 2 is the first past the table; 1 << 30 times a four-byte element size wraps to 0 in 32
    // bits.
    for (int index : { 2, 3, -1, -2, 1 << 30 })
        EXPECT_EQ (DeviceFirmData::getDeviceId (index), 0) << index;

    // Codes travel inside System Exclusive: each must be a data byte.
    for (int i = 0; i < DeviceFirmData::getDeviceNum(); ++i)
        EXPECT_LT (DeviceFirmData::getDeviceId (i), 0x80);
}

TEST (ProductProfile, MemoryMapAndSizes)
{
    struct Region
    {
        const char* name;
        int start, size, end;
    };
    // With an end of 0 and the size checked as 0 below, main-info must also start at 0.
    const Region regions[] = {
        { "boot", DeviceFirmData::getBootRomDataAddress(), DeviceFirmData::getBootRomDataSize(), 0x040000 },
        { "main", DeviceFirmData::getMainRomDataAddress(), DeviceFirmData::getMainRomDataSize(), 0x0F0000 },
        { "main-info", DeviceFirmData::getMainInfoRomDataAddress(), DeviceFirmData::getMainInfoRomDataSize(), 0 },
        { "FS", DeviceFirmData::getFSRomDataAddress(), DeviceFirmData::getFSRomDataSize(), 0x3B7000 },
        { "preset", DeviceFirmData::getPresetRomDataAddress(), DeviceFirmData::getPresetRomDataSize(), 0x400000 },
    };
    // The sum alone would let start and size shift against each other, so the starts are pinned
    // separately below.
    for (const auto& r : regions)
        EXPECT_EQ (r.start + r.size, r.end) << r.name;

    EXPECT_EQ (DeviceFirmData::getBootRomDataAddress(), 0);
    EXPECT_EQ (DeviceFirmData::getMainInfoRomDataSize(), 0);
    // Ending at 0x400000, preset is thus 0x3000 bytes long.
    EXPECT_EQ (DeviceFirmData::getPresetRomDataAddress(), 0x3FD000);
    // boot, main and FS follow one another without gap or overlap.
    EXPECT_EQ (DeviceFirmData::getMainRomDataAddress(), regions[0].end);
    // FS therefore starts at 0x0F0000 and takes 0x2C7000 bytes.
    EXPECT_EQ (DeviceFirmData::getFSRomDataAddress(), regions[1].end);

    EXPECT_EQ (DeviceFirmData::getPacketSize(), 4096);
    EXPECT_EQ (DeviceFirmData::getSizeSendbuffer(), 65536);
}

TEST (ProductProfile, ProductNameAndManufacturerId)
{
    EXPECT_EQ (myProduct, "Pelvaro System v3.00");
    // A one-byte manufacturer ID: a data byte, and not the universal IDs.
    EXPECT_LT (ProductSettings::manufacturerId, 0x80);
    // In System Exclusive, 0x00 announces a three-byte ID.
    for (int reserved : { 0x00, 0x7E, 0x7F })
        EXPECT_NE (ProductSettings::manufacturerId, reserved);
}
