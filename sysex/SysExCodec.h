#pragma once

#include <cstdint>

// The two codecs of a code packet's image data, free of JUCE and of state so
// that the updater, the virtual pedal and the tests share one copy.
//
// Seven-bit packing: the input is cut into groups of 7 bytes; each group is
// sent as one header byte followed by its bytes with the top bit removed. Bit 6
// of the header holds the top bit of the group's first byte, bit 0 that of the
// seventh; bit 7 and the bits of positions a short last group lacks stay 0.

// 256 entries of the reflected CRC-32 of polynomial 0xEDB88320.
extern const uint32_t CRC32_table[256];

// Packs `len` bytes of `src` into `dst` (8 bits to 7). Returns the number of
// bytes written, len + ceil(len / 7), or 0 when len is 0 or less. `dst` must
// have room for that many bytes and must not overlap `src`; nothing beyond them
// is written.
int Convert87 (unsigned char* dst, unsigned char* src, int len);

// CRC-32 of IEEE 802.3 without its final inversion (CRC-32/JAMCRC): register
// starts at 0xFFFFFFFF and is returned as it stands after the last byte.
uint32_t CalcCrc32 (unsigned char* data, int len);

// Numbers travel in 7-bit groups, least significant first. A 32-bit value
// (address, size, CRC) takes five groups, the fifth being bits 28 to 31; a
// packet's data length takes two groups, bits 0 to 6 and 7 to 13.
void writeGroups5 (unsigned char* dst, uint32_t value);
void writeGroups2 (unsigned char* dst, int value);
