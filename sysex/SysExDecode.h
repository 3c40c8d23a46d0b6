#pragma once

#include "sysex/SysExMessages.h"

#include <cstdint>

// The receiving direction of the link, free of JUCE: the updater's reply
// decoding, and the unpacking and number reading that the virtual pedal and
// the tests use on what the updater sends. Input here comes from outside the
// program, so every function checks its bounds and reports malformed input
// instead of trusting it.

// Unpacks 7-bit groups as written by Convert87 (7 bits to 8) into `dst`, which
// has room for `dstCapacity` bytes. Returns the number of bytes written, or -1
// when `src` is not a packing (a byte of 0x80 or more, a header bit for a
// position the group lacks, a group of a header alone, a negative length) or
// `dst` is too small. Nothing is written beyond the bytes reported.
int Convert78 (unsigned char* dst, int dstCapacity, const unsigned char* src, int len);

// The unpacked length of `packedLength` packed bytes, or -1 when no packing
// has that length.
int unpackedLength (int packedLength);

// Reads five 7-bit groups, least significant first. False when a group is 0x80
// or more, or the fifth holds more than bits 28 to 31.
bool readGroups5 (const unsigned char* src, uint32_t& value);

// Reads two 7-bit groups (0 to 16383). False when a group is 0x80 or more.
bool readGroups2 (const unsigned char* src, int& value);

// What one received message means to the waiting update worker. The caller
// stores deviceCode first (when storeDeviceCode) and then replyStatus (when
// storeReplyStatus), so that a worker which reads the status also reads the code.
struct ReplyDecoding
{
    bool storeReplyStatus = false;
    int replyStatus = ReplyStatus::none;
    bool storeDeviceCode = false;
    int deviceCode = 0;
    // An identity reply, accepted or not: the run's record keeps its bytes.
    bool identityReply = false;
};

// Decodes a complete received MIDI message (`size` raw bytes, byte 0 the
// status byte): a vendor status reply for `currentDeviceCode`, or an identity
// reply compared with `acceptedModelCodes` in order. Any other message, and
// one too short for the bytes its kind needs, stores nothing. Reads no byte at
// or beyond `size`.
ReplyDecoding decodeReply (const unsigned char* message, int size, int currentDeviceCode, const int* acceptedModelCodes,
                           int numAcceptedModelCodes);
