// libFuzzer target for the virtual pedal's side of the conversation: whatever
// reaches it over the link (a broken updater, a corrupted packet, another
// program's SysEx) is classified, checked and carried out or refused without
// a bad read or write. The input is cut at each F7 byte into the bodies of
// System Exclusive messages, sent to the pedal one after another, each handled
// before the next is sent.
//
// The pedal keeps state between messages (version-up mode accepted, the last
// packet, the flash) and remembers every message it received, so one pedal
// serves a few thousand inputs and is then replaced.

#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr int inputsPerPedal = 4096;

struct Bench
{
    VirtualMidiSystem midi;
    std::unique_ptr<VirtualPedal> pedal;
    int inputs = 0;

    Bench()
    {
        midi.setInputDevices ({ "Pedal" });
        midi.setOutputDevices ({ "Pedal" });
    }

    VirtualPedal& fresh()
    {
        if (pedal == nullptr || ++inputs % inputsPerPedal == 0)
        {
            pedal.reset();
            pedal = std::make_unique<VirtualPedal> (midi, 0, VirtualPedal::TimeBase::pollClock);
        }
        return *pedal;
    }
};

void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Bench bench;
    auto& pedal = bench.fresh();

    const int receivedBefore = pedal.getReceivedCount();
    int sent = 0;

    for (size_t start = 0; start <= size;)
    {
        size_t end = start;
        while (end < size && data[end] != 0xF7)
            ++end;

        // F0, the body, F7: as the updater's output sends every command.
        const auto message = juce::MidiMessage::createSysExMessage (data + start, (int) (end - start));
        pedal.messageFromHost (0, message);
        ++sent;

        // One pause of the poll clock: the pedal handles all that is due.
        pedal.advanceOnePoll();
        start = end + 1;
    }

    check (pedal.getReceivedCount() == receivedBefore + sent);
    return 0;
}
