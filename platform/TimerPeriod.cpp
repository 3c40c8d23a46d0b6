#include "platform/TimerPeriod.h"

#if JUCE_WINDOWS
// windows.h first: the headers after it build on its types.
#include <windows.h>

#include <mmsystem.h>

namespace
{
// From Windows 11's SDK; older MinGW headers lack the last two.
constexpr int processPowerThrottlingClass = 4; // ProcessPowerThrottling
constexpr ULONG throttlingCurrentVersion = 1;
constexpr ULONG ignoreTimerResolution = 0x4; // PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION

struct PowerThrottlingState
{
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
};

// Asks Windows to keep honouring the process's timer resolution while its
// windows are hidden. Looked up at run time: SetProcessInformation is missing
// before Windows 8, and systems before Windows 11 refuse the request, which is
// harmless because they honour the resolution anyway.
void keepTimerResolutionWhenHidden()
{
    using SetProcessInformationFn = BOOL (WINAPI*) (HANDLE, int, LPVOID, DWORD);

    auto* kernel = GetModuleHandleW (L"kernel32.dll");
    if (kernel == nullptr)
        return;

    auto setInformation = reinterpret_cast<SetProcessInformationFn> (
        reinterpret_cast<void*> (GetProcAddress (kernel, "SetProcessInformation")));
    if (setInformation == nullptr)
        return;

    // Control the "ignore timer resolution" behaviour and switch it off.
    PowerThrottlingState state { throttlingCurrentVersion, ignoreTimerResolution, 0 };
    setInformation (GetCurrentProcess(), processPowerThrottlingClass, &state, sizeof (state));
}
} // namespace

ScopedMillisecondTimer::ScopedMillisecondTimer()
{
    keepTimerResolutionWhenHidden();
    active = timeBeginPeriod (1) == TIMERR_NOERROR;
}

ScopedMillisecondTimer::~ScopedMillisecondTimer()
{
    if (active)
        timeEndPeriod (1);
}

#else

ScopedMillisecondTimer::ScopedMillisecondTimer()
    : active (true)
{
}
ScopedMillisecondTimer::~ScopedMillisecondTimer() = default;

#endif
