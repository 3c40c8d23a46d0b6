/*
 * Builds the two variable message bodies in a buffer the caller owns: a constant template goes in
 * first, then the fields are written over it at fixed offsets.
 */
#include "sysex/SysExMessages.h"

#include "sysex/SysExCodec.h"

#include <cstring>

using ProductSettings::manufacturerId;

const unsigned char exd_id[4] = { 0x7E, 0x00, 0x06, 0x01 };
const unsigned char exd_versionup[4] = { manufacturerId, 0x00, 0x00, VendorCommand::versionUp };
const unsigned char exd_packet_header[4] = { manufacturerId, 0x00, 0x00, VendorCommand::codePacket };
const unsigned char exd_processed[4] = { manufacturerId, 0x00, 0x00, VendorCommand::processed };
const unsigned char exd_erase[14] = { manufacturerId, 0x00, 0x00, VendorCommand::erase, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

void assembleRomErase (unsigned char* body, int deviceCode, uint32_t address, uint32_t size)
{
    std::memcpy (body, exd_erase, sizeof (exd_erase));
    // Has to follow the copy, which would otherwise put the template's 0x00 back in this byte.
    body[VendorCommand::deviceCodeOffset] = (unsigned char) (deviceCode & 0xFF);
    writeGroups5 (body + VendorCommand::addressOffset, address);
    writeGroups5 (body + VendorCommand::eraseSizeOffset, size);
}

// `body` needs room for 18,740 bytes at the maximum length of 16383, and must not overlap `data`.
int assembleCodePacket (unsigned char* body, int deviceCode, uint32_t address, int length, unsigned char* data)
{
    using namespace VendorCommand;

    std::memcpy (body, exd_packet_header, sizeof (exd_packet_header));
    body[deviceCodeOffset] = (unsigned char) (deviceCode & 0xFF);
    writeGroups5 (body + addressOffset, address);
    writeGroups2 (body + packetLengthOffset, length);

    // The CRC's position depends on this result: 256 image bytes pack to 293, so the CRC starts at
    // offset 304 and the body is 309 bytes long.
    const int packedLength = Convert87 (body + packetDataOffset, data, length);

    // The CRC covers the image bytes as they are in the image, not as packed.
    writeGroups5 (body + packetDataOffset + packedLength, CalcCrc32 (data, length));

    return packedLength + packetOverhead;
}
