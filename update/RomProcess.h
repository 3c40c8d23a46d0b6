#pragma once

#include <cstdint>

// One erase or write step of the ROM procedure. A write step's `data` points
// into one of the panel's image blocks, which outlive every run; the record
// does not own it.
struct _RomProcess
{
    int32_t processType;   // 0 erase, 1 write
    uint32_t romAddress;   // flash address of the region's first byte
    uint32_t romSize;      // size of the region in bytes
    unsigned char* data;   // first image byte to write; null for an erase
    uint32_t dataSize;     // image bytes to write; 0 for an erase
};

// Poll limits, counted in pauses of the reply wait (1 ms each in the product).
constexpr int commandPollLimit = 30000; // identity, version-up, erase and processed
constexpr int packetPollLimit = 1000;   // each send of a code packet

// How a request-and-reply exchange with the pedal ended.
enum class ExchangeEnding
{
    reply,   // replyStatus holds the reply's status
    exit,    // the worker was asked to stop before a reply came
    timeout, // no reply within the poll limit
    unmatched // more replies than sends, or a failing reply overwritten unseen
};
