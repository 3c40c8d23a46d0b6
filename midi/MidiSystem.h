#pragma once

#include "midi/DeviceCloser.h"
#include "midi/RawMidiRoute.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <optional>

// The updater reaches the MIDI system only through these interfaces, so that
// the same update and panel code runs against JUCE's real devices and against
// the virtual MIDI system that tests and the headless tools configure.

class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;

    // Starts delivering. False when the system would not start the input:
    // it then delivers nothing, and MidiSystem::takeReports says why.
    virtual bool start() = 0;
    virtual void stop() = 0;

    // The source pointer this input hands to MidiInputCallback::handleIncomingMidiMessage.
    // The update compares the callback's source with it to drop messages of
    // other inputs; it stays the same while the input is open.
    virtual const juce::MidiInput* getSourceIdentity() const noexcept = 0;

    // What an input can tell of the messages that have reached it but not
    // yet its callback.
    enum class Delivery
    {
        notTold,  // nothing: this input gives no way to wait for its deliveries
        caughtUp, // every message that had reached the input when asked has been handed to the callback
        stopped   // `shouldStop` said so before the deliveries caught up
    };

    // Worker: waits until every message that had reached this input when the
    // call was made has been handed to its callback. An input whose
    // deliveries can fall behind, for as long as another thread is held (a
    // page's main thread that the browser holds for its own question or
    // freezes), offers this, so that the update never takes that time for
    // the pedal's silence. It waits as long as the deliveries are held and
    // ends at once when `shouldStop` is true; without it an input says
    // notTold at once.
    virtual Delivery awaitDelivery (const std::function<bool()>& shouldStop)
    {
        juce::ignoreUnused (shouldStop);
        return Delivery::notTold;
    }
};

// The time the update's worker is given to stop when the window closes. Every
// send ends at once on the worker's exit request, so a send is never what
// keeps the close waiting longer. It is also the margin of the bound below.
constexpr int sendCompletionLimitMs = 2000;

// The slowest link the updater supports: a 5-pin DIN MIDI cable, 31,250 baud,
// ten bits a byte.
constexpr int slowestLinkBytesPerSecond = 3125;

// The longest a send waits for a system that says nothing of its progress
// (winmm) to be done with a message of `bytes` bytes before it gives the
// message up (a driver that never hands a buffer back): twice the message's
// time on the slowest link, so that an interface well below its nominal pace
// still finishes, plus sendCompletionLimitMs. A 4,700-byte code packet takes
// about 1.5 s on that link and is given about 5 s.
constexpr int longSendLimitMs (size_t bytes)
{
    return (int) ((2 * bytes * 1000 + slowestLinkBytesPerSecond - 1) / slowestLinkBytesPerSecond)
           + sendCompletionLimitMs;
}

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

    // The longest message, in bytes on the wire, that this output delivers
    // whole; 0 for no limit. An output that cuts what is longer without a
    // word (a browser's MIDI on Linux and ChromeOS, which hands a message to
    // the sequencer in pieces that a sound card's 4 KiB buffer drops when
    // they come faster than the card drains) says so, and the update sends
    // its code packets short enough.
    virtual size_t largestWholeMessage() const { return 0; }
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

    // What the system refused or reported about its ports since the last
    // call, where nothing waited for an answer (a buffer queued again, an
    // input stopped, a reset at a close, a broken message dropped): one line
    // each, in the system's own words, for the run's record. Any thread.
    virtual juce::StringArray takeReports() { return {}; }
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
