#pragma once

#include "firmware/ImagePlatform.h"
#include "midi/MidiSystem.h"
#include "ui/AlertPresenter.h"
#include "update/PollSleeper.h"

// The outside world as the panel sees it: MIDI devices, boxes, the worker's
// 1 ms pause and the files the images come from. The product's are wired in
// app/ProductServices.cpp; tests and the headless tools hand in the virtual
// MIDI system, a box recorder, their own pause and resources folder.
struct UpdaterServices
{
    MidiSystem& midi;
    AlertPresenter& alerts;
    PollSleeper& sleeper;
    ImagePlatform& images;

    // The product's services, alive for the whole program.
    static UpdaterServices& product();
};
