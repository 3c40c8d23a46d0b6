#pragma once

#include "midi/DeviceCloser.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The panel reaches the MIDI system only through these interfaces, so that the
// same panel code runs against JUCE's real devices and against the virtual
// MIDI system that tests and the headless tools configure.

class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;

    virtual void start() = 0;
    virtual void stop() = 0;

    // The source pointer this input hands to MidiInputCallback::handleIncomingMidiMessage.
    // The panel compares the callback's source with it to drop messages of
    // other inputs; it stays the same while the input is open.
    virtual const juce::MidiInput* getSourceIdentity() const noexcept = 0;
};

class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

class MidiSystem
{
public:
    virtual ~MidiSystem() = default;

    // Device names in device-index order.
    virtual juce::StringArray getInputDeviceNames() = 0;
    virtual juce::StringArray getOutputDeviceNames() = 0;

    // Open by device index; nullptr when the device cannot be opened. The input
    // delivers every complete message to `callback` once started.
    virtual std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput (int index) = 0;
};

// JUCE's own MIDI devices: what the product uses on a user's machine. It
// outlives the ports it opens.
class JuceMidiSystem final : public MidiSystem
{
public:
    juce::StringArray getInputDeviceNames() override;
    juce::StringArray getOutputDeviceNames() override;
    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (int index) override;

private:
    // Closes the outputs whose close blocks (on Linux an unplugged card's raw
    // MIDI output); joined, within its bound, when the system goes at the end
    // of the program.
    DeviceCloser closer;
};
