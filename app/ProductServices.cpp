#include "platform/JuceImagePlatform.h"
#include "platform/ThreadPollSleeper.h"
#include "ui/AlertPresenter.h"
#include "update/RunRecord.h"
#include "update/UpdaterServices.h"

#if JUCE_WINDOWS
#include "midi/WinMmApi.h"
#include "midi/WinMmMidiSystem.h"
#endif

// The one place where the product meets the machine: the MIDI devices (on
// Windows the updater's own WinMM ports, elsewhere JUCE's) and JUCE's modal
// boxes, the real 1 ms pause, the application's own resources folder, the
// user's state folder for the run records and the platform's hold on sleep
// and shutdown.
// The panel's default constructor takes these; tests and tools hand in others.
UpdaterServices& UpdaterServices::product()
{
#if JUCE_WINDOWS
    static WinMmMidiSystem midi { systemWinMm() };
#else
    static JuceMidiSystem midi;
#endif
    static ThreadPollSleeper sleeper;
    static JuceImagePlatform images;
    static const auto machineHold = createPlatformMachineHold();
    static UpdaterServices services {
        midi, sleeper, images, RunRecord::defaultFolder(), RunRecordFormat::originWindow, machineHold.get()
    };
    return services;
}

AlertPresenter& AlertPresenter::product()
{
    static JuceAlertPresenter boxes;
    return boxes;
}
