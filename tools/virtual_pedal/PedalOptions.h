#pragma once

#include "sim/PedalSetup.h"

#include <iosfwd>
#include <string>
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
    // A raw MIDI device file (/dev/snd/midiC1D0) that the pedal holds itself
    // instead of a sequencer port of its own; empty for the port.
    std::string rawMidiDevice;

    // The options of a pedal on real ports, read into this object.
    std::vector<ToolOption> portOptions();
};

void printPedalUsage (std::ostream& out);
