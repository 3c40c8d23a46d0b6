#pragma once

#include <optional>
#include <string>
#include <vector>

// Which sequencer ports the updater writes to through a sound card's raw MIDI
// device instead of through the sequencer. The kernel's bridge from the
// sequencer to a card copies each event into the card's output buffer without
// waiting and drops what does not fit, so a code packet longer than that
// buffer arrives cut; the raw MIDI device blocks its writer instead. These
// rules take plain values so that they hold without a sound system.

struct SequencerAddress
{
    int client = -1;
    int port = -1;
};

// JUCE's ALSA backend names every device "client-port" (for example "24-0").
std::optional<SequencerAddress> sequencerAddressFromIdentifier (const std::string& identifier);

// One output subdevice of a card's raw MIDI devices, as the card lists it.
struct RawMidiSubdevice
{
    int device = 0;
    int subdevice = 0;
    std::string name;
};

struct RawMidiAddress
{
    int card = -1;
    int device = 0;
    int subdevice = 0;

    // The name ALSA opens it by: "hw:CARD,DEV,SUB".
    std::string deviceName() const;
    // Its file: "/dev/snd/midiCCARDDDEV".
    std::string devicePath() const;
};

// The raw MIDI output behind a sequencer port, or nothing when the port stays on
// the sequencer. `clientCard` is the card the sequencer reports for the port's
// client (negative for an application's client). The kernel names a card's port
// after its raw MIDI subdevice, so the port is the card's when exactly one of
// the card's output subdevices carries its name; a port whose name matches none
// (a card's own sequencer client, such as a virtual MIDI card's) or several
// stays on the sequencer rather than being written to a guessed subdevice.
std::optional<RawMidiAddress> rawMidiOutputForPort (int clientCard, const std::string& portName,
                                                    const std::vector<RawMidiSubdevice>& cardOutputs);

// The run record's words for the way one run's messages take on Linux: the
// ALSA library's version, the input's sequencer port and the output's way,
// through `cardOutput` when the output is a card's port and through the
// sequencer otherwise. Ports are named by JUCE's identifiers ("24-0"), written
// as ALSA's tools write them ("24:0"); an empty identifier is a port the run
// did not get to open.
std::string describeAlsaRoute (const std::string& alsaLibraryVersion, const std::string& inputIdentifier,
                               const std::string& outputIdentifier, const std::optional<RawMidiAddress>& cardOutput);
