/*
 * Puts JUCE's MIDI devices behind the updater's port interfaces. An open takes a fresh device
 * list, turns the index into an identifier and wraps the opened device in a port that owns it. The
 * identifiers and the card's address are stored along the way, and describeStack later builds its
 * line from them. Opening an input clears what is stored of the output, so the input has to be
 * opened first for both to appear in that line.
 */
#include "midi/MidiSystem.h"

#include "midi/CardOutput.h"
#include "midi/OpenRefusal.h"

namespace
{
class JuceInputPort final : public MidiInputPort
{
public:
    explicit JuceInputPort (std::unique_ptr<juce::MidiInput> d)
        : device (std::move (d))
    {
    }

    bool start() override
    {
        // JUCE's start returns nothing, so the true below says only that the start was asked for.
        device->start();
        return true;
    }
    void stop() override { device->stop(); }
    const juce::MidiInput* getSourceIdentity() const noexcept override { return device.get(); }

private:
    std::unique_ptr<juce::MidiInput> device;
};

class JuceOutputPort final : public MidiOutputPort
{
public:
    explicit JuceOutputPort (std::unique_ptr<juce::MidiOutput> d)
        : device (std::move (d))
    {
    }

    // JUCE's output says nothing of what became of a message.
    MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
    {
        device->sendMessageNow (message);
        return MidiSendResult::sent();
    }

private:
    std::unique_ptr<juce::MidiOutput> device;
};

// Keeps the list's order, because a name's position is the index that openInput and openOutput
// take.
juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray names;
    for (const auto& info : devices)
        names.add (info.name);
    return names;
}
} // namespace

juce::StringArray JuceMidiSystem::getInputDeviceNames()
{
    quietMidiLibrary();
    return namesOf (juce::MidiInput::getAvailableDevices());
}

juce::StringArray JuceMidiSystem::getOutputDeviceNames()
{
    quietMidiLibrary();
    return namesOf (juce::MidiOutput::getAvailableDevices());
}

// Devices are chosen by their position in the list the user saw; JUCE 7 opens
// by identifier, so the position is mapped through a fresh device list.
std::unique_ptr<MidiInputPort> JuceMidiSystem::openInput (int index, juce::MidiInputCallback* callback,
                                                          juce::String* whyNot)
{
    quietMidiLibrary();
    // Cleared before the index is checked, so that after a refused index describeStack has no
    // ports to name rather than the previous pair.
    inputIdentifier.clear();
    outputIdentifier.clear();
    cardOutput.reset();

    const auto devices = juce::MidiInput::getAvailableDevices();
    // With two devices left in the list, 0 and 1 pass, while 2 and -1 are refused.
    if (! juce::isPositiveAndBelow (index, devices.size()))
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }
    // Stored before the open, so that a port that fails to open can still be named.
    inputIdentifier = devices.getReference (index).identifier;

    // JUCE keeps the sequencer's reason to itself.
    auto device = juce::MidiInput::openDevice (devices.getReference (index).identifier, callback);
    if (device == nullptr)
    {
        tellWhyNot (whyNot, midiSystemDidNotOpenIt);
        return nullptr;
    }

    return std::make_unique<JuceInputPort> (std::move (device));
}

std::unique_ptr<MidiOutputPort> JuceMidiSystem::openOutput (int index, juce::String* whyNot)
{
    quietMidiLibrary();
    const auto devices = juce::MidiOutput::getAvailableDevices();
    if (! juce::isPositiveAndBelow (index, devices.size()))
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }

    // A reference into `devices`, which must stay alive and unchanged until the last use below.
    const auto& identifier = devices.getReference (index).identifier;
    outputIdentifier = identifier;
    cardOutput.reset();

    // A sound card's port that the platform writes itself (see
    // midi/CardOutput.h) is never opened through JUCE as well.
    if (auto card = openCardOutput (identifier, closer); card.isCardPort)
    {
        cardOutput = card.address;
        if (card.port == nullptr)
            tellWhyNot (whyNot, card.whyNot);
        // A member of a local is not moved by a plain return, so the move is spelled out.
        return std::move (card.port);
    }

    auto device = juce::MidiOutput::openDevice (identifier);
    if (device == nullptr)
    {
        tellWhyNot (whyNot, midiSystemDidNotOpenIt);
        return nullptr;
    }

    return std::make_unique<JuceOutputPort> (std::move (device));
}

// The indexes go unused: the line tells of the ports last opened or tried, not of what stands at
// those positions now.
juce::String JuceMidiSystem::describeStack (int, int)
{
    return describeMidiRoute (inputIdentifier, outputIdentifier, cardOutput);
}
