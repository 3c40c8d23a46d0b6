#include "platform/JuceImagePlatform.h"
#include "platform/ThreadPollSleeper.h"
#include "ui/UpdaterServices.h"

// The one place where the product meets the machine: JUCE's MIDI devices and
// modal boxes, the real 1 ms pause and the application's own resources folder.
// The panel's default constructor takes these; tests and tools hand in others.
UpdaterServices& UpdaterServices::product()
{
    static JuceMidiSystem midi;
    static JuceAlertPresenter alerts;
    static ThreadPollSleeper sleeper;
    static JuceImagePlatform images;
    static UpdaterServices services { midi, alerts, sleeper, images };
    return services;
}
