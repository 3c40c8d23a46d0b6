#pragma once

#include "midi/MidiSystem.h"

// The browser's MIDI devices (Web MIDI), for the page. Web MIDI lives only on
// the page's main thread, so every call into it runs there: from the main
// thread itself (the lists, the opens and closes the page asks for) or, for
// the engine's worker, as a call proxied to the main thread that the worker
// waits for (a send). The main thread never waits for the worker here.
//
// Its other half is the page's pageMidi object (web/page/midi.js), which owns
// the MIDIAccess and the ports; the two meet by port numbers. The input's
// onmidimessage hands its bytes to webMidiInput() below, on the main thread,
// where they are put together into whole messages and given to the callback
// as JUCE's MIDI thread gives them on the desktop.
class WebMidiSystem final : public MidiSystem
{
public:
    juce::StringArray getInputDeviceNames() override;
    juce::StringArray getOutputDeviceNames() override;
    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                              juce::String* whyNot = nullptr) override;
    std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) override;
    juce::String describeStack (int inputIndex, int outputIndex) override;
};

// The bytes of one MIDI event from the input the page opened as `port`, on
// the main thread. Bytes for an input that is closed or stopped are dropped.
extern "C" void webMidiInput (int port, const unsigned char* bytes, int length, double timeStampMs);
