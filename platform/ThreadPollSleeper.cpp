#include "platform/ThreadPollSleeper.h"

#include <juce_core/juce_core.h>

#include <chrono>

#if JUCE_LINUX
#include <sys/prctl.h>
#endif

void ThreadPollSleeper::sleepOnePoll()
{
#if JUCE_LINUX
    // Linux lets a sleeping thread's wake-up slip by up to its timer slack,
    // 50 us by default, so that wake-ups can be batched. A pause of 1 ms then
    // lasts 1.05 ms and more, and every message of an update pays for it. The
    // pause itself stays 1 ms; it just ends on time. (Windows needs the whole
    // process's timer set to 1 ms instead: platform/TimerPeriod.h.)
    thread_local const bool precise = ::prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    juce::ignoreUnused (precise);
#endif
    juce::Thread::sleep (1);
}

int64_t ThreadPollSleeper::nowMicros()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds> (now).count();
}
