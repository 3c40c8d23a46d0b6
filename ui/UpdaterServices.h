#pragma once

#include "firmware/ImagePlatform.h"
#include "midi/MidiSystem.h"
#include "ui/AlertPresenter.h"
#include "update/PollSleeper.h"
#include "update/RunRecordFormat.h"

// The outside world as the panel sees it: MIDI devices, boxes, the worker's
// 1 ms pause, the files the images come from and the folder of the run
// records. The product's are wired in
// app/ProductServices.cpp; tests and the headless tools hand in the virtual
// MIDI system, a box recorder, their own pause and resources folder.
struct UpdaterServices
{
    MidiSystem& midi;
    AlertPresenter& alerts;
    PollSleeper& sleeper;
    ImagePlatform& images;
    // Where each run leaves its record (update/RunRecord.h); none is kept
    // when empty, as in the tests and tools that do not ask for one.
    juce::File recordFolder {};
    // Which way in started the runs, as their records say.
    const char* origin = RunRecordFormat::originWindow;

    // The product's services, alive for the whole program.
    static UpdaterServices& product();
};
