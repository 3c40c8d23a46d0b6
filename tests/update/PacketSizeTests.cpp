// Code packets as long as the output delivers whole. An output that cuts
// longer messages (a browser's MIDI on Linux, through a sound card's 4 KiB
// buffer) gets each 4,096-byte stretch of an image as two packets of 2,048
// image bytes, the second at the address plus 2,048: the same code packet
// with a shorter length, as every image's last packet already is.

#include "UpdateWorld.h"
#include "sysex/SysExMessages.h"
#include "update/RunRecordFormat.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
using Packets = std::vector<std::pair<uint32_t, int>>; // offset in the region, image bytes

const char* const completed = "Firmware update completed!";

struct LimitCase
{
    size_t largestWhole;
    int imageBytes;
};

class PacketSizeForLimit : public ::testing::TestWithParam<LimitCase>
{
};

// The code packets received for the region at `start`, in order, as
// offsets from it and lengths, from the bytes on the wire.
Packets packetsAt (const std::vector<std::vector<uint8_t>>& received, uint32_t start, uint32_t size)
{
    Packets packets;
    for (const auto& m : received)
    {
        if (m.size() < 12 || m[1] != ProductSettings::manufacturerId || m[4] != VendorCommand::codePacket)
            continue;
        uint32_t address = 0;
        for (int k = 0; k < 5; ++k)
            address |= (uint32_t) m[5 + (size_t) k] << (7 * k);
        if (address >= start && address < start + size)
            packets.push_back ({ address - start, m[10] | (m[11] << 7) });
    }
    return packets;
}

struct CutCase
{
    const char* name;
    size_t imageBytes;
    size_t largestWhole;
    Packets packets; // of each of the three images
};

class PacketCutting : public ::testing::TestWithParam<CutCase>
{
};
} // namespace

TEST_P (PacketSizeForLimit, IsTheProductsSizeOrTheLargestHalfThatFits)
{
    EXPECT_EQ (RecordingEngine::codePacketImageBytes (ProductSettings::packetSize, GetParam().largestWhole),
               GetParam().imageBytes);
}

INSTANTIATE_TEST_SUITE_P (Update, PacketSizeForLimit,
                          ::testing::Values (LimitCase { 0, 4096 },    // no limit
                                             LimitCase { 4700, 4096 }, // a full packet fits exactly
                                             LimitCase { 4699, 2048 },
                                             LimitCase { 4096,
                                                         2048 }, // the sound card's buffer: 2,359 bytes on the wire
                                             LimitCase { 2359, 2048 }, LimitCase { 2358, 1024 }));

TEST_P (PacketCutting, SendsEachImageInPacketsTheOutputDeliversWhole)
{
    const auto& c = GetParam();
    UpdateWorld world (TestImages::loaded (TestImages::image (c.imageBytes, 1), TestImages::image (c.imageBytes, 2),
                                           TestImages::image (c.imageBytes, 3)));
    world.midi.setLargestWholeMessage (c.largestWhole);

    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { completed });
    EXPECT_TRUE (world.flashHoldsImages());
    const auto received = world.pedal.getReceived();
    for (const auto& [start, size] :
         { std::pair<int, int> { DeviceFirmData::getBootRomDataAddress(), DeviceFirmData::getBootRomDataSize() },
           { DeviceFirmData::getFSRomDataAddress(), DeviceFirmData::getFSRomDataSize() },
           { DeviceFirmData::getMainRomDataAddress(), DeviceFirmData::getMainRomDataSize() } })
    {
        EXPECT_EQ (packetsAt (received, (uint32_t) start, (uint32_t) size), c.packets) << "region at " << start;
    }
    if (c.largestWhole > 0)
    {
        for (const auto& m : received)
        {
            EXPECT_LE (m.size(), c.largestWhole);
        }
    }

    // The record says the size and why.
    const auto packetBytes = c.largestWhole > 0 ? 2048 : 4096;
    const auto line =
        RunRecordFormat::codePackets + juce::String (packetBytes) + " image bytes, "
        + juce::String (VendorCommand::codePacketWireBytes (packetBytes)) + " bytes on the wire"
        + (c.largestWhole > 0 ? juce::String (RunRecordFormat::outputLimit) + "4096 bytes whole" : juce::String());
    EXPECT_TRUE (juce::StringArray::fromLines (world.engine->getRecord().getText()).contains (line))
        << world.engine->getRecord().getText();
}

INSTANTIATE_TEST_SUITE_P (
    Update, PacketCutting,
    ::testing::Values (
        // An empty image still goes as one packet of no bytes at its region's start.
        CutCase { "empty", 0, 4096, { { 0, 0 } } }, CutCase { "one_byte", 1, 4096, { { 0, 1 } } },
        CutCase { "one_short_packet", 2048, 4096, { { 0, 2048 } } },
        CutCase { "one_full_stretch", 4096, 4096, { { 0, 2048 }, { 2048, 2048 } } },
        CutCase { "a_byte_past_a_stretch", 4097, 4096, { { 0, 2048 }, { 2048, 2048 }, { 4096, 1 } } },
        CutCase { "last_packet_shorter",
                  10000,
                  4096,
                  { { 0, 2048 }, { 2048, 2048 }, { 4096, 2048 }, { 6144, 2048 }, { 8192, 1808 } } },
        // No limit: the product's packets.
        CutCase { "no_limit", 10000, 0, { { 0, 4096 }, { 4096, 4096 }, { 8192, 1808 } } },
        CutCase { "no_limit_a_byte_past", 4097, 0, { { 0, 4096 }, { 4096, 1 } } }),
    [] (const auto& info) { return std::string (info.param.name); });
