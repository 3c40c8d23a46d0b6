#pragma once

#include "tools/virtual_pedal/MidiMessageAssembler.h"
#include "tools/virtual_pedal/PedalPort.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// A sound card's raw MIDI device held by the pedal itself, as a device's own
// firmware holds its end of the cable: no sequencer port of the pedal's for
// anyone to list or subscribe to. The input buffer is asked for at
// `inputBufferBytes`, so that a message arriving faster than the reader is
// scheduled is not lost in the kernel. A device that goes (unplugged) ends the
// reading; sends then fail.
class AlsaRawMidiPort final : public PedalPort
{
public:
    AlsaRawMidiPort (const std::string& device, size_t inputBufferBytes, MessageHandler handler);
    ~AlsaRawMidiPort() override;

    // Whether it opened: asked before the reader starts.
    bool isOpen() const noexcept override { return opened; }
    const std::string& error() const noexcept override { return lastError; }
    bool send (const std::vector<uint8_t>& message) override;
    std::string whereText() const override;
    std::string countsText() const override;
    size_t largestMessage() const override { return assembler.largestMessage(); }

private:
    void readLoop();

    const std::string device;
    // Closed by the reader when the device goes, under sendLock.
    snd_rawmidi_t* input = nullptr;
    snd_rawmidi_t* output = nullptr;
    bool opened = false;
    size_t inputBufferBytes = 0; // as granted
    std::string lastError;
    MidiMessageAssembler assembler;

    std::mutex sendLock;
    std::atomic<int64_t> bytesRead { 0 };
    std::atomic<int64_t> overruns { 0 };
    std::atomic<int64_t> failedSends { 0 };
    std::atomic<bool> quit { false };
    int wakePipe[2] = { -1, -1 };
    std::thread reader;
};
