#pragma once

#include "sim/VirtualPedal.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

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

// An option of one tool besides the pedal's own: its name, whether a value
// follows it, and what the tool makes of it (false: a bad value).
struct ToolOption
{
    std::string name;
    bool takesValue = false;
    std::function<bool (const std::string& value)> take;
};

// Reads a tool's whole command line (argv[1] on): the pedal's options into
// `setup`, the tool's own through `own`. False on bad usage: an option that is
// neither, or one whose value is missing or bad.
bool readToolOptions (PedalSetup& setup, const std::vector<ToolOption>& own, int argc, char** argv);

// What the tools' main() does first, the same for all: "--help" alone prints
// `printUsage` on standard output and gives the exit status 0; bad usage
// prints it on standard error and gives 2. None when the tool goes on with
// its options read.
std::optional<int> readToolCommandLine (PedalSetup& setup, const std::vector<ToolOption>& own, int argc, char** argv,
                                        void (*printUsage) (std::ostream&));
