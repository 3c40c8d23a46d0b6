// Runs one update of the shipped images through the real MainComponent against
// the virtual pedal, with no display and no MIDI system: the headless way to
// see the whole conversation, its boxes and its timing.

#include "platform/JuceImagePlatform.h"
#include "platform/ThreadPollSleeper.h"
#include "sim/PanelButtons.h"
#include "sim/PedalPollSleeper.h"
#include "sim/PedalSetup.h"
#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
void printUsage (std::ostream& out)
{
    out << "Usage: simulate_update [options]\n"
           "Runs one firmware update of the shipped images against a virtual pedal.\n"
        << pedalSetupUsage
        << "  --poll-clock          time passes with the updater's pauses, not in real time:\n"
           "                        slow link models and long waits take no real time\n"
           "  --record FOLDER       leave the run's record in FOLDER, as the updater leaves it in\n"
           "                        its records' folder (none by default)\n"
           "  --largest-whole-message BYTES\n"
           "                        the updater's output delivers messages of at most BYTES whole\n"
           "                        (a browser's MIDI on Linux: 4096), so its code packets are\n"
           "                        shorter; none by default\n"
           "Exit status: 0 after \"Firmware update completed!\", 1 after any error box, 2 on bad usage,\n"
           "3 when messages from other threads do not reach the message thread (nothing is run).\n";
}

struct Options : PedalSetup
{
    bool pollClock = false;
    std::string recordFolder;
    size_t largestWholeMessage = 0;
};

// Prints every box as one line instead of showing it; the run goes on at once,
// as if the user had pressed "OK".
class PrintingAlerts final : public AlertPresenter
{
public:
    void showMessageBox (juce::MessageBoxIconType, const juce::String& title, const juce::String& message,
                         const juce::String&) override
    {
        const std::lock_guard<std::mutex> l (lock);
        std::cout << (title.isEmpty() ? message : title + ": " + message) << std::endl;
        ++boxes;
    }

    int count() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return boxes;
    }

private:
    mutable std::mutex lock;
    int boxes = 0;
};

// Runs the application's own message loop, which sleeps until a message comes,
// until `done` holds; `done` is asked on the message thread. Slices of
// runDispatchLoopUntil would idle in 1 ms sleeps between messages, and
// whatever the worker hands the message thread would wait that long: its
// boxes, the message-manager lock it takes at the end of the run, and the
// panel's progress timer. The loop runs once per process.
void runMessageLoopUntil (std::function<bool()> done)
{
    struct Stopper final : juce::Timer
    {
        std::function<bool()> finished;

        void timerCallback() override
        {
            if (! finished())
                return;
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    } stopper;

    stopper.finished = std::move (done);
    stopper.startTimer (5);
    juce::MessageManager::getInstance()->runDispatchLoop();
}

// Whether a message posted from another thread reaches this (the message)
// thread within a few seconds. The run depends on it: the panel's timers and
// the stop above come from JUCE's timer thread, and the worker's last step
// waits for the message-manager lock. On Windows JUCE's queue wakes the
// message thread through a hidden window; where no window can be made (under
// Wine without a usable X display) a post from another thread lands in that
// thread's own queue and is never dispatched, and the run would hang after
// its last box instead of ending.
bool crossThreadMessagesArrive()
{
    auto arrived = std::make_shared<std::atomic<bool>> (false);
    std::thread poster ([arrived] { juce::MessageManager::callAsync ([arrived] { arrived->store (true); }); });
    poster.join();

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (! arrived->load() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return arrived->load();
}

bool writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    return (bool) out;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    const std::vector<ToolOption> own { { "--poll-clock", false,
                                          [&options] (const std::string&)
                                          {
                                              options.pollClock = true;
                                              return true;
                                          } },
                                        { "--record", true,
                                          [&options] (const std::string& folder)
                                          {
                                              options.recordFolder = folder;
                                              return ! folder.empty();
                                          } },
                                        { "--largest-whole-message", true,
                                          [&options] (const std::string& bytes)
                                          {
                                              char* end = nullptr;
                                              const auto value = std::strtoul (bytes.c_str(), &end, 10);
                                              options.largestWholeMessage = (size_t) value;
                                              return ! bytes.empty() && *end == '\0' && value > 0;
                                          } } };
    if (const auto status = readToolCommandLine (options, own, argc, argv, printUsage))
        return *status;

    // No JUCEApplication: nothing here needs a window or a display.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (! crossThreadMessagesArrive())
    {
        std::cerr << "simulate_update: a message posted from another thread never reached the message thread, so "
                     "the run could not end; nothing was run. On Windows JUCE's message queue needs a window: under "
                     "Wine, an X display (DISPLAY) that works."
                  << std::endl;
        return 3;
    }

    VirtualMidiSystem midi;
    midi.setInputDevices ({ "Pelvaro Pedal" });
    midi.setOutputDevices ({ "Pelvaro Pedal" });
    midi.setLargestWholeMessage (options.largestWholeMessage);

    VirtualPedal pedal (midi, 0,
                        options.pollClock ? VirtualPedal::TimeBase::pollClock : VirtualPedal::TimeBase::realTime);
    options.applyTo (pedal);

    PrintingAlerts alerts;
    ThreadPollSleeper realPause; // the product's real 1 ms pause
    PedalPollSleeper pedalPause (pedal);
    JuceImagePlatform shippedImages; // the Resources folder beside the tool
    const UpdaterServices services {
        midi, options.pollClock ? static_cast<PollSleeper&> (pedalPause) : realPause, shippedImages,
        options.recordFolder.empty()
            ? juce::File()
            : juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.recordFolder))
    };

    auto outcome = RunOutcome::none;
    const auto start = std::chrono::steady_clock::now();
    {
        MainComponent panel (services, alerts);
        auto* execute = findPanelButton (panel, "Execute");
        auto* exit = findPanelButton (panel, "Exit");

        if (alerts.count() == 0 && execute != nullptr && exit != nullptr)
        {
            execute->triggerClick();

            // The click is posted: "Exit" goes off when a run starts, and a
            // refusal shows a box instead. The run has ended when "Exit" is on
            // again and the worker is gone.
            bool started = false;
            runMessageLoopUntil (
                [&]
                {
                    started = started || ! exit->isEnabled();
                    return started ? exit->isEnabled() && ! panel.isThreadRunning() : alerts.count() > 0;
                });
        }
        outcome = panel.getOutcome();
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    bool filesOk = true;
    if (! options.captureFile.empty() && ! writeFile (options.captureFile, pedal.getCapture()))
    {
        std::cerr << "Cannot write " << options.captureFile << std::endl;
        filesOk = false;
    }
    if (! options.flashFile.empty() && ! writeFile (options.flashFile, pedal.getFlash()))
    {
        std::cerr << "Cannot write " << options.flashFile << std::endl;
        filesOk = false;
    }

    std::printf ("wall time %.3f s, packets %d, resends %d", seconds, pedal.getCodePacketCount(),
                 pedal.getResendCount());
    if (options.pollClock)
        std::printf (", pedal clock %.3f s", (double) pedal.getPollCount() / 1000.0);
    std::printf ("\n");
    std::fflush (stdout);

    return outcome == RunOutcome::completed && filesOk ? 0 : 1;
}
