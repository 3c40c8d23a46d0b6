#pragma once

#include "platform/JuceImagePlatform.h"
#include "sim/VirtualMidiSystem.h"
#include "support/InstantSleeper.h"
#include "support/MainComponentProbe.h"
#include "support/RecordingAlerts.h"

// A panel's world: the virtual MIDI system, recorded boxes, a pause that takes
// no time and the shipped images beside the test program.
struct PanelWorld
{
    VirtualMidiSystem midi;
    RecordingAlerts alerts;
    InstantSleeper sleeper;
    JuceImagePlatform images; // the shipped images beside the test program
    UpdaterServices services { midi, sleeper, images };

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
