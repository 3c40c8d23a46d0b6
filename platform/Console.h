#pragma once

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
// writes to its parent's. Elsewhere nothing is needed.
void attachToParentConsole();
