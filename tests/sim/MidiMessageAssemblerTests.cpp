/*
 * Feeds byte pieces through one assembler per table row, gathers what its callback emits, and
 * compares both the messages and the count of cut ones with the row's expectation.
 */
#include "tools/virtual_pedal/MidiMessageAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

struct AssemblyCase
{
    const char* name;
    std::vector<Bytes> pieces; // as the port hands them over
    std::vector<Bytes> messages;
    // Messages begun but abandoned when another status byte arrives: F0 41 10 followed by F0
    // counts 1. Stray data bytes before any status are dropped without counting, and a realtime F8
    // inside a sysex cuts nothing.
    int64_t cut;
};

// The pedal's port hands over a raw device's reads, which cut the stream
// anywhere, or a sequencer's events: the messages must come out the same.
const AssemblyCase assemblyCases[] = {
    { "sysex_whole", { { 0xF0, 0x41, 0x10, 0xF7 } }, { { 0xF0, 0x41, 0x10, 0xF7 } }, 0 },
    { "sysex_over_three_reads",
      { { 0xF0, 0x41 }, { 0x10, 0x20 }, { 0x30, 0xF7 } },
      { { 0xF0, 0x41, 0x10, 0x20, 0x30, 0xF7 } },
      0 },
    { "sysex_cut_by_the_next", { { 0xF0, 0x41, 0x10 }, { 0xF0, 0x42, 0xF7 } }, { { 0xF0, 0x42, 0xF7 } }, 1 },
    { "sysex_cut_by_a_note", { { 0xF0, 0x41, 0x90, 0x3C, 0x40 } }, { { 0x90, 0x3C, 0x40 } }, 1 },
    { "realtime_inside_sysex", { { 0xF0, 0x41, 0xF8, 0x10, 0xF7 } }, { { 0xF8 }, { 0xF0, 0x41, 0x10, 0xF7 } }, 0 },
    { "note_split_over_reads", { { 0x90, 0x3C }, { 0x40 } }, { { 0x90, 0x3C, 0x40 } }, 0 },
    { "running_status", { { 0x90, 0x3C, 0x40, 0x3E }, { 0x40 } }, { { 0x90, 0x3C, 0x40 }, { 0x90, 0x3E, 0x40 } }, 0 },
    { "program_change_and_tune_request", { { 0xC0, 0x05, 0xF6 } }, { { 0xC0, 0x05 }, { 0xF6 } }, 0 },
    { "stray_data_bytes", { { 0x10, 0x20, 0xF0, 0x01, 0xF7 } }, { { 0xF0, 0x01, 0xF7 } }, 0 },
};

class Assembly : public ::testing::TestWithParam<AssemblyCase>
{
};

TEST_P (Assembly, whole_messages_from_any_pieces)
{
    const auto& c = GetParam();
    std::vector<Bytes> got;
    MidiMessageAssembler assembler ([&got] (Bytes m) { got.push_back (std::move (m)); });
    // The same assembler takes every piece, since unfinished messages and running status must
    // survive between calls: 3E ends one read, 40 opens the next, and 90 3E 40 comes out.
    for (const auto& piece : c.pieces)
        assembler.take (piece.data(), piece.size());
    // Order matters too: F8 is expected ahead of the sysex surrounding it.
    EXPECT_EQ (got, c.messages);
    EXPECT_EQ (assembler.cutMessages(), c.cut);
}

INSTANTIATE_TEST_SUITE_P (MidiMessageAssembler, Assembly, ::testing::ValuesIn (assemblyCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
