#pragma once

#include "sim/PedalSetup.h"

#include <iosfwd>
#include <vector>

// The virtual pedal program's options: the simulation's pedal options with the
// same spelling, and what belongs to a pedal on real MIDI ports.
struct PedalOptions : PedalSetup
{
    // Room for every send of one code packet (at most seven, 169 cells each
    // for a full packet) even when the reader falls a whole resend cycle
    // behind; 2000 is also the most the kernel grants one client.
    int inputPoolCells = 2000;
    int readDelayMillis = 0;

    // The options of a pedal on real ports, read into this object.
    std::vector<ToolOption> portOptions();
};

void printPedalUsage (std::ostream& out);
