// Raw figures for scripts/bench, one "key value" pair per line; the script runs
// this several times and prints min/median/max of each ratio. Every figure is
// a ratio against a reference measured in the same process, right beside it.
//
//   bench_ratios codecs ROUNDS      packing against memcpy, CRC against zlib
//   bench_ratios images ROUNDS      the image check and loading against md5sum
//   bench_ratios update LINK LOOP   one whole update against the virtual pedal
//                                   (LINK none|usb, LOOP app|pump)
//   bench_ratios wait SECONDS       the updater's CPU while a reply is late
//
// LOOP app runs the message loop the application runs (MessageManager::
// runDispatchLoop, which sleeps in poll() until a message comes); LOOP pump
// runs it in slices of runDispatchLoopUntil, as a test or a headless tool does.

#include "bench/BenchInput.h"
#include "firmware/ImageLoading.h"
#include "firmware/ProductSettings.h"
#include "platform/JuceImagePlatform.h"
#include "platform/ThreadPollSleeper.h"
#include "sim/PanelButtons.h"
#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"
#include "sysex/SysExCodec.h"
#include "ui/MainComponent.h"
#include "update/StepResults.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

void print (const char* key, double value) { std::printf ("%s %.6g\n", key, value); }

// The median of `reps` timings of f, in seconds: one stray interruption does
// not decide a round.
template <typename F> double medianTime (int reps, F&& f)
{
    std::vector<double> t;
    for (int i = 0; i < reps; ++i)
    {
        const auto start = Clock::now();
        f();
        t.push_back (secondsSince (start));
    }
    std::sort (t.begin(), t.end());
    return t[t.size() / 2];
}

volatile uint32_t sink; // keeps results alive

int codecs (int rounds)
{
    // A whole FS image's worth of bytes: far beyond the caches, as an update's
    // images are.
    const size_t size = 4u << 20;
    auto input = randomBytes (size, 7);
    std::vector<unsigned char> packed (size + size / 7 + 8), copy (size);

    for (int r = 0; r < rounds; ++r)
    {
        const auto pack =
            medianTime (5, [&] { sink = (uint32_t) Convert87 (packed.data(), input.data(), (int) size); });
        const auto memcpyTime = medianTime (5,
                                            [&]
                                            {
                                                std::memcpy (copy.data(), input.data(), size);
                                                sink = copy[size / 2];
                                            });
        const auto crc = medianTime (5, [&] { sink = CalcCrc32 (input.data(), (int) size); });
        const auto zlib = medianTime (5, [&] { sink = (uint32_t)::crc32 (0, input.data(), (uInt) size); });

        print ("pack_over_memcpy", pack / memcpyTime);
        print ("crc_over_zlib", crc / zlib);
        print ("pack_mb_s", (double) size / pack / 1e6);
        print ("crc_mb_s", (double) size / crc / 1e6);
    }
    return 0;
}

double runMd5sum (const juce::StringArray& files)
{
    juce::StringArray args { "md5sum" };
    args.addArray (files);
    const auto start = Clock::now();
    juce::ChildProcess p;
    if (! p.start (args, juce::ChildProcess::wantStdOut))
        return -1.0;
    p.readAllProcessOutput();
    p.waitForProcessToFinish (10000);
    return secondsSince (start);
}

int images (int rounds)
{
    JuceImagePlatform platform;
    const auto folder = JuceImagePlatform::applicationResourcesFolder();
    const juce::StringArray files { folder.getChildFile ("BOOT.BIN").getFullPathName(),
                                    folder.getChildFile ("FS.BIN").getFullPathName(),
                                    folder.getChildFile ("MAIN.BIN").getFullPathName() };
    struct Image
    {
        const char* name;
        const char* digest;
    };
    const Image all[] = { { "BOOT", ProductSettings::bootImageDigest },
                          { "FS", ProductSettings::fsImageDigest },
                          { "MAIN", ProductSettings::mainImageDigest } };

    for (int r = 0; r < rounds; ++r)
    {
        bool ok = true;
        const auto check =
            medianTime (3,
                        [&]
                        {
                            for (const auto& image : all)
                                ok = MyMacUtility::checkBinaryMD5 (platform, image.name, image.digest) && ok;
                        });
        const auto load =
            medianTime (3,
                        [&]
                        {
                            for (const auto& image : all)
                            {
                                juce::MemoryBlock block;
                                ok = MyMacUtility::loadBinaryData (platform, image.name, image.digest, block)
                                         == MyMacUtility::loaded
                                     && ok;
                            }
                        });
        const auto md5sum = medianTime (3, [&] { runMd5sum (files); });

        if (! ok)
        {
            std::fprintf (stderr, "the images beside the executable do not verify\n");
            return 1;
        }
        print ("check_over_md5sum", check / md5sum);
        print ("load_over_md5sum", load / md5sum);
        print ("load_ms", load * 1e3);
        print ("md5sum_ms", md5sum * 1e3);
    }
    return 0;
}

// Counts what crosses the link each way and how long the pedal takes to
// answer, between the panel and the virtual MIDI system.
class CountingMidi final : public MidiSystem
{
public:
    explicit CountingMidi (VirtualMidiSystem& m)
        : inner (m)
    {
    }

    juce::StringArray getInputDeviceNames() override { return inner.getInputDeviceNames(); }
    juce::StringArray getOutputDeviceNames() override { return inner.getOutputDeviceNames(); }

    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                              juce::String* whyNot = nullptr) override
    {
        forwarder = std::make_unique<Forwarder> (*this, callback);
        return inner.openInput (index, forwarder.get(), whyNot);
    }

    std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) override
    {
        auto port = inner.openOutput (index, whyNot);
        if (port == nullptr)
            return nullptr;
        return std::make_unique<Output> (*this, std::move (port));
    }

    std::atomic<int64_t> sent { 0 }, sentBytes { 0 }, replies { 0 }, replyBytes { 0 };
    std::atomic<int64_t> answerNanos { 0 };

private:
    static int64_t nowNanos()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
    }

    struct Forwarder final : juce::MidiInputCallback
    {
        Forwarder (CountingMidi& o, juce::MidiInputCallback* t)
            : owner (o)
            , target (t)
        {
        }
        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
        {
            ++owner.replies;
            owner.replyBytes += message.getRawDataSize();
            owner.answerNanos += nowNanos() - owner.lastSend.load();
            target->handleIncomingMidiMessage (source, message);
        }
        CountingMidi& owner;
        juce::MidiInputCallback* target;
    };

    struct Output final : MidiOutputPort
    {
        Output (CountingMidi& o, std::unique_ptr<MidiOutputPort> p)
            : owner (o)
            , port (std::move (p))
        {
        }
        MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
        {
            ++owner.sent;
            owner.sentBytes += message.getRawDataSize();
            owner.lastSend = nowNanos();
            return port->sendMessageNow (message);
        }
        CountingMidi& owner;
        std::unique_ptr<MidiOutputPort> port;
    };

    VirtualMidiSystem& inner;
    std::unique_ptr<Forwarder> forwarder;
    std::atomic<int64_t> lastSend { 0 };
};

// The product's 1 ms pause, timed.
class TimedSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override
    {
        const auto start = Clock::now();
        product.sleepOnePoll();
        nanos += std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
        ++count;
    }
    int64_t nowMicros() override { return product.nowMicros(); }

    std::atomic<int64_t> nanos { 0 }, count { 0 };

private:
    ThreadPollSleeper product;
};

// Every box ends the wait of the main thread; the run goes on at once, as if
// the user had pressed "OK".
class SignallingAlerts final : public AlertPresenter
{
public:
    void showMessageBox (juce::MessageBoxIconType, const juce::String&, const juce::String& message,
                         const juce::String&) override
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            lastMessage = message;
        }
        shown.signal();
    }

    juce::String getLastMessage() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return lastMessage;
    }

    juce::WaitableEvent shown { true };

private:
    mutable std::mutex lock;
    juce::String lastMessage;
};

std::set<long> taskIds()
{
    std::set<long> ids;
    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.insert (entry.getFileName().getLargeIntValue());
    return ids;
}

// CPU time of each thread of this process, in seconds, from the scheduler's
// nanosecond accounting, by thread id; with the thread's name.
struct ThreadCpu
{
    std::string name;
    double seconds;
    long wakeups;
};

std::map<long, ThreadCpu> cpuByThread()
{
    std::map<long, ThreadCpu> result;
    for (const auto id : taskIds())
    {
        const auto dir = "/proc/self/task/" + std::to_string (id);
        std::ifstream stat (dir + "/schedstat"), comm (dir + "/comm");
        int64_t runNanos = 0, waitNanos = 0;
        long slices = 0;
        std::string name;
        std::getline (comm, name);
        if (stat >> runNanos >> waitNanos >> slices)
            result[id] = { name, (double) runNanos / 1e9, slices };
    }
    return result;
}

double peakRssMb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

struct World
{
    VirtualMidiSystem midi;
    std::set<long> pedalThreads;
    std::unique_ptr<VirtualPedal> pedal;
    CountingMidi counting { midi };
    TimedSleeper sleeper;
    SignallingAlerts alerts;
    JuceImagePlatform images;

    World (const VirtualPedal::LinkModel& link, const VirtualPedal::Faults& faults)
    {
        midi.setInputDevices ({ "Pelvaro Pedal" });
        midi.setOutputDevices ({ "Pelvaro Pedal" });
        const auto before = taskIds();
        pedal = std::make_unique<VirtualPedal> (midi, 0, VirtualPedal::TimeBase::realTime);
        for (const auto id : taskIds())
            if (before.count (id) == 0)
                pedalThreads.insert (id);
        pedal->setLinkModel (link);
        pedal->setFaults (faults);
    }
};

// Runs the message loop until `finished` holds: the application's own loop,
// stopped from a watcher thread, or slices of runDispatchLoopUntil.
void runLoopUntil (bool applicationLoop, const std::function<bool()>& finished)
{
    auto* mm = juce::MessageManager::getInstance();

    if (! applicationLoop)
    {
        while (! finished())
            mm->runDispatchLoopUntil (5);
        return;
    }

    std::thread watcher (
        [&]
        {
            while (! finished())
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            mm->stopDispatchLoop();
        });
    mm->runDispatchLoop();
    watcher.join();
}

int update (const std::string& linkName, const std::string& loop)
{
    const auto link = linkName == "usb" ? VirtualPedal::LinkModel::usbMidi() : VirtualPedal::LinkModel::none();
    World world (link, {});
    const UpdaterServices services { world.counting, world.sleeper, world.images };

    auto panel = std::make_unique<MainComponent> (services, world.alerts);
    auto* execute = findPanelButton (*panel, "Execute");
    if (execute == nullptr || world.alerts.shown.wait (0))
    {
        std::fprintf (stderr, "the panel did not come up ready\n");
        return 1;
    }
    const double idleRss = peakRssMb();

    const auto start = Clock::now();
    execute->triggerClick();
    runLoopUntil (loop == "app", [&] { return world.alerts.shown.wait (0) && ! panel->isThreadRunning(); });
    const double wall = secondsSince (start);
    const bool completed = panel->getOutcome() == RunOutcome::completed;
    panel.reset();

    if (! completed)
    {
        std::fprintf (stderr, "box: %s\n", world.alerts.getLastMessage().toRawUTF8());
        return 1;
    }

    const auto messages = (double) world.counting.sent.load();
    const auto hostBytes = (double) world.counting.sentBytes.load();
    const auto pedalBytes = (double) world.counting.replyBytes.load();
    const double ideal = link.bytesPerSecond > 0.0 ? (hostBytes + pedalBytes) / link.bytesPerSecond
                                                         + 2.0 * messages * (double) link.latencyMicros / 1e6
                                                   : 0.0;

    print ("wall_s", wall);
    print ("messages", messages);
    print ("host_bytes", hostBytes);
    print ("pedal_bytes", pedalBytes);
    print ("ms_per_message", wall * 1e3 / messages);
    if (ideal > 0.0)
    {
        print ("ideal_s", ideal);
        print ("wall_over_ideal", wall / ideal);
    }
    print ("polls_per_message", (double) world.sleeper.count.load() / messages);
    print ("pause_ms",
           (double) world.sleeper.nanos.load() / 1e6 / (double) std::max<int64_t> (1, world.sleeper.count.load()));
    print ("answer_ms", (double) world.counting.answerNanos.load() / 1e6
                            / (double) std::max<int64_t> (1, world.counting.replies.load()));
    print ("idle_rss_mb", idleRss);
    print ("peak_rss_mb", peakRssMb());
    return 0;
}

int wait (double lateSeconds)
{
    VirtualPedal::Faults faults;
    faults.late = { VirtualPedal::CommandKind::identity, 1 };
    faults.lateByMicros = (int64_t) (lateSeconds * 1e6);
    World world (VirtualPedal::LinkModel::none(), faults);
    const UpdaterServices services { world.counting, world.sleeper, world.images };

    auto panel = std::make_unique<MainComponent> (services, world.alerts);
    auto* execute = findPanelButton (*panel, "Execute");
    if (execute == nullptr)
        return 1;

    std::atomic<double> cpu { -1.0 }, window { 0.0 };
    std::atomic<bool> measured { false };
    std::atomic<long> watcherId { 0 };
    std::vector<std::string> perThread;

    // Measures from a thread of its own, which is not counted; nor is the
    // pedal's. What remains is the updater: the message thread, the worker and
    // the framework's threads.
    std::thread watcher (
        [&]
        {
            watcherId = (long) ::syscall (SYS_gettid);
            while (world.counting.sent.load() < 1)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            std::this_thread::sleep_for (std::chrono::milliseconds (200));

            auto exclude = world.pedalThreads;
            exclude.insert (watcherId.load());
            const auto start = Clock::now();
            const auto before = cpuByThread();
            std::this_thread::sleep_for (std::chrono::duration<double> (lateSeconds - 1.0));
            const auto after = cpuByThread();
            window = secondsSince (start);

            double total = 0.0;
            for (const auto& [id, thread] : after)
            {
                if (exclude.count (id) != 0)
                    continue;
                const auto it = before.find (id);
                const double used = thread.seconds - (it != before.end() ? it->second.seconds : 0.0);
                total += used;
                const long slices = thread.wakeups - (it != before.end() ? it->second.wakeups : 0);
                perThread.push_back ("thread " + thread.name + " " + std::to_string (100.0 * used / window.load())
                                     + " % in " + std::to_string ((double) slices / window.load()) + " slices/s");
            }
            cpu = total;
            measured = true;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

    // The click as a mouse ends it: the panel is told at once. triggerClick()
    // would also flash the button, and JUCE's flash timer of a button that
    // its own click disables fires every 100 ms for as long as the button
    // lives: ten wake-ups a second that a user's click does not cause.
    panel->buttonClicked (execute);
    juce::MessageManager::getInstance()->runDispatchLoop();
    watcher.join();
    panel.reset(); // asks the waiting worker to exit

    // The floor: a bare thread that does nothing but pause 1 ms at a time, as
    // the worker's wait must, measured the same way on the same machine.
    std::atomic<bool> stop { false };
    std::atomic<long> bareId { 0 };
    std::thread bare (
        [&]
        {
            bareId = (long) ::syscall (SYS_gettid);
            ThreadPollSleeper pause;
            while (! stop.load())
                pause.sleepOnePoll();
        });
    while (bareId.load() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const auto bareStart = Clock::now();
    const double bareBefore = cpuByThread()[bareId.load()].seconds;
    std::this_thread::sleep_for (std::chrono::duration<double> (lateSeconds - 1.0));
    const double bareUsed = cpuByThread()[bareId.load()].seconds - bareBefore;
    const double bareWindow = secondsSince (bareStart);
    stop = true;
    bare.join();

    print ("wait_window_s", window.load());
    print ("wait_cpu_percent", 100.0 * cpu.load() / window.load());
    print ("bare_poll_cpu_percent", 100.0 * bareUsed / bareWindow);
    print ("wait_over_bare_poll", (cpu.load() / window.load()) / (bareUsed / bareWindow));
    for (const auto& line : perThread)
        std::fprintf (stderr, "%s\n", line.c_str());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    // No JUCEApplication: nothing here needs a window.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (mode == "codecs" && argc == 3)
        return codecs (std::atoi (argv[2]));
    if (mode == "images" && argc == 3)
        return images (std::atoi (argv[2]));
    if (mode == "update" && argc == 4)
        return update (argv[2], argv[3]);
    if (mode == "wait" && argc == 3)
        return wait (std::atof (argv[2]));

    std::fprintf (stderr, "usage: bench_ratios codecs N | images N | update none|usb app|pump | wait SECONDS\n");
    return 2;
}
