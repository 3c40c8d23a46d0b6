#include "UpdateWorld.h"
#include "support/Pump.h"
#include "support/RecordLines.h"
#include "update/RunRecord.h"

#include <gtest/gtest.h>

namespace
{
// Every owner's runs leave the same record, from the same engine: here the two
// endings that only the record can tell apart afterwards, a packet that went
// unanswered and a run stopped in the middle (the window closed, SIGINT).
struct RecordedWorld
{
    juce::TemporaryFile holder { "records" };
    UpdateWorld world { UpdateWorld::Images::small, holder.getFile() };

    ~RecordedWorld() { holder.getFile().deleteRecursively(); }

    juce::StringArray lines (int which = 0)
    {
        const auto files = RunRecord::findRecords (holder.getFile());
        return which < files.size() ? recordFileLines (files[which]) : juce::StringArray();
    }
};

TEST (RunRecord, NamesThePacketThatWentUnansweredAndEveryResendOfIt)
{
    RecordedWorld r;
    VirtualPedal::Faults faults;
    faults.silentPacket = 2; // the boot image's second packet: 904 bytes at 0x001000
    faults.silentSends = 7;
    r.world.pedal.setFaults (faults);

    ASSERT_TRUE (r.world.runUpdate());
    ASSERT_EQ (r.world.owner.getMessages(), std::vector<juce::String> { "Time out error(4)" });

    const auto record = r.lines();
    ASSERT_FALSE (record.isEmpty());
    // The services' origin, "window" unless an owner names another.
    EXPECT_TRUE (record[2].endsWith ("from the window")) << record[2];
    EXPECT_EQ (linesStartingWith (record, "Input: "), juce::StringArray ("Input: Pedal"));

    const auto resends = linesStartingWith (record, "Resend ");
    ASSERT_EQ (resends.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (resends[i].endsWith ("code packet at 0x001000 (904 bytes), send " + juce::String (i + 2)))
            << resends[i];

    const auto steps = linesStartingWith (record, "Step ");
    EXPECT_TRUE (steps[steps.size() - 1].endsWith (
        "write boot image at 0x000000 (5000 bytes): no answer to the packet at 0x001000, 1 packets acknowledged"))
        << steps[steps.size() - 1];
    EXPECT_EQ (record[record.size() - 1], "Ending: no answer: Time out error(4)");
}

TEST (RunRecord, ARunStoppedMidWriteIsRecordedAsInterrupted)
{
    RecordedWorld r;
    VirtualPedal::Faults faults;
    faults.silentFrom = 6; // the boot image's second packet waits
    r.world.pedal.setFaults (faults);
    r.world.pedal.setRealPauses (true);

    ASSERT_TRUE (r.world.startUpdate());
    ASSERT_TRUE (waitUntil ([&] { return r.world.pedal.getReceivedCount() >= 6; }, 60000));
    r.world.engine.reset();

    EXPECT_TRUE (r.world.owner.getBoxes().empty());
    const auto record = r.lines();
    ASSERT_FALSE (record.isEmpty());
    EXPECT_TRUE (linesStartingWith (record, "Step ")
                     .joinIntoString ("\n")
                     .contains ("write boot image at 0x000000 (5000 bytes): stopped by the exit request"))
        << record.joinIntoString ("\n");
    EXPECT_EQ (record[record.size() - 1], "Ending: interrupted");
}
} // namespace
