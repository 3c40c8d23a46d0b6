#include "midi/MidiSystem.h"

#if JUCE_LINUX && JUCE_ALSA
#include "midi/AlsaRawMidiOutput.h"
#endif

#if JUCE_LINUX && JUCE_ALSA && ! JUCE_DEBUG
#include <alsa/asoundlib.h>
#endif

namespace
{
class JuceInputPort final : public MidiInputPort
{
public:
    explicit JuceInputPort (std::unique_ptr<juce::MidiInput> d)
        : device (std::move (d))
    {
    }

    void start() override { device->start(); }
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

    void sendMessageNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> device;
};

// A machine without a MIDI sequencer makes the ALSA library print a line to
// stderr on every device scan; the user sees empty lists, which say the same.
// A release build keeps stderr quiet (JUCE does this for its audio devices,
// not for MIDI); a debug build lets the library speak.
#if JUCE_LINUX && JUCE_ALSA && ! JUCE_DEBUG
void dropAlsaMessage (const char*, int, const char*, int, const char*, ...) {}
#endif

void quietAlsaLibrary()
{
#if JUCE_LINUX && JUCE_ALSA && ! JUCE_DEBUG
    static const bool quiet = []
    {
        snd_lib_error_set_handler (&dropAlsaMessage);
        return true;
    }();
    juce::ignoreUnused (quiet);
#endif
}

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
    quietAlsaLibrary();
    return namesOf (juce::MidiInput::getAvailableDevices());
}

juce::StringArray JuceMidiSystem::getOutputDeviceNames()
{
    quietAlsaLibrary();
    return namesOf (juce::MidiOutput::getAvailableDevices());
}

// Devices are chosen by their position in the list the user saw; JUCE 7 opens
// by identifier, so the position is mapped through a fresh device list.
std::unique_ptr<MidiInputPort> JuceMidiSystem::openInput (int index, juce::MidiInputCallback* callback)
{
    quietAlsaLibrary();
    const auto devices = juce::MidiInput::getAvailableDevices();
    if (! juce::isPositiveAndBelow (index, devices.size()))
        return nullptr;

    auto device = juce::MidiInput::openDevice (devices.getReference (index).identifier, callback);
    if (device == nullptr)
        return nullptr;

    return std::make_unique<JuceInputPort> (std::move (device));
}

std::unique_ptr<MidiOutputPort> JuceMidiSystem::openOutput (int index)
{
    quietAlsaLibrary();
    const auto devices = juce::MidiOutput::getAvailableDevices();
    if (! juce::isPositiveAndBelow (index, devices.size()))
        return nullptr;

    const auto& identifier = devices.getReference (index).identifier;

#if JUCE_LINUX && JUCE_ALSA
    // A sound card's port (a USB-MIDI pedal) is written through the card's raw
    // MIDI device, which waits for the device instead of cutting long messages.
    // It is never opened through the sequencer as well: the sequencer's bridge
    // would hold the same output and the raw device would be busy. When the raw
    // device cannot be opened the output is not opened at all, since the
    // sequencer would cut every code packet.
    if (const auto port = sequencerAddressFromIdentifier (identifier.toStdString()))
        if (const auto raw = findCardRawMidiOutput (*port))
            return openRawMidiOutput (*raw, closer);
#endif

    auto device = juce::MidiOutput::openDevice (identifier);
    if (device == nullptr)
        return nullptr;

    return std::make_unique<JuceOutputPort> (std::move (device));
}
