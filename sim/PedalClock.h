#pragma once

#include <cstdint>

// The virtual pedal's own clock, as the one who waits for it sees it: each
// call is one pause of the updater's reply wait, 1 ms of the pedal's time.
class PedalClock
{
public:
    virtual ~PedalClock() = default;
    virtual void advanceOnePoll() = 0;
    // The pedal's time in microseconds, on the same clock as its link model.
    virtual int64_t nowMicros() const = 0;
};
