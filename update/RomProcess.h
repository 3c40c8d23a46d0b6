#pragma once

#include <cstdint>

// One erase or write step of the ROM procedure. A write step's `data` points
// into one of the engine's image blocks, which outlive every run; the record
// does not own it. The name, reserved-looking as it is, is kept for
// compatibility with the product's design.
struct _RomProcess
{
    int32_t processType; // 0 erase, 1 write
    uint32_t romAddress; // flash address of the region's first byte
    uint32_t romSize;    // size of the region in bytes
    unsigned char* data; // first image byte to write; null for an erase
    uint32_t dataSize;   // image bytes to write; 0 for an erase
};
