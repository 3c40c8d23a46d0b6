#include "PanelRunWorld.h"

#include <gtest/gtest.h>

// The write must not wait for the message thread. When the worker needed the
// message thread for every acknowledged packet, a message thread that was slow
// to paint (an emulated machine) always had the worker's next request queued,
// never got back to the window's own events, and a click on the close button
// waited for the end of the run. Here the message thread does nothing at all
// while the images go out; the counter catches up once it runs again.
TEST (BusyMessageThread, TheWholeWriteGoesOutWithoutTheMessageThreadAndTheCounterCatchesUp)
{
    PanelRunWorld world;
    // The identity reply comes a fifth of a second late, so that the run is
    // still on when the loop below sees "Exit" disabled: on its own the whole
    // small update can be over within the loop's first slice, "Exit" enabled
    // again before anything looked.
    VirtualPedal::Faults faults;
    faults.late = { VirtualPedal::CommandKind::identity, 0 };
    faults.lateByMicros = 200 * 1000;
    world.pedal.setFaults (faults);
    world.pedal.setRealPauses (true);
    auto probe = world.probe();

    probe.executeButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.exitButton().isEnabled(); }));
    EXPECT_FALSE (world.pedal.wasProcessed()) << "the run was over before the message thread stopped";

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (! world.pedal.wasProcessed() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);

    EXPECT_TRUE (world.pedal.wasProcessed());
    EXPECT_EQ (world.pedal.getCodePacketCount(), 6);

    ASSERT_TRUE (pumpUntil ([&] { return probe.exitButton().isEnabled() && ! world.panel->isThreadRunning(); }));
    EXPECT_EQ (probe.progressLabel().getText(), "18096/18096");
    EXPECT_EQ (probe.progressValue(), 1.0);
    ASSERT_EQ (world.alerts.getBoxes().size(), 1u);
    EXPECT_EQ (world.alerts.getBoxes()[0].message, "Firmware update completed!");
}

// The counter follows the write while it runs, also after a stall. During the
// silence before a resend the follower finds nothing new and sleeps; the next
// acknowledged packet must wake it, or the counter would stand still until the
// run's end. The processed command's reply comes late here, so that the run is
// still on when the last packet has been acknowledged: the counter must show
// the whole by then, from the woken follower, not from the end of the run.
TEST (BusyMessageThread, TheCounterFollowsTheWriteAgainAfterAStall)
{
    PanelRunWorld world;
    VirtualPedal::Faults faults;
    faults.silentPacket = 2;
    faults.silentSends = 1; // about a second of silence, then the resend is answered
    faults.late = { VirtualPedal::CommandKind::processed, 0 };
    faults.lateByMicros = 1500 * 1000;
    world.pedal.setFaults (faults);
    world.pedal.setRealPauses (true);
    auto probe = world.probe();

    probe.executeButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return world.pedal.getCodePacketCount() >= 2; }));
    ASSERT_TRUE (pumpUntil ([&] { return probe.progressLabel().getText() == "4096/18096"; }));

    ASSERT_TRUE (pumpUntil ([&] { return world.pedal.getCodePacketCount() == 7; }, 10000)); // 6 and a resend
    EXPECT_TRUE (pumpUntil ([&] { return probe.progressLabel().getText() == "18096/18096"; }, 1000));
    EXPECT_TRUE (world.panel->isThreadRunning()) << "the run ended before the counter could be looked at";
    EXPECT_EQ (probe.progressBar().getShownValue(), 1.0);

    ASSERT_TRUE (pumpUntil ([&] { return ! world.panel->isThreadRunning(); }, 30000));
    ASSERT_EQ (world.alerts.getBoxes().size(), 1u);
    EXPECT_EQ (world.alerts.getBoxes()[0].message, "Firmware update completed!");
}
