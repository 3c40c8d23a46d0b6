#pragma once

#include <juce_core/juce_core.h>

// The one pause of the worker's reply wait. Poll limits count these pauses,
// not elapsed time; tests replace the pause so that a 30,000-poll timeout does
// not cost 30 seconds.
class PollSleeper
{
public:
    virtual ~PollSleeper() = default;
    virtual void sleepOnePoll() = 0;
};

class ThreadPollSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override { juce::Thread::sleep (1); }
};
