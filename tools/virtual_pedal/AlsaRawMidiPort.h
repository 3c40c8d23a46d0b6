#pragma once

#include "tools/virtual_pedal/MidiMessageAssembler.h"
#include "tools/virtual_pedal/PedalPort.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// A sound card's raw MIDI device file (/dev/snd/midiC1D0) held by the pedal
// itself, as a device's own firmware holds its end of the cable: no
// sequencer port of the pedal's for anyone to list or subscribe to, and
// nothing of the card's asked for but that file, so the card may be hidden
// from every other program. The input buffer is asked for at
// `inputBufferBytes`, so that a message arriving faster than the reader is
// scheduled is not lost in the kernel. A device that goes (unplugged) ends
// the reading and is closed at once, since its card is freed only once every
// file of it is; sends then fail.
class AlsaRawMidiPort final : public PedalPort
{
public:
    AlsaRawMidiPort (const std::string& devicePath, size_t inputBufferBytes, MessageHandler handler);
    ~AlsaRawMidiPort() override;

    // Whether it opened: asked before anything is sent.
    bool isOpen() const noexcept override { return opened; }
    const std::string& error() const noexcept override { return lastError; }
    bool send (const std::vector<uint8_t>& message) override;
    std::string whereText() const override;
    std::string countsText() const override;
    size_t largestMessage() const override { return assembler.largestMessage(); }

private:
    void readLoop();
    void closeDevice();

    const std::string path;
    int fd = -1; // closed by the reader when the device goes, under deviceLock
    bool opened = false;
    size_t inputBufferBytes = 0; // as granted
    std::string lastError;
    MidiMessageAssembler assembler;

    std::mutex deviceLock;
    std::atomic<int64_t> bytesRead { 0 };
    std::atomic<int64_t> overruns { 0 };
    std::atomic<int64_t> failedSends { 0 };
    std::atomic<bool> quit { false };
    int wakePipe[2] = { -1, -1 };
    std::thread reader;
};
