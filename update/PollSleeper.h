#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>

#if JUCE_LINUX
#include <sys/prctl.h>
#endif

// The one pause of the worker's reply wait, and the clock it runs on. Poll
// limits count these pauses, not elapsed time; the settling of replies still
// owed measures round trips on the clock. Tests replace both, so that a
// 30,000-poll timeout does not cost 30 seconds.
class PollSleeper
{
public:
    virtual ~PollSleeper() = default;
    virtual void sleepOnePoll() = 0;
    // Microseconds since some fixed start; never goes back.
    virtual int64_t nowMicros() = 0;
};

class ThreadPollSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override
    {
#if JUCE_LINUX
        // Linux lets a sleeping thread's wake-up slip by up to its timer slack,
        // 50 us by default, so that wake-ups can be batched. A pause of 1 ms
        // then lasts 1.05 ms and more, and every message of an update pays
        // for it. The pause itself stays 1 ms; it just ends on time.
        thread_local const bool precise = ::prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        juce::ignoreUnused (precise);
#endif
        juce::Thread::sleep (1);
    }

    int64_t nowMicros() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::microseconds> (now).count();
    }
};
