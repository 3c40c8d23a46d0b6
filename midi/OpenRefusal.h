#pragma once

#include <juce_core/juce_core.h>

// Why a MIDI device did not open, in the words the run's record and the
// command line quote (MidiSystem::openInput / openOutput). The usual cause is
// another program holding the pedal's port (a DAW, the pedal's editor): the
// one refusal the user can end at once, so it is said plainly, with the
// system's own words after it.

// "in use by another program (<the system's words>)".
juce::String inUseByAnotherProgram (const juce::String& systemWords);

// A raw MIDI device's open that failed with `error` (ALSA's negative errno),
// `systemWords` being the system's text for it (snd_strerror): a busy device
// is one that another program holds; any other error is the system's words.
juce::String rawMidiOpenRefusal (int error, const juce::String& systemWords);

// A device index that the fresh device list no longer has.
constexpr const char* deviceNoLongerThere = "the device is no longer there";
// An open that failed without a word of why (JUCE's own, on the sequencer).
constexpr const char* midiSystemDidNotOpenIt = "the MIDI system did not open it";

// Fills the caller's `whyNot`, if it asked for one.
inline void tellWhyNot (juce::String* whyNot, const juce::String& reason)
{
    if (whyNot != nullptr)
        *whyNot = reason;
}
