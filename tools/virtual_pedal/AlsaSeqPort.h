#pragma once

#include "tools/virtual_pedal/MidiMessageAssembler.h"
#include "tools/virtual_pedal/PedalPort.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One ALSA sequencer client with one duplex port that others subscribe to, as
// a USB-MIDI device's port appears: the updater lists it, reads from it and
// writes to it. Incoming events are put together into whole MIDI messages on a
// reader thread of its own; outgoing messages leave as one event each.
//
// The reader thread only reads: whoever receives a message must hand it on
// quickly, so that the client's input pool drains while the rest of the
// program is busy.
class AlsaSeqPort final : public PedalPort
{
public:
    struct Statistics
    {
        int64_t events = 0;        // sequencer events read
        int64_t messages = 0;      // whole messages handed on
        int64_t overruns = 0;      // times the kernel said events were lost (input pool full)
        int64_t cutMessages = 0;   // SysEx ended by anything but F7, or by a new status byte
        int64_t failedSends = 0;   // replies the sequencer refused
        size_t largestMessage = 0; // bytes, F0 and F7 included
        int inputPoolCells = 0;    // as granted by the kernel
    };

    // Opens the client and its port, both named `name`, asks the kernel for an
    // input pool of `inputPoolCells` cells and starts reading. isOpen() tells
    // whether that worked; error() says why not.
    AlsaSeqPort (const std::string& name, int inputPoolCells, MessageHandler handler);
    ~AlsaSeqPort() override;

    bool isOpen() const noexcept override { return seq != nullptr && port >= 0; }
    const std::string& error() const noexcept override { return lastError; }
    int clientId() const noexcept { return client; }
    int portId() const noexcept { return port; }

    // Sends one whole message to every subscriber. Callable from any thread.
    bool send (const std::vector<uint8_t>& message) override;
    std::string whereText() const override;
    std::string countsText() const override;
    size_t largestMessage() const override { return assembler.largestMessage(); }

    // The reader thread waits this long before each read: only for showing
    // what a reader that falls behind costs.
    void setReadDelayMillis (int millis) noexcept { readDelayMillis = millis; }

    Statistics statistics() const;

private:
    void readLoop();
    void takeEvent (const snd_seq_event_t& event);

    snd_seq_t* seq = nullptr;
    int client = -1, port = -1;
    std::string lastError;

    // Reader thread only (its counts are read from any).
    MidiMessageAssembler assembler;
    snd_midi_event_t* decoder = nullptr;

    std::mutex sendLock;
    mutable std::mutex statsLock;
    Statistics stats;

    std::atomic<int> readDelayMillis { 0 };
    std::atomic<bool> quit { false };
    int wakePipe[2] = { -1, -1 };
    std::thread reader;
};
