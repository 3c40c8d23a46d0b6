#include "platform/JuceImagePlatform.h"
#include "platform/ThreadPollSleeper.h"
#include "ui/AlertPresenter.h"
#include "update/RunRecord.h"
#include "update/UpdaterServices.h"

// The one place where the product meets the machine: JUCE's MIDI devices and
// modal boxes, the real 1 ms pause, the application's own resources folder
// and the user's state folder for the run records.
// The panel's default constructor takes these; tests and tools hand in others.
UpdaterServices& UpdaterServices::product()
{
    static JuceMidiSystem midi;
    static ThreadPollSleeper sleeper;
    static JuceImagePlatform images;
    static UpdaterServices services { midi, sleeper, images, RunRecord::defaultFolder() };
    return services;
}

AlertPresenter& AlertPresenter::product()
{
    static JuceAlertPresenter boxes;
    return boxes;
}
