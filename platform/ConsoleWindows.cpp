#include "platform/Console.h"

#include <atomic>
#include <cstdio>
#include <io.h>
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

namespace
{
std::atomic<bool> exitRequest { false };

BOOL WINAPI noteExitRequest (DWORD event)
{
    switch (event)
    {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            exitRequest.store (true);
            // A close gives the process a few seconds before Windows ends it;
            // returning would end it at once, so the handler waits for the
            // update to stop in that time.
            if (event == CTRL_CLOSE_EVENT)
                Sleep (4000);
            return TRUE;
        default: return FALSE;
    }
}
} // namespace

void installExitRequestHandlers() { SetConsoleCtrlHandler (&noteExitRequest, TRUE); }

bool exitRequestReceived() { return exitRequest.load(); }

bool standardOutputIsTerminal() { return _isatty (_fileno (stdout)) != 0; }

void attachToParentConsole()
{
    // Redirected output (a pipe, a file) is already there and stays so.
    if (GetFileType (GetStdHandle (STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN)
        return;

    if (AttachConsole (ATTACH_PARENT_PROCESS))
    {
        std::freopen ("CONOUT$", "w", stdout);
        std::freopen ("CONOUT$", "w", stderr);
    }
}

juce::StringArray splitWindowsCommandLine (const wchar_t* commandLine)
{
    juce::StringArray arguments;
    int count = 0;
    if (auto** split = CommandLineToArgvW (commandLine, &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (split[i]));
        LocalFree (split);
    }
    return arguments;
}

juce::StringArray commandLineArguments (int, const char* const*) { return splitWindowsCommandLine (GetCommandLineW()); }
