#pragma once

#include "platform/PollSleeper.h"
#include "sim/PedalClock.h"

// The updater's reply wait paced by the virtual pedal's clock: the one place
// where the simulation meets the update code's pause.
class PedalPollSleeper final : public PollSleeper
{
public:
    explicit PedalPollSleeper (PedalClock& c)
        : clock (c)
    {
    }
    void sleepOnePoll() override { clock.advanceOnePoll(); }
    int64_t nowMicros() override { return clock.nowMicros(); }

private:
    PedalClock& clock;
};
