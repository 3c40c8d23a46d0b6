#pragma once

#include "midi/MidiSystem.h"
#include "ui/AlertPresenter.h"
#include "update/PollSleeper.h"

// The outside world as the panel sees it. The product uses JUCE's MIDI
// devices, real boxes and real 1 ms pauses; tests and the headless tools hand
// in the virtual MIDI system, a box recorder and their own pause.
struct UpdaterServices
{
    MidiSystem& midi;
    AlertPresenter& alerts;
    PollSleeper& sleeper;

    // The product's services, alive for the whole program.
    static UpdaterServices& product();
};
