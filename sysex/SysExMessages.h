#pragma once

#include "firmware/ProductSettings.h"

#include <cstddef>
#include <cstdint>

// The fixed bytes of every message the updater sends, without the F0 and F7
// that juce::MidiMessage::createSysExMessage adds. Byte 2 of each vendor
// template stands in for the device code and is overwritten in sendBuffer
// before every send; the templates themselves are never written.

// MIDI universal identity request (General Information, sub-IDs 06 01), device ID 0.
extern const unsigned char exd_id[4];
extern const unsigned char exd_versionup[4];
extern const unsigned char exd_packet_header[4];
extern const unsigned char exd_processed[4];
extern const unsigned char exd_erase[14];

// Layout of a vendor command body (offsets in the body, one less than on the wire).
namespace VendorCommand
{
constexpr unsigned char versionUp = 0x01;
constexpr unsigned char codePacket = 0x02;
constexpr unsigned char processed = 0x04;
constexpr unsigned char erase = 0x0A;

constexpr int deviceCodeOffset = 2;
constexpr int commandOffset = 3;
constexpr int addressOffset = 4;   // five groups, erase and code packet
constexpr int eraseSizeOffset = 9; // five groups
constexpr int eraseBodyLength = 14;
constexpr int packetLengthOffset = 9;      // two groups
constexpr int packetDataOffset = 11;       // packed image bytes, then five CRC groups
constexpr int packetOverhead = 16;         // body bytes of a code packet besides its data
constexpr int maxPacketDataLength = 16383; // what the two length groups can describe

// A code packet's bytes on the wire for `imageBytes` of image: F0, the body
// with the image bytes packed seven to eight, F7.
constexpr int codePacketWireBytes (int imageBytes) { return imageBytes + (imageBytes + 6) / 7 + packetOverhead + 2; }

// The image bytes a code packet carries when the output delivers messages of
// at most `largestWholeMessage` bytes whole (0: no limit): the product's
// packet size, halved until a packet fits. Every full packet's stretch of an
// image then goes as equal shorter packets, each at its own address, as the
// last packet of an image is already shorter.
constexpr int codePacketImageBytes (int productPacketSize, std::size_t largestWholeMessage)
{
    int bytes = productPacketSize;
    while (largestWholeMessage > 0 && bytes > 1 && (std::size_t) codePacketWireBytes (bytes) > largestWholeMessage)
        bytes /= 2;
    return bytes;
}
} // namespace VendorCommand

// The status byte of the pedal's vendor reply (byte 5 on the wire), as far as
// the updater gives it a meaning; every other value is some other failure.
namespace PedalStatus
{
constexpr int accepted = 0x00;           // the command was carried out
constexpr int notInVersionUpMode = 0x0B; // the pedal is not in its version-up mode
constexpr int failure = 0xFF;            // the pedal reports that the command failed
} // namespace PedalStatus

// What the reply decoder stores in replyStatus besides a status byte.
namespace ReplyStatus
{
constexpr int none = -1;                             // no reply yet
constexpr int modelAccepted = PedalStatus::accepted; // an identity reply naming an accepted model
constexpr int modelNotAccepted = 100;                // an identity reply naming another model
} // namespace ReplyStatus

// Body assembly shared by the update's command builders and the fuzz target; each
// writes every byte of the body it describes and nothing beyond it.

// 14-byte erase body for the region at `address` of `size` bytes.
void assembleRomErase (unsigned char* body, int deviceCode, uint32_t address, uint32_t size);

// Code packet body carrying `length` image bytes (0 to 16383) for flash
// address `address`; returns the body length, packed length + 16.
int assembleCodePacket (unsigned char* body, int deviceCode, uint32_t address, int length, unsigned char* data);
