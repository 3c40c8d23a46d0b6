#pragma once

// The one pause of the worker's reply wait. Poll limits count these pauses,
// not elapsed time; tests replace the pause so that a 30,000-poll timeout does
// not cost 30 seconds. The product's pause is platform/ThreadPollSleeper.h.
class PollSleeper
{
public:
    virtual ~PollSleeper() = default;
    virtual void sleepOnePoll() = 0;
};
