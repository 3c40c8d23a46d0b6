#pragma once

// Every setting that ties this updater to one pedal model lives here and
// nowhere else: MIDI IDs, model codes, sizes, the flash memory map and the
// digests of the images that ship with this build.

namespace ProductSettings
{
// The MIDI manufacturer ID reserved for non-commercial use: the pedal's maker
// is not a registered MIDI manufacturer. A one-byte ID, never 0x00, 0x7E or 0x7F.
constexpr unsigned char manufacturerId = 0x7D;

// Model codes accepted in an identity reply, entry 0 first.
constexpr unsigned char acceptedModelCodes[2] = { 0x2A, 0x2B };

constexpr const char* productName = "Pelvaro System v3.00";

constexpr int packetSize = 0x1000;      // image bytes per code packet
constexpr int sendBufferSize = 0x10000; // room for the largest command body

// Flash memory map of the pedal (byte addresses, sizes in bytes).
constexpr int bootRomAddress = 0x000000;
constexpr int bootRomSize = 0x040000;
constexpr int mainRomAddress = 0x040000;
constexpr int mainRomSize = 0x0B0000;
constexpr int mainInfoRomAddress = 0;
constexpr int mainInfoRomSize = 0;
constexpr int fsRomAddress = 0x0F0000;
constexpr int fsRomSize = 0x2C7000;
constexpr int presetRomAddress = 0x3FD000;
constexpr int presetRomSize = 0x003000;

// MD5 digests of the firmware images shipped in resources/, as 32 lowercase
// hex digits. An image loads only when its file has exactly this digest, and
// the build fails when a shipped file does not (cmake/CheckImageDigests.cmake).
// Replacing an image means replacing its digest here too.
constexpr const char* bootImageDigest = "b63cdb4808f682375b0fa157659239d4";
constexpr const char* fsImageDigest = "33d2f59078a3affd7d84de868e090b68";
constexpr const char* mainImageDigest = "7359155fe9649b075ffd8e6e96407c6c";
} // namespace ProductSettings
