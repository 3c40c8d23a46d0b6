#pragma once

#include "pedal/VirtualPedal.h"

#include <optional>
#include <string>

// The virtual pedal program's options: the simulation's fault and link options
// with the same spelling, and what belongs to a pedal on real MIDI ports.
struct PedalOptions
{
    std::string captureFile, flashFile;
    VirtualPedal::LinkModel link;
    std::optional<int> model;
    bool versionUpMode = true;
    bool blankOnlyFlash = false;
    VirtualPedal::Faults faults;

    // Room for every send of one code packet (at most seven, 169 cells each
    // for a full packet) even when the reader falls a whole resend cycle
    // behind; 2000 is also the most the kernel grants one client.
    int inputPoolCells = 2000;
    int readDelayMillis = 0;
};

extern const char* const pedalUsage;

// std::nullopt on bad usage.
std::optional<PedalOptions> parsePedalOptions (int argc, char** argv);
