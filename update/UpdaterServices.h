#pragma once

#include "midi/MidiSystem.h"
#include "platform/ImagePlatform.h"
#include "platform/MachineHold.h"
#include "platform/PollSleeper.h"
#include "update/RunRecordFormat.h"

#include <juce_core/juce_core.h>

// The outside world as an update sees it: MIDI devices, the worker's 1 ms
// pause, the files the images come from, the folder of the run records and
// the hold that keeps the computer awake during a run.
// The product's are wired in app/ProductServices.cpp; tests and the headless
// tools hand in the virtual MIDI system, their own pause and resources folder.
// Boxes are not among them: they are the owner's (see UpdateEngine's hooks).
struct UpdaterServices
{
    MidiSystem& midi;
    PollSleeper& sleeper;
    ImagePlatform& images;
    // Where each run leaves its record (update/RunRecord.h); none is kept
    // when empty, as in the tests and tools that do not ask for one.
    juce::File recordFolder {};
    // Which way in started the runs, as their records say.
    const char* origin = RunRecordFormat::originWindow;
    // What keeps the computer awake while a run writes the pedal; none in the
    // tests and tools that do not ask for one (their records then say nothing
    // of it).
    MachineHold* machineHold = nullptr;

    // The product's services, alive for the whole program.
    static UpdaterServices& product();
};
