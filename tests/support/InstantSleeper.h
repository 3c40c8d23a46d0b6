#pragma once

#include "platform/PollSleeper.h"

#include <atomic>
#include <thread>

// A pause that takes no time: the poll limits still count every pass.
class InstantSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override
    {
        ++passes;
        std::this_thread::yield();
    }
    // Each pass stands for the 1 ms it would last in the product.
    int64_t nowMicros() override { return passes.load() * 1000; }

private:
    std::atomic<int64_t> passes { 0 };
};
