#pragma once

#include "platform/JuceImagePlatform.h"
#include "sim/VirtualMidiSystem.h"
#include "support/MainComponentProbe.h"
#include "support/RecordingAlerts.h"
#include "update/PollSleeper.h"

#include <atomic>
#include <thread>

// A pause that takes no time: the poll limits still count every pass.
class InstantSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override
    {
        ++passes;
        std::this_thread::yield();
    }
    // Each pass stands for the 1 ms it would last in the product.
    int64_t nowMicros() override { return passes.load() * 1000; }

private:
    std::atomic<int64_t> passes { 0 };
};

// A panel over the virtual MIDI system with recorded boxes.
struct PanelWorld
{
    VirtualMidiSystem midi;
    RecordingAlerts alerts;
    InstantSleeper sleeper;
    JuceImagePlatform images; // the shipped images beside the test program
    UpdaterServices services { midi, alerts, sleeper, images };

    static juce::StringArray names (const char* prefix, int count)
    {
        juce::StringArray result;
        for (int i = 0; i < count; ++i)
            result.add (juce::String (prefix) + " " + juce::String (i + 1));
        return result;
    }

    void setDevices (int inputs, int outputs)
    {
        midi.setInputDevices (names ("In", inputs));
        midi.setOutputDevices (names ("Out", outputs));
    }
};
