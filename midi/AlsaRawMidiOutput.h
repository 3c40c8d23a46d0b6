#pragma once

#include "midi/DeviceCloser.h"
#include "midi/MidiSystem.h"
#include "midi/RawMidiRoute.h"

#include <memory>
#include <optional>

// Linux only: a sound card's port written through the card's raw MIDI device.
// The sequencer's bridge to a card drops whatever of an event does not fit the
// card's output buffer at once; the raw MIDI device makes its writer wait for
// room, so a message of any length arrives whole at the pace the device takes it.

// The raw MIDI output behind a sequencer port, or nothing when the port belongs
// to no card (an application, the virtual pedal) or the card has no output of
// the port's name: such ports stay on the sequencer.
std::optional<RawMidiAddress> findCardRawMidiOutput (SequencerAddress port);

// ALSA's raw MIDI handle, as <alsa/asoundlib.h> declares it; the header
// itself stays out of the updater's other files.
typedef struct _snd_rawmidi snd_rawmidi_t;

// The call that opens the device, as snd_rawmidi_open: tests put one of their
// own in its place to see what a refused open becomes.
using RawMidiOpenCall = int (*) (snd_rawmidi_t** input, snd_rawmidi_t** output, const char* name, int mode);

// Opens the raw MIDI output for writing; nullptr when it cannot be opened, for
// example because another program holds it (the sequencer's bridge to the card
// holds it while anyone is connected to the card's port for writing), and then
// `whyNot`, when given, says why (midi/OpenRefusal.h). The output is closed
// through `closer` once its device has gone, since that close blocks; the
// closer must outlive the output. `open` is ALSA's snd_rawmidi_open unless
// given.
std::unique_ptr<MidiOutputPort> openRawMidiOutput (const RawMidiAddress& address, DeviceCloser& closer,
                                                   juce::String* whyNot = nullptr, RawMidiOpenCall open = nullptr);
