#include "update/UpdateWorld.h"

#include <gtest/gtest.h>

// The write must not wait for the message thread. When the worker needed the
// message thread for every acknowledged packet, a message thread that was slow
// to paint (an emulated machine) always had the worker's next request queued,
// never got back to the window's own events, and a click on the close button
// waited for the end of the run. Here the message thread does nothing at all
// while the images go out; the counter catches up once it runs again.
TEST (BusyMessageThread, TheWholeWriteGoesOutWithoutTheMessageThreadAndTheCounterCatchesUp)
{
    UpdateWorld world;
    auto probe = world.probe();

    probe.executeButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.exitButton().isEnabled(); }));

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
