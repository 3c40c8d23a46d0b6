/*
 * Turns SIGINT and SIGTERM into a flag for another thread to poll, and passes the standard streams
 * through unchanged.
 */
#include "platform/Console.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> exitRequest { false };
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void noteExitRequest (int) { exitRequest.store (true); }
} // namespace

void installExitRequestHandlers()
{
    // The flags stay zero, without SA_RESTART, so a blocking call that the signal interrupts may
    // return early with EINTR.
    struct sigaction action = {};
    action.sa_handler = &noteExitRequest;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

bool exitRequestReceived() { return exitRequest.load(); }

bool standardOutputIsTerminal() { return isatty (STDOUT_FILENO) == 1; }

void attachToParentConsole() {}

std::ostream& standardOutput() { return std::cout; }

std::ostream& standardError() { return std::cerr; }

juce::StringArray commandLineArguments (int argc, const char* const* argv)
{
    juce::StringArray arguments;
    // Starts at 1 to skip the program's name; an argc of 0 gives an empty list.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return arguments;
}
