// libFuzzer target for the SysEx link, JUCE-free: the first input byte picks
// what the rest feeds.
//   0: a received MIDI message into the reply decoding the input callback uses
//   1: an arbitrary length, address and data into the code packet assembly
//   2: an arbitrary packed stream into the unpacker of the receiving side
//   3: an arbitrary address and size into the erase assembly
// Each mode checks the properties that must hold for every input and traps
// on a violation; ASan and UBSan report bad reads, writes and arithmetic.

#include "firmware/ProductSettings.h"
#include "sysex/SysExCodec.h"
#include "sysex/SysExDecode.h"
#include "sysex/SysExMessages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

uint32_t take32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

void fuzzReply (const uint8_t* data, size_t size)
{
    if (size < 1)
        return;

    const int currentDeviceCode = data[0];
    const int accepted[2] = { ProductSettings::acceptedModelCodes[0], ProductSettings::acceptedModelCodes[1] };

    // Exactly the message's bytes on the heap, so a read past it is seen.
    const size_t messageSize = size - 1;
    std::unique_ptr<unsigned char[]> message (new unsigned char[messageSize == 0 ? 1 : messageSize]);
    std::memcpy (message.get(), data + 1, messageSize);

    const auto r =
        decodeReply (messageSize == 0 ? nullptr : message.get(), (int) messageSize, currentDeviceCode, accepted, 2);

    if (r.storeDeviceCode)
        check (r.storeReplyStatus && r.replyStatus == 0
               && (r.deviceCode == accepted[0] || r.deviceCode == accepted[1]));

    if (! r.storeReplyStatus)
        return;

    const unsigned char* m = message.get();
    check (messageSize >= 6 && m[0] == 0xF0);
    check (r.replyStatus >= 0 && r.replyStatus <= 255);

    if (m[1] == ProductSettings::manufacturerId)
        check (m[3] == currentDeviceCode && m[4] == 0 && r.replyStatus == m[5] && ! r.storeDeviceCode);
    else
        check (messageSize >= 7 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x02
               && (r.replyStatus == 0 || r.replyStatus == 100) && (r.replyStatus == 0) == r.storeDeviceCode);
}

void fuzzCodePacket (const uint8_t* data, size_t size)
{
    if (size < 7)
        return;

    const uint32_t address = take32 (data);
    const int deviceCode = data[4] & 0x7F;

    // Mostly as many bytes as the input carries; when the device code byte is
    // 0xFF, any length the two length groups describe, the data repeated to
    // fill it. Long packets are slow to check, so they stay a small share.
    const bool anyLength = data[4] == 0xFF;
    const int lengthField = (data[5] | (data[6] << 8)) & 0x3FFF;
    data += 7;
    size -= 7;
    const int length = anyLength ? lengthField : (int) (size < 16383 ? size : 16383);

    // The image bytes: the rest of the input, repeated up to the length.
    std::vector<unsigned char> image ((size_t) length, 0x80);
    for (size_t done = 0; size > 0 && done < image.size(); done += size)
        std::memcpy (image.data() + done, data, std::min (size, image.size() - done));
    const auto original = image;

    // A body buffer of exactly the size the packet needs.
    const int packed = length + (length + 6) / 7;
    const int bodyLength = packed + VendorCommand::packetOverhead;
    std::unique_ptr<unsigned char[]> body (new unsigned char[(size_t) bodyLength]);

    check (assembleCodePacket (body.get(), deviceCode, address, length, image.data()) == bodyLength);
    check (image == original);

    check (std::all_of (body.get(), body.get() + bodyLength, [] (unsigned char b) { return b < 0x80; }));

    check (std::memcmp (body.get(), exd_packet_header, 2) == 0 && body[2] == deviceCode && body[3] == 0x02);

    uint32_t readAddress = 0, readCrc = 0;
    int readLength = -1;
    check (readGroups5 (body.get() + VendorCommand::addressOffset, readAddress) && readAddress == address);
    check (readGroups2 (body.get() + VendorCommand::packetLengthOffset, readLength) && readLength == length);

    std::vector<unsigned char> unpacked ((size_t) length + 1);
    check (Convert78 (unpacked.data(), length, body.get() + VendorCommand::packetDataOffset, packed) == length);
    unpacked.resize ((size_t) length);
    check (unpacked == original);

    check (readGroups5 (body.get() + VendorCommand::packetDataOffset + packed, readCrc));
    check (readCrc == CalcCrc32 (image.data(), length));
}

void fuzzUnpack (const uint8_t* data, size_t size)
{
    if (size < 1)
        return;

    // Room for exactly the unpacked length, up to two bytes less or more.
    std::vector<unsigned char> packed (data + 1, data + size);
    const int fitting = std::max (unpackedLength ((int) packed.size()), 0);
    const int capacity = std::max (fitting + data[0] % 5 - 2, 0);
    std::unique_ptr<unsigned char[]> out (new unsigned char[(size_t) capacity + 1]);

    const int n = Convert78 (out.get(), capacity, packed.data(), (int) packed.size());
    if (n < 0)
        return;

    // Every accepted stream is exactly what packing its result gives back.
    check (n <= capacity && n == unpackedLength ((int) packed.size()));
    std::vector<unsigned char> repacked ((size_t) n + (size_t) (n + 6) / 7 + 1);
    check (Convert87 (repacked.data(), out.get(), n) == (int) packed.size());
    check (packed.empty() || std::memcmp (repacked.data(), packed.data(), packed.size()) == 0);
}

void fuzzErase (const uint8_t* data, size_t size)
{
    if (size < 9)
        return;

    const uint32_t address = take32 (data), regionSize = take32 (data + 4);
    std::unique_ptr<unsigned char[]> body (new unsigned char[VendorCommand::eraseBodyLength]);
    assembleRomErase (body.get(), data[8] & 0x7F, address, regionSize);

    uint32_t a = 0, s = 0;
    check (readGroups5 (body.get() + VendorCommand::addressOffset, a) && a == address);
    check (readGroups5 (body.get() + VendorCommand::eraseSizeOffset, s) && s == regionSize);
    check (body[3] == 0x0A && body[2] == (data[8] & 0x7F));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    switch (data[0] & 3)
    {
        case 0: fuzzReply (data + 1, size - 1); break;
        case 1: fuzzCodePacket (data + 1, size - 1); break;
        case 2: fuzzUnpack (data + 1, size - 1); break;
        default: fuzzErase (data + 1, size - 1); break;
    }

    return 0;
}
