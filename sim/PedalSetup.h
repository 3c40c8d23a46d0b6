#pragma once

#include "sim/VirtualPedal.h"

#include <optional>
#include <string>

// The virtual pedal as the tools set it up from their command lines: the same
// options, spelt the same, for simulate_update and toskel-virtual-pedal.
struct PedalSetup
{
    std::string captureFile, flashFile;
    VirtualPedal::LinkModel link;
    std::optional<int> model;
    bool versionUpMode = true;
    bool blankOnlyFlash = false;
    VirtualPedal::Faults faults;

    void applyTo (VirtualPedal& pedal) const;
};

// The usage lines of those options, for the tools' --help.
extern const char* const pedalSetupUsage;

enum class OptionRead
{
    taken,   // one of the pedal's options, read (with its value)
    notOurs, // not one of them; argv[i] is untouched
    bad      // one of them with a missing or bad value
};

// Reads argv[i] when it is one of the pedal's options, and its value, moving
// i on to the last argument it used.
OptionRead readPedalOption (PedalSetup& setup, int argc, char** argv, int& i);

// A whole number of 0 or more, decimal or 0x hexadecimal; none for anything else.
std::optional<long> parseNumber (const std::string& text);
