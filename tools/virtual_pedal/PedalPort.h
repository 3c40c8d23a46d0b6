#pragma once

#include "tools/virtual_pedal/MidiMessageAssembler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the virtual pedal meets the kernel's MIDI system: its own sequencer
// port (AlsaSeqPort.h), or a sound card's raw MIDI device it holds itself
// (AlsaRawMidiPort.h). Whole messages come to the handler on a reader thread
// of the port's own, which only reads and hands on; send() may be called from
// any thread.
class PedalPort
{
public:
    using MessageHandler = MidiMessageAssembler::MessageHandler;

    virtual ~PedalPort() = default;

    virtual bool isOpen() const noexcept = 0;
    virtual const std::string& error() const noexcept = 0;
    virtual bool send (const std::vector<uint8_t>& message) = 0;

    // "ALSA ...": where the pedal listens, for the line that says it is ready.
    virtual std::string whereText() const = 0;
    // The longest message handed on so far, in bytes.
    virtual size_t largestMessage() const = 0;
    // What the port saw: reads, overruns, cut messages, failed sends.
    virtual std::string countsText() const = 0;
};
