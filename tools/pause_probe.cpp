// Measures the worker's pause between two polls of a reply (the product's
// ThreadPollSleeper, juce::Thread::sleep(1)) on the machine it runs on:
//   1. as the program starts (on Windows JUCE has already asked for a 1 ms
//      timer during its static initialisation);
//   2. on Windows only: with every 1 ms request withdrawn, as a program that
//      never asks gets it (the system's default timer, about 15.6 ms);
//   3. with the application's ScopedMillisecondTimer in force.
// On Windows it also prints the timer resolution the system reports
// (NtQueryTimerResolution). Run it on the machine in question: Wine maps
// sleeps to the host's timers, so only real Windows shows its granularity.

#include "platform/ThreadPollSleeper.h"
#include "platform/TimerPeriod.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#if JUCE_WINDOWS
// windows.h first: the headers after it build on its types.
#include <windows.h>

#include <mmsystem.h>
#endif

namespace
{
constexpr int pauses = 500;

void reportTimerResolution()
{
#if JUCE_WINDOWS
    using Query = LONG (WINAPI*) (PULONG, PULONG, PULONG);
    auto* ntdll = GetModuleHandleW (L"ntdll.dll");
    auto query =
        ntdll != nullptr
            ? reinterpret_cast<Query> (reinterpret_cast<void*> (GetProcAddress (ntdll, "NtQueryTimerResolution")))
            : nullptr;
    ULONG coarsest = 0, finest = 0, current = 0;
    if (query != nullptr && query (&coarsest, &finest, &current) == 0)
        std::printf ("    system timer: current %.3f ms (coarsest %.3f, finest %.3f)\n", current / 10000.0,
                     coarsest / 10000.0, finest / 10000.0);
    else
        std::printf ("    system timer: not reported\n");
#endif
}

void measure (const char* what)
{
    ThreadPollSleeper sleeper;
    std::vector<double> lengths;
    lengths.reserve (pauses);

    for (int i = 0; i < pauses; ++i)
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();
        sleeper.sleepOnePoll();
        lengths.push_back (juce::Time::getMillisecondCounterHiRes() - before);
    }

    std::sort (lengths.begin(), lengths.end());
    double sum = 0;
    for (auto l : lengths)
        sum += l;

    std::printf ("%s\n    %d pauses of 1 ms: mean %.3f ms, median %.3f ms, min %.3f ms, max %.3f ms\n", what, pauses,
                 sum / pauses, lengths[pauses / 2], lengths.front(), lengths.back());
    std::printf ("    so a 1000-poll packet wait lasts about %.1f s\n", sum / pauses);
    reportTimerResolution();
    std::fflush (stdout);
}
} // namespace

int main()
{
    measure ("1. as started");

#if JUCE_WINDOWS
    // JUCE's static initialisation asked for 1 ms once; withdraw it to see
    // what a program that never asks gets.
    timeEndPeriod (1);
    measure ("2. no 1 ms request (the system's default timer)");
    timeBeginPeriod (1);
#endif

    {
        ScopedMillisecondTimer timer;
        measure (timer.isActive() ? "3. with the application's 1 ms timer" : "3. the 1 ms timer request was refused");
    }
    return 0;
}
