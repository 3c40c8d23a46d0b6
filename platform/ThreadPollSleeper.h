#pragma once

#include "platform/PollSleeper.h"

// The product's pause: 1 ms of the worker thread, ended on time; and the
// steady clock.
class ThreadPollSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override;
    int64_t nowMicros() override;
};
