#pragma once

#include <cstdint>

// The one pause of the worker's reply wait, and the clock it runs on. Poll
// limits count these pauses, not elapsed time; the settling of replies still
// owed measures round trips on the clock. Tests replace both, so that a
// 30,000-poll timeout does not cost 30 seconds. The product's pause and clock
// are platform/ThreadPollSleeper.h.
class PollSleeper
{
public:
    virtual ~PollSleeper() = default;
    virtual void sleepOnePoll() = 0;
    // Microseconds since some fixed start; never goes back.
    virtual int64_t nowMicros() = 0;
};
