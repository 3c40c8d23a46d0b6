#pragma once

#include "midi/DeviceCloser.h"
#include "midi/RawMidiRoute.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <optional>

// The updater reaches the MIDI system only through these interfaces, so that
// the same update and panel code runs against JUCE's real devices and against
// the virtual MIDI system that tests and the headless tools configure.

class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;

    virtual void start() = 0;
    virtual void stop() = 0;

    // The source pointer this input hands to MidiInputCallback::handleIncomingMidiMessage.
    // The update compares the callback's source with it to drop messages of
    // other inputs; it stays the same while the input is open.
    virtual const juce::MidiInput* getSourceIdentity() const noexcept = 0;
};

// The longest a send waits for the system to be done with one message before
// it gives the message up (a driver that never hands a buffer back). It is the
// time the update's worker is given to stop when the window closes, so that a
// send can never be what keeps the window's close waiting longer.
constexpr int sendCompletionLimitMs = 2000;

// What became of one message handed to an output.
struct MidiSendResult
{
    enum class Kind
    {
        sent,   // the system has taken the whole message
        failed, // the system refused it or failed while sending it; `reason` says why
        stopped // the sending thread's exit request ended the send; what had not left was dropped
    };

    Kind kind = Kind::sent;
    // For a failed send: the system's own words for what went wrong, as the
    // run's record quotes them.
    juce::String reason {};

    static MidiSendResult sent() { return {}; }
    static MidiSendResult failed (const juce::String& why) { return { Kind::failed, why }; }
    static MidiSendResult stopped() { return { Kind::stopped, {} }; }
};

class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    // Sends one whole message now and returns once the system is done with
    // it. A send waits at most a bounded time for the system, and ends at
    // once when the calling thread is asked to exit.
    virtual MidiSendResult sendMessageNow (const juce::MidiMessage& message) = 0;
};

class MidiSystem
{
public:
    virtual ~MidiSystem() = default;

    // Device names in device-index order.
    virtual juce::StringArray getInputDeviceNames() = 0;
    virtual juce::StringArray getOutputDeviceNames() = 0;

    // Open by device index; nullptr when the device cannot be opened, and then
    // `whyNot`, when given, says why in the system's own words (see
    // midi/OpenRefusal.h): "in use by another program (...)" for a device that
    // another program holds. The input delivers every complete message to
    // `callback` once started. Every override repeats the default, so that a
    // call on a concrete system reads as one on this interface.
    virtual std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                                      juce::String* whyNot = nullptr) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) = 0;

    // One line for the run's record naming the MIDI stack behind these two
    // devices (the driver and the system's version where the platform tells
    // them); empty where there is nothing to add to the ports' names.
    virtual juce::String describeStack (int /*inputIndex*/, int /*outputIndex*/) { return {}; }
};

#if ! JUCE_WINDOWS
// JUCE's own MIDI devices: what the product uses on a user's machine, except
// on Windows, where its ports are the updater's own (midi/WinMmMidiSystem.h).
// It outlives the ports it opens.
class JuceMidiSystem final : public MidiSystem
{
public:
    juce::StringArray getInputDeviceNames() override;
    juce::StringArray getOutputDeviceNames() override;
    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                              juce::String* whyNot = nullptr) override;
    std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) override;
    // The way of the ports last opened (or tried): on Linux the sequencer,
    // or the card's raw MIDI device for a card's output.
    juce::String describeStack (int inputIndex, int outputIndex) override;

private:
    // Closes the outputs whose close blocks (on Linux an unplugged card's raw
    // MIDI output); joined, within its bound, when the system goes at the end
    // of the program.
    DeviceCloser closer;

    // The identifiers of the ports last opened or tried, and the card's
    // output behind that output; an input opened begins a new pair.
    juce::String inputIdentifier;
    juce::String outputIdentifier;
    std::optional<RawMidiAddress> cardOutput;
};
#endif
