#include "platform/WindowsPowerApi.h"

// Windows keeps the machine out of sleep while some thread's execution state
// says the system is required. That state belongs to the thread that set it
// and lasts (ES_CONTINUOUS) until the same thread sets another, so the hold
// is taken and given back on the update's worker, as the engine does. It
// keeps the system running, not the display lit: a dark screen does not harm
// a run. It resets the idle timer and nothing more: a user's own Start >
// Sleep, the power button or a closed lid still put the machine to sleep.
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
        // The call is not documented to set an error when it fails: cleared
        // first, whatever error is there after it is its own, and with none
        // the record says only that it failed, never an earlier call's error.
        api.setLastError (ERROR_SUCCESS);
        if (api.setThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
        {
            const auto error = api.getLastError();
            return juce::String ("no: SetThreadExecutionState failed")
                   + (error != ERROR_SUCCESS ? " (" + windowsErrorText (error) + ")" : juce::String());
        }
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
