// Replies held back by the input, as a MIDI input thread that a loaded
// machine does not run, or a page whose main thread the browser holds: the
// pedal answered, the answer waits on this side. Such time must never count
// as the pedal's silence, or an answer on its way is given up for lost, the
// next command takes it for its own, and every later command is acknowledged
// by the answer to the one before it; a packet lost later then brings the
// counts back in step, and the run completes with that packet missing.

#include "UpdateWorld.h"
#include "support/HeldInputMidiSystem.h"

#include <gtest/gtest.h>

namespace
{
using Kind = VirtualPedal::CommandKind;
using MF = VirtualPedal::MessageFault;

const char* const completed = "Firmware update completed!";

// The pedal and the engine as in UpdateWorld, with the input's deliveries
// held through HeldInputMidiSystem, which is also the engine's pause.
struct HeldInputWorld : PedalWorld
{
    HeldInputMidiSystem held { sends, pedalPause };
    FirmwareImages firmware = TestImages::small();
    RecordedOwner owner;
    std::unique_ptr<RecordingEngine> engine;

    HeldInputWorld()
    {
        engine = std::make_unique<RecordingEngine> (UpdaterServices { held, held, images }, owner, firmware);
    }

    ~HeldInputWorld() { engine.reset(); }

    bool runUpdate()
    {
        if (engine->openPorts (0, "Pedal", 0, "Pedal").isNotEmpty())
            return false;
        engine->startThread();
        return engine->waitForThreadToExit (300000);
    }
};

struct HeldCase
{
    const char* name;
    // Message numbers as the pedal receives them (TestImages::small(): 5 is
    // boot's first packet), and the hold after the n-th message delivered.
    std::map<int, MF> faults;
    int holdAfterDelivered;
    int holdMillis;
    const char* box;
};

// Boot's first packet (message 5) is answered 1050 ms late, after its wait;
// its resend (6) after that, as the pedal answers in order. The late answer
// is the fifth message delivered; the input is held right after it, while
// the resend's answer is on its way and the engine waits for it in the
// settling that follows. Main's second packet is later lost whole.
const std::map<int, MF> lateThenLost = {
    { 5, { MF::Kind::late, 1050 * 1000, 0 } },
    { 6, { MF::Kind::late, 80 * 1000, 0 } },
    { 11, { MF::Kind::lostCommand, 0, 0 } },
};

const HeldCase heldCases[] = {
    // Held just longer than the settling's quiet (the late round trip, an
    // eighth and 2 ms): the resend's answer comes out while the next packet
    // waits, and that packet takes it for its own acknowledgement. Taking
    // the hold for silence, this run completes with main's second packet
    // missing from the flash.
    { "held_past_the_quiet_then_a_packet_lost", lateThenLost, 5, 1320, completed },
    // Held for 3 s: every answer of those seconds comes out at once (taken
    // for silence: more replies than sends, a transfer error after the
    // whole write).
    { "held_three_seconds_then_a_packet_lost", lateThenLost, 5, 3000, completed },
    // Held during the final quiet, with a copy of the last packet's answer
    // standing in for the processed command's: the processed command's own
    // answer is one reply too many, and it waits behind the hold (taken for
    // silence: the completion is reported).
    { "held_in_the_final_quiet_with_a_reply_too_many",
      { { 11, { MF::Kind::duplicated, 1000, 0 } } },
      12,
      3000,
      "Transfer error occurred." },
};

class HeldInput : public ::testing::TestWithParam<HeldCase>
{
};
} // namespace

TEST_P (HeldInput, NeverTakesTheHoldForSilence)
{
    const auto& c = GetParam();
    HeldInputWorld world;
    world.pedal.setLinkModel (VirtualPedal::LinkModel::usbMidi());
    VirtualPedal::Faults faults;
    faults.byMessage = c.faults;
    world.pedal.setFaults (faults);
    world.held.holdAfter (c.holdAfterDelivered, (int64_t) c.holdMillis * 1000);

    ASSERT_TRUE (world.runUpdate());

    EXPECT_GT (world.held.getHeldCount(), 0) << "the hold must have held a reply back";
    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { c.box });
    if (juce::String (c.box) == completed)
    {
        EXPECT_TRUE (world.flashHolds (world.firmware)) << "completed with the flash not holding the images";
        EXPECT_TRUE (world.processedAfterEveryPacket());
    }
}

INSTANTIATE_TEST_SUITE_P (Update, HeldInput, ::testing::ValuesIn (heldCases),
                          [] (const auto& info) { return std::string (info.param.name); });
