#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Keeps the computer awake and running while an update writes the pedal's
// flash. A pedal left with its flash erased and half written is the worst
// state a user can leave it in, and a run over a slow MIDI link outlasts the
// idle-suspend time of many laptops. The update's worker takes the hold just
// before a run's first command and gives it back when the run ends, however
// it ends. A hold that cannot be taken never stops a run: the run's record
// says why the machine was not held.
//
// Linux asks logind for a blocking inhibitor of sleep, idle and shutdown over
// the system bus (platform/MachineHoldLinux.cpp); Windows keeps the system
// required for the worker's thread (platform/MachineHoldWindows.cpp).
class MachineHold
{
public:
    virtual ~MachineHold() = default;

    // Takes the hold for the calling thread's run. Returns the record's words:
    // which hold now keeps the machine awake, or why none does. Bounded in
    // time: a system service that does not answer costs at most a few
    // seconds and then counts as absent.
    virtual juce::String take() = 0;

    // Gives the hold back, on the thread that took it; nothing when it is
    // not held.
    virtual void release() = 0;
};

// The platform's own hold, as the product uses it.
std::unique_ptr<MachineHold> createPlatformMachineHold();
