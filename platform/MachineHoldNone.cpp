#include "platform/MachineHold.h"

// Systems where the updater knows no way to keep the machine awake: every
// record says so, and the run goes on as it would anyway.
namespace
{
class NoMachineHold final : public MachineHold
{
public:
    juce::String take() override { return "no: this system offers the updater no way to hold it awake"; }
    void release() override {}
};
} // namespace

std::unique_ptr<MachineHold> createPlatformMachineHold() { return std::make_unique<NoMachineHold>(); }
