#pragma once

#include "update/StepResults.h"
#include "update/UpdaterServices.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <iosfwd>

// The updater without its window: `--list` prints the MIDI ports, `--update`
// runs the same update as the window's "Execute" (the same UpdateEngine),
// with its progress and its boxes on the terminal. Started with no arguments
// the updater opens its window and this is not used.

// What the command line asks for.
struct CommandLineRequest
{
    enum class Action
    {
        help,
        version,
        list,
        update
    };

    Action action = Action::help;
    juce::String input, output; // --update only: a port's name, part of it, or its number in --list
};

// A request, or the reason the arguments are not one (bad usage).
struct ParsedCommandLine
{
    CommandLineRequest request;
    juce::String error; // empty when the arguments are a request
};

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments);

// The exit statuses, one per kind of ending; the table in --help and the
// README says the same.
namespace ExitStatus
{
constexpr int completed = 0;
constexpr int badUsage = 2;
constexpr int imageFailure = 3;
constexpr int noAnswer = 4;
constexpr int refused = 5;
constexpr int transferError = 6;
constexpr int interrupted = 130; // as a shell reports a program ended by Ctrl+C
} // namespace ExitStatus

int exitStatusOf (RunOutcome outcome);

// The port `wanted` names among `names`: a name equal to it, else its number
// as --list prints it (from 1), else the one name that contains it, ignoring
// case. -1 when it names none or several; `error` then says which.
int choosePort (const juce::StringArray& names, const juce::String& wanted, const char* direction, juce::String& error);

// Where the command line writes, and how it learns that it should stop.
struct CommandLineConsole
{
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;
    std::function<bool()> exitRequested;
};

// Runs the command line `arguments` (the program's arguments without its
// name) over `services`, with every box as a line on console.err.
// Returns the exit status.
int runCommandLine (const juce::StringArray& arguments, const UpdaterServices& services, CommandLineConsole& console);

// The program's own: JUCE started without a window, the product's services,
// the real console with its signals.
int runProductCommandLine (const juce::StringArray& arguments);
