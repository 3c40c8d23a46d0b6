#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// How one message is written whole to a raw MIDI output that makes its writer
// wait for room: the decisions of the write loop, apart from the device, so
// that they hold without a sound system. The product's device is the ALSA raw
// MIDI output (midi/AlsaRawMidiOutput.cpp); the tests give a model of one.

// What the write loop needs of the device and of the thread that sends.
class RawMidiWriteTarget
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~RawMidiWriteTarget() = default;

    // Takes what fits of the bytes without waiting: the number taken, -EAGAIN
    // when the output buffer is full, any other negative number when the
    // device has failed (-ENODEV: unplugged).
    virtual long write (const uint8_t* data, size_t size) = 0;
    // Room in the output buffer in bytes; negative when the device has failed.
    virtual long room() = 0;
    // Waits up to `timeoutMs` for the device to take bytes. False when the
    // device reports an error or hang-up; a timeout is not one.
    virtual bool waitForRoom (int timeoutMs) = 0;
    // Discards what the device has not taken yet.
    virtual void drop() = 0;
    // Whether the sending thread has been asked to stop.
    virtual bool stopRequested() = 0;
    virtual Clock::time_point now() { return Clock::now(); }
};

enum class RawMidiWriteOutcome
{
    sent,    // the device has taken the whole message
    stalled, // the device took nothing for the stall limit; the rest was dropped
    stopped, // the sending thread was asked to stop; what the device had not taken was dropped
    gone     // the device failed (unplugged); nothing more can be written or dropped
};

struct RawMidiWriteLimits
{
    // A device that takes nothing for this long fails the send rather than
    // holding the worker.
    std::chrono::milliseconds stallLimit { 1000 };
    // The longest single wait for the device, and so the longest a request to
    // stop goes unseen: far inside the time the panel gives the worker to stop.
    int waitSliceMs = 10;
};

// Writes the message and returns once the device has taken it, so that the
// wait for the pedal's reply starts when the message has left rather than
// while up to a buffer's worth still waits in the kernel. The device wakes its
// writer only when its buffer has `wakeLevel` bytes of room (all of it but one
// byte), so "room for more" and "the message has gone" are the same wake-up. A full code packet takes about 1.5 s at the 31,250 baud of a
// DIN MIDI cable; a request to stop ends the write within one wait slice, what
// the device has not taken is dropped, and the send returns.
RawMidiWriteOutcome writeWholeMessage (RawMidiWriteTarget& target, const uint8_t* data, size_t size, size_t wakeLevel,
                                       const RawMidiWriteLimits& limits = {});
