#pragma once

#include "update/PollSleeper.h"

// The product's pause: 1 ms of the worker thread, ended on time.
class ThreadPollSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override;
};
