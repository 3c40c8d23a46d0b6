#pragma once

// Windows only: what the updater asks of Windows to keep a run from being cut
// short by the machine, as one table of functions. The product fills it with
// kernel32's and user32's own (systemWindowsPower()); the tests fill it with
// fakes that note every call and its thread and fail on request, which Wine's
// own functions never do.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/MachineHold.h"

#include <memory>

struct WindowsPowerApi
{
    // kernel32: the calling thread's execution state; 0 when it failed.
    decltype (&::SetThreadExecutionState) setThreadExecutionState;
    // The calling thread's last error. SetThreadExecutionState is not said to
    // set one when it fails, so it is cleared before the call.
    decltype (&::GetLastError) getLastError;
    decltype (&::SetLastError) setLastError;

    // user32: the words Windows shows beside a window that declines the end
    // of the session. Called on the window's own thread.
    decltype (&::ShutdownBlockReasonCreate) shutdownBlockReasonCreate;
    decltype (&::ShutdownBlockReasonDestroy) shutdownBlockReasonDestroy;
};

// kernel32's and user32's own functions.
const WindowsPowerApi& systemWindowsPower();

// The system's words for an error code ("Access is denied."), or "error N"
// when it has none.
juce::String windowsErrorText (DWORD code);

// The hold of platform/MachineHoldWindows.cpp over `api`, which must outlive
// it: the product's is over systemWindowsPower().
std::unique_ptr<MachineHold> createWindowsMachineHold (const WindowsPowerApi& api);
