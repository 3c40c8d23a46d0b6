#pragma once

#include "midi/MidiSystem.h"

#include <memory>
#include <mutex>
#include <vector>

struct WinMmApi;
class WinMmReport;

// Windows' MIDI devices through winmm, with ports of the updater's own (see
// midi/WinMmPorts.h): what the product uses on Windows. The lists hold the
// names and the order that JUCE's Windows back end shows, so that a user
// finds the pedal where the updater always listed it; each listed name keeps
// the device's real winmm id, which is what a port is opened by (a device
// whose capabilities cannot be read is not listed, and the ids after it no
// longer match the positions). It outlives the ports it opens.
class WinMmMidiSystem final : public MidiSystem
{
public:
    explicit WinMmMidiSystem (const WinMmApi& api);
    ~WinMmMidiSystem() override;

    juce::StringArray getInputDeviceNames() override;
    juce::StringArray getOutputDeviceNames() override;
    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                              juce::String* whyNot = nullptr) override;
    std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) override;
    juce::String describeStack (int inputIndex, int outputIndex) override;
    juce::StringArray takeReports() override;

private:
    struct Listing
    {
        juce::StringArray names;
        std::vector<unsigned int> ids;
    };

    Listing listDevices (bool inputs) const;
    // The winmm id of the device at `index` of the list the user saw last:
    // found again by its name in a fresh list, as ids move when a device
    // comes or goes. None (-1) when it is not there any more.
    long long idForOpening (bool inputs, int index);

    const WinMmApi& api;
    const std::unique_ptr<WinMmReport> report; // the ports', which it outlives
    std::mutex lock;
    Listing lastInputs, lastOutputs; // under `lock`
};
