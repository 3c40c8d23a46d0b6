#include "platform/WindowsPowerApi.h"

// Windows keeps the machine out of sleep while some thread's execution state
// says the system is required. That state belongs to the thread that set it
// and lasts (ES_CONTINUOUS) until the same thread sets another, so the hold
// is taken and given back on the update's worker, as the engine does. It
// keeps the system running, not the display lit: a dark screen does not harm
// a run.
namespace
{
class WindowsMachineHold final : public MachineHold
{
public:
    explicit WindowsMachineHold (const WindowsPowerApi& a)
        : api (a)
    {
    }

    juce::String take() override
    {
        if (api.setThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
            return "no: SetThreadExecutionState failed (" + windowsErrorText (api.getLastError()) + ")";
        return "SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED)";
    }

    // Clearing a state the thread never had changes nothing, so a take that
    // failed needs no record of its own here.
    void release() override { api.setThreadExecutionState (ES_CONTINUOUS); }

private:
    const WindowsPowerApi& api;
};
} // namespace

std::unique_ptr<MachineHold> createWindowsMachineHold (const WindowsPowerApi& api)
{
    return std::make_unique<WindowsMachineHold> (api);
}

std::unique_ptr<MachineHold> createPlatformMachineHold() { return createWindowsMachineHold (systemWindowsPower()); }
