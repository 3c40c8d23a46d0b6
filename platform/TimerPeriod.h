#pragma once

#include <juce_core/juce_core.h>

// Keeps the system timer at 1 ms for this object's life, so that the worker's
// 1 ms pause between polls of a reply is 1 ms and not a timer tick.
//
// On Windows a sleep or timed wait lasts at least one tick of the system
// timer, about 15.6 ms unless a program asks for a finer one: a packet's
// 1000-poll wait would then last about 15.6 s instead of 1 s, and every packet
// would cost at least one tick. Two requests make the pause hold:
// - timeBeginPeriod(1): a 1 ms timer for this process (JUCE's own static
//   initialisation asks the same, but only as a default that a build setting
//   turns off; the updater depends on it, so it asks itself);
// - exemption from Windows 11's power throttling of timer requests, which
//   otherwise stops honouring the 1 ms request while the window is minimised
//   or hidden, just when a user leaves a long update alone.
// Elsewhere a 1 ms sleep is already about 1 ms and this does nothing.
class ScopedMillisecondTimer final
{
public:
    ScopedMillisecondTimer();
    ~ScopedMillisecondTimer();

    // Whether the 1 ms timer request was granted (always true off Windows).
    bool isActive() const noexcept { return active; }

private:
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedMillisecondTimer)
};
