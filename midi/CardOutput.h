#pragma once

#include "midi/DeviceCloser.h"
#include "midi/MidiSystem.h"
#include "midi/RawMidiRoute.h"

#include <memory>
#include <optional>
#include <string>

// What of the MIDI system differs by platform. On Linux a sound card's port (a
// USB-MIDI pedal) is written through the card's raw MIDI device, which makes
// its writer wait for the device, where the sequencer's bridge to the card
// would cut every message longer than the card's output buffer; every other
// output, and every output elsewhere, is JUCE's. The build chooses the
// platform's version (cmake/Sources.cmake): midi/CardOutputAlsa.cpp on Linux,
// midi/CardOutputNone.cpp everywhere else.

// The card's own output behind the JUCE output of this identifier, as the MIDI
// probe prints it ("raw hw:2,0,0"); nothing when JUCE's output is the way.
std::optional<std::string> findCardOutput (const juce::String& identifier);

struct CardOutput
{
    // Whether the output is a card's port that the platform writes itself.
    // When false the caller opens JUCE's output.
    bool isCardPort = false;
    // The card's output; nullptr when it cannot be opened (another program
    // holds it). The output is then not opened at all: JUCE's way to the same
    // port would cut the code packets.
    std::unique_ptr<MidiOutputPort> port;
    // Without a port: why not, in the system's words (midi/OpenRefusal.h).
    juce::String whyNot;
    // The card's output, opened or not, when isCardPort.
    std::optional<RawMidiAddress> address;
};

// Opens the card's own output behind the JUCE output of this identifier. An
// output that must be closed off the caller's thread (an unplugged card's) is
// closed through `closer`, which must outlive it.
CardOutput openCardOutput (const juce::String& identifier, DeviceCloser& closer);

// The run record's MIDI line for a run over the JUCE input and output of
// these identifiers, the output through `cardOutput` when it is a card's
// (empty identifiers: ports not opened); empty where the platform has nothing
// to add to the ports' names.
juce::String describeMidiRoute (const juce::String& inputIdentifier, const juce::String& outputIdentifier,
                                const std::optional<RawMidiAddress>& cardOutput);

// Called before every device scan: keeps the platform's MIDI library from
// printing on stderr what the device lists say anyway.
void quietMidiLibrary();
