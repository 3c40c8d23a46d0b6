// Runs one update of the shipped images through the real MainComponent against
// the virtual pedal, with no display and no MIDI system: the headless way to
// see the whole conversation, its boxes and its timing.

#include "midi/VirtualMidiSystem.h"
#include "pedal/PedalPollSleeper.h"
#include "pedal/VirtualPedal.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

namespace
{
const char* const usage =
    "Usage: simulate_update [options]\n"
    "Runs one firmware update of the shipped images against a virtual pedal.\n"
    "  --capture FILE        write every message the pedal received (.syx stream)\n"
    "  --flash FILE          write the pedal's whole 4 MiB flash after the run\n"
    "  --link none|usb|din   link model (default none; usb: 48000 B/s, 1 ms; din: 3125 B/s)\n"
    "  --link-rate B         bytes per second each way, 0 for no limit\n"
    "  --latency-ms MS       fixed latency per message\n"
    "  --model CODE          model code of the identity reply (default: the first accepted)\n"
    "  --no-version-up-mode  the pedal is not in its version-up mode\n"
    "  --silent-packet N:K   silent for the first K sends of code packet N\n"
    "  --silent-from N       silent from received message N on\n"
    "  --silent TARGET       silent to TARGET\n"
    "  --status TARGET=X     answer status X to TARGET\n"
    "  --wrong-code TARGET   replies to TARGET carry another device code\n"
    "  --late TARGET=MS      answer TARGET MS milliseconds late\n"
    "  --noise               notes, clock and foreign SysEx before every reply\n"
    "  --twice               every reply comes twice\n"
    "  --blank-only-flash    the pedal programs only erased flash (default: NOR flash,\n"
    "                        where the same bytes again verify)\n"
    "  --poll-clock          time passes with the updater's pauses, not in real time:\n"
    "                        slow link models and long waits take no real time\n"
    "TARGET is KIND[:N] (KIND: identity, versionup, erase, packet, processed; the N-th\n"
    "of that kind, every one when N is left out) or a number N, the N-th message.\n"
    "Exit status: 0 after \"Firmware update completed!\", 1 after any error box, 2 on bad usage.\n";

struct Options
{
    std::string captureFile, flashFile;
    VirtualPedal::LinkModel link;
    std::optional<int> model;
    bool versionUpMode = true;
    bool blankOnlyFlash = false;
    bool pollClock = false;
    VirtualPedal::Faults faults;
};

std::optional<long> parseNumber (const std::string& text)
{
    if (text.empty())
        return std::nullopt;

    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 0);
    if (*end != '\0' || value < 0)
        return std::nullopt;
    return value;
}

std::optional<VirtualPedal::Target> parseTarget (const std::string& text)
{
    using Kind = VirtualPedal::CommandKind;

    if (auto number = parseNumber (text))
    {
        if (*number == 0)
            return std::nullopt;
        return VirtualPedal::Target { Kind::any, (int) *number };
    }

    const auto colon = text.find (':');
    const auto name = text.substr (0, colon);
    VirtualPedal::Target target;

    if (name == "identity")
        target.kind = Kind::identity;
    else if (name == "versionup")
        target.kind = Kind::versionUp;
    else if (name == "erase")
        target.kind = Kind::erase;
    else if (name == "packet")
        target.kind = Kind::codePacket;
    else if (name == "processed")
        target.kind = Kind::processed;
    else
        return std::nullopt;

    if (colon != std::string::npos)
    {
        const auto occurrence = parseNumber (text.substr (colon + 1));
        if (! occurrence || *occurrence == 0)
            return std::nullopt;
        target.occurrence = (int) *occurrence;
    }

    return target;
}

// Splits "A<sep>B"; false when the separator is missing.
bool splitAt (const std::string& text, char separator, std::string& a, std::string& b)
{
    const auto at = text.rfind (separator);
    if (at == std::string::npos)
        return false;
    a = text.substr (0, at);
    b = text.substr (at + 1);
    return true;
}

std::optional<Options> parseOptions (int argc, char** argv)
{
    Options o;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "--noise")
        {
            o.faults.interleaveNoise = true;
            continue;
        }
        if (option == "--twice")
        {
            o.faults.answerTwice = true;
            continue;
        }
        if (option == "--no-version-up-mode")
        {
            o.versionUpMode = false;
            continue;
        }
        if (option == "--blank-only-flash")
        {
            o.blankOnlyFlash = true;
            continue;
        }
        if (option == "--poll-clock")
        {
            o.pollClock = true;
            continue;
        }

        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        std::string a, b;

        if (option == "--capture")
            o.captureFile = value;
        else if (option == "--flash")
            o.flashFile = value;
        else if (option == "--link")
        {
            if (value == "none")
                o.link = VirtualPedal::LinkModel::none();
            else if (value == "usb")
                o.link = VirtualPedal::LinkModel::usbMidi();
            else if (value == "din")
                o.link = VirtualPedal::LinkModel::dinMidi();
            else
                return std::nullopt;
        }
        else if (option == "--link-rate")
        {
            const auto rate = parseNumber (value);
            if (! rate)
                return std::nullopt;
            o.link.bytesPerSecond = (double) *rate;
        }
        else if (option == "--latency-ms")
        {
            const auto ms = parseNumber (value);
            if (! ms)
                return std::nullopt;
            o.link.latencyMicros = (int64_t) *ms * 1000;
        }
        else if (option == "--model")
        {
            const auto code = parseNumber (value);
            if (! code || *code > 0x7F)
                return std::nullopt;
            o.model = (int) *code;
        }
        else if (option == "--silent-packet")
        {
            std::optional<long> n, k;
            if (! splitAt (value, ':', a, b) || ! (n = parseNumber (a)) || ! (k = parseNumber (b)) || *n == 0)
                return std::nullopt;
            o.faults.silentPacket = (int) *n;
            o.faults.silentSends = (int) *k;
        }
        else if (option == "--silent-from")
        {
            const auto n = parseNumber (value);
            if (! n || *n == 0)
                return std::nullopt;
            o.faults.silentFrom = (int) *n;
        }
        else if (option == "--silent" || option == "--wrong-code")
        {
            const auto target = parseTarget (value);
            if (! target)
                return std::nullopt;
            (option == "--silent" ? o.faults.silent : o.faults.wrongDeviceCode) = *target;
        }
        else if (option == "--status" || option == "--late")
        {
            std::optional<VirtualPedal::Target> target;
            std::optional<long> number;
            if (! splitAt (value, '=', a, b) || ! (target = parseTarget (a)) || ! (number = parseNumber (b)))
                return std::nullopt;

            if (option == "--status")
            {
                if (*number > 0xFF)
                    return std::nullopt;
                o.faults.statusTarget = *target;
                o.faults.status = (int) *number;
            }
            else
            {
                o.faults.late = *target;
                o.faults.lateByMicros = (int64_t) *number * 1000;
            }
        }
        else
        {
            return std::nullopt;
        }
    }

    return o;
}

// Prints every box as one line instead of showing it; the run goes on at once,
// as if the user had pressed "OK".
class PrintingAlerts final : public AlertPresenter
{
public:
    void showMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                         const juce::String&) override
    {
        const std::lock_guard<std::mutex> l (lock);
        std::cout << (title.isEmpty() ? message : title + ": " + message) << std::endl;
        ++boxes;
        if (icon == juce::MessageBoxIconType::InfoIcon && message == "Firmware update completed!")
            completed = true;
        else
            failed = true;
    }

    int count() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return boxes;
    }

    bool wasCompleted() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return completed && ! failed;
    }

private:
    mutable std::mutex lock;
    int boxes = 0;
    bool completed = false, failed = false;
};

juce::TextButton* findButton (juce::Component& panel, const juce::String& text)
{
    for (auto* child : panel.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == text)
                return button;
    return nullptr;
}

// Runs the application's own message loop, which sleeps until a message comes,
// until `done` holds; `done` is asked on the message thread. Slices of
// runDispatchLoopUntil would idle in 1 ms sleeps between messages, and the
// worker would wait that long for the message-manager lock it takes after
// every packet. The loop runs once per process.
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

bool writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    return (bool) out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && std::string (argv[1]) == "--help")
    {
        std::cout << usage;
        return 0;
    }

    const auto options = parseOptions (argc, argv);
    if (! options)
    {
        std::cerr << usage;
        return 2;
    }

    // No JUCEApplication: nothing here needs a window or a display.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    VirtualMidiSystem midi;
    midi.setInputDevices ({ "Pelvaro Pedal" });
    midi.setOutputDevices ({ "Pelvaro Pedal" });

    VirtualPedal pedal (midi, 0,
                        options->pollClock ? VirtualPedal::TimeBase::pollClock : VirtualPedal::TimeBase::realTime);
    pedal.setLinkModel (options->link);
    if (options->blankOnlyFlash)
        pedal.setFlashModel (VirtualPedal::FlashModel::blankOnly);
    pedal.setVersionUpMode (options->versionUpMode);
    pedal.setFaults (options->faults);
    if (options->model)
        pedal.setModelCode (*options->model);

    PrintingAlerts alerts;
    ThreadPollSleeper realPause; // the product's real 1 ms pause
    PedalPollSleeper pedalPause (pedal);
    const UpdaterServices services { midi, alerts,
                                     options->pollClock ? static_cast<PollSleeper&> (pedalPause) : realPause };

    const auto start = std::chrono::steady_clock::now();
    {
        MainComponent panel (services);
        auto* execute = findButton (panel, "Execute");
        auto* exit = findButton (panel, "Exit");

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
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    bool filesOk = true;
    if (! options->captureFile.empty() && ! writeFile (options->captureFile, pedal.getCapture()))
    {
        std::cerr << "Cannot write " << options->captureFile << std::endl;
        filesOk = false;
    }
    if (! options->flashFile.empty() && ! writeFile (options->flashFile, pedal.getFlash()))
    {
        std::cerr << "Cannot write " << options->flashFile << std::endl;
        filesOk = false;
    }

    std::printf ("wall time %.3f s, packets %d, resends %d", seconds, pedal.getCodePacketCount(),
                 pedal.getResendCount());
    if (options->pollClock)
        std::printf (", pedal clock %.3f s", (double) pedal.getPollCount() / 1000.0);
    std::printf ("\n");
    std::fflush (stdout);

    return alerts.wasCompleted() && filesOk ? 0 : 1;
}
