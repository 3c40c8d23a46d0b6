#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>

// What the command line needs of the console it runs in, per platform:
// POSIX signals and isatty (ConsolePosix.cpp), the console control handler
// and the parent's console on Windows (ConsoleWindows.cpp).

// Takes SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and the console's
// close) as a request that the update stop; exitRequestReceived() then
// becomes true. The handlers only set a flag: the update is stopped by the
// thread that watches it, as the window's close stops it.
void installExitRequestHandlers();
bool exitRequestReceived();

// Whether standard output is a terminal: progress is then one line rewritten
// in place, else one plain line per change.
bool standardOutputIsTerminal();

// A Windows GUI program has no console of its own: when started from one, it
// writes to its parent's, for each of standard output and error that is not
// redirected. Elsewhere nothing is needed.
void attachToParentConsole();

// Where the command line writes. On Windows a console gets wide text, so that
// a port named beyond ASCII shows as typed on any code page, and a redirected
// handle the UTF-8 bytes (platform/WindowsConsole.h); elsewhere std::cout
// and std::cerr, which a terminal reads as UTF-8.
std::ostream& standardOutput();
std::ostream& standardError();

// The program's arguments as the user typed them, without the program's name.
// POSIX systems hand them over as bytes: they are read as UTF-8, as every
// desktop's terminal and file manager writes them. Windows ignores argv, which
// its C runtime has converted to the system's ANSI code page (a port named
// with letters outside it could never be matched), and splits its own wide
// command line instead.
juce::StringArray commandLineArguments (int argc, const char* const* argv);

#if JUCE_WINDOWS
// A wide command line split as Windows' own programs split it
// (CommandLineToArgvW), without the program's name.
juce::StringArray splitWindowsCommandLine (const wchar_t* commandLine);
#endif
