#pragma once

#include "update/RunRecordFormat.h"

#include <algorithm>
#include <array>
#include <atomic>

// The first identity reply of a run, byte for byte, for the run's record: a
// helper reads the pedal's own revision bytes there, which the run does not
// act on. Kept by the MIDI input thread, read by the worker once the identity
// step has ended.
//
// Written at most once between two resets: the input thread claims the copy
// before it writes the bytes and publishes it after, so the worker reads
// either nothing or one whole reply, never one that a later copy is
// overwriting.
class FirstIdentityReply
{
public:
    static constexpr int maxBytes = RunRecordFormat::maxIdentityBytes;

    struct Copy
    {
        std::array<unsigned char, maxBytes> bytes {};
        int kept = 0; // bytes held, at most maxBytes
        int size = 0; // the reply's whole size
    };

    // Before the run's input starts: no reply kept.
    void reset() noexcept { state.store (empty); }

    // MIDI input thread: keeps this reply when none is kept yet.
    void keep (const unsigned char* message, int size) noexcept
    {
        int expected = empty;
        if (size <= 0 || ! state.compare_exchange_strong (expected, writing, std::memory_order_acquire))
            return;

        copy.size = size;
        copy.kept = std::min (size, maxBytes);
        std::copy (message, message + copy.kept, copy.bytes.begin());
        state.store (written, std::memory_order_release);
    }

    // Worker: the reply kept, or false when none has come.
    bool read (Copy& out) const noexcept
    {
        if (state.load (std::memory_order_acquire) != written)
            return false;
        out = copy;
        return true;
    }

private:
    static constexpr int empty = 0;
    static constexpr int writing = 1;
    static constexpr int written = 2;

    // Claimed (writing) by the input thread before `copy` is written, and set
    // to written after: the worker reads `copy` only once it has seen written.
    std::atomic<int> state { empty };
    Copy copy;
};
