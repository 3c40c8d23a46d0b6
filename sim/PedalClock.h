#pragma once

// The virtual pedal's own clock, as the one who waits for it sees it: each
// call is one pause of the updater's reply wait, 1 ms of the pedal's time.
class PedalClock
{
public:
    virtual ~PedalClock() = default;
    virtual void advanceOnePoll() = 0;
};
