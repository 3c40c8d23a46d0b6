#include "UpdateWorld.h"
#include "support/Pump.h"
#include "support/RecordLines.h"
#include "update/RunRecord.h"

#include <gtest/gtest.h>

#include <set>

// A MIDI system that refuses a message, or fails while sending it, says so;
// the run must act on it rather than wait for an answer that cannot come, and
// must never report an update it could not send as completed. Messages of a
// whole run, numbered as they are sent: 1 identity, 2 version-up, 3 erase
// main, 4 erase boot, 5-6 boot packets, 7 erase FS, 8 FS packet, 9-11 main
// packets, 12 processed (see TestImages::small).

namespace
{
const char* const refusal = "The MIDI driver refused the message";

struct FailedSendCase
{
    const char* name;
    std::set<int> failingSends;
    const char* box;
    int messagesReceived; // by the pedal, which never sees a failed send
    RunOutcome outcome;
};

const FailedSendCase failedSendCases[] = {
    { "identity", { 1 }, "Transfer error occurred.", 0, RunOutcome::transferError },
    { "version_up", { 2 }, "Transfer error occurred.", 1, RunOutcome::transferError },
    { "erase_fs", { 7 }, "Transfer error occurred.", 6, RunOutcome::transferError },
    { "processed", { 12 }, "Transfer error occurred.", 11, RunOutcome::transferError },
    // The boot image's second packet: a failed send is one of its seven.
    { "packet_once", { 6 }, "Firmware update completed!", 12, RunOutcome::completed },
    { "packet_six_times", { 6, 7, 8, 9, 10, 11 }, "Firmware update completed!", 12, RunOutcome::completed },
    { "packet_all_seven_sends", { 6, 7, 8, 9, 10, 11, 12 }, "Time out error(4)", 5, RunOutcome::noAnswer },
};

class FailedSends : public ::testing::TestWithParam<FailedSendCase>
{
};

TEST_P (FailedSends, EndTheRunOrSendThePacketAgain)
{
    const auto& c = GetParam();
    UpdateWorld world;
    world.midi.setSendOutcomes (
        [failing = c.failingSends] (int number, const juce::MidiMessage&)
        { return failing.count (number) != 0 ? MidiSendResult::failed (refusal) : MidiSendResult::sent(); });

    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { c.box });
    EXPECT_EQ (world.pedal.getReceivedCount(), c.messagesReceived);
    EXPECT_EQ (world.engine->getOutcome(), c.outcome);
    EXPECT_TRUE (world.concludedOnceAs (c.outcome));
    if (c.outcome == RunOutcome::completed)
    {
        EXPECT_TRUE (world.flashHoldsImages());
    }
}

INSTANTIATE_TEST_SUITE_P (Update, FailedSends, ::testing::ValuesIn (failedSendCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A packet whose send failed goes again after a short pause, not after the
// packet's whole wait of 1000 polls. The failed send stays counted, so the
// answer to the next send is waited for as a late one (a quiet round trip
// measured from the failed send), which is part of what each failure costs.
TEST (FailedSendPause, IsShortAndCountedInPolls)
{
    const auto pollsOfUpdate = [] (std::set<int> failing)
    {
        UpdateWorld world;
        world.midi.setSendOutcomes (
            [failing] (int number, const juce::MidiMessage&)
            { return failing.count (number) != 0 ? MidiSendResult::failed (refusal) : MidiSendResult::sent(); });
        EXPECT_TRUE (world.runUpdate());
        EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { "Firmware update completed!" });
        return world.pedal.getPollCount();
    };

    const auto clean = pollsOfUpdate ({});
    const auto oneFailure = pollsOfUpdate ({ 6 });
    const auto threeFailures = pollsOfUpdate ({ 6, 7, 8 });

    EXPECT_GE (oneFailure - clean, failedSendPausePolls);
    EXPECT_LT (oneFailure - clean, packetPollLimit);
    EXPECT_GE (threeFailures - clean, 3 * failedSendPausePolls);
    EXPECT_LT (threeFailures - clean, 3 * packetPollLimit);
    std::printf ("[ polls    ] clean update %lld, one failed send +%lld, three +%lld\n", (long long) clean,
                 (long long) (oneFailure - clean), (long long) (threeFailures - clean));
}

// A send that the exit request cut short ends the run as the request does:
// no box, nothing more sent.
TEST (StoppedSend, EndsTheRunWithoutABox)
{
    UpdateWorld world;
    world.midi.setSendOutcomes (
        [&world] (int number, const juce::MidiMessage&)
        {
            if (number != 6)
                return MidiSendResult::sent();
            world.engine->signalThreadShouldExit(); // the window closing, as the send waits
            return MidiSendResult::stopped();
        });

    ASSERT_TRUE (world.startUpdate());
    ASSERT_TRUE (waitUntil ([&] { return ! world.owner.getConcluded().empty() && ! world.engine->isThreadRunning(); }));

    EXPECT_TRUE (world.owner.getBoxes().empty());
    EXPECT_EQ (world.pedal.getReceivedCount(), 5);
    EXPECT_EQ (world.engine->getOutcome(), RunOutcome::interrupted);
    EXPECT_TRUE (world.concludedOnceAs (RunOutcome::interrupted));
}

struct RecordedWorld
{
    juce::TemporaryFile holder { "records" };
    UpdateWorld world { UpdateWorld::Images::small, holder.getFile() };

    ~RecordedWorld() { holder.getFile().deleteRecursively(); }

    juce::StringArray lines()
    {
        const auto files = RunRecord::findRecords (holder.getFile());
        return files.isEmpty() ? juce::StringArray() : recordFileLines (files[0]);
    }
};

TEST (FailedSendRecord, NamesEveryFailureWithTheSystemsWords)
{
    RecordedWorld r;
    r.world.midi.setSendOutcomes (
        [] (int number, const juce::MidiMessage&)
        {
            return number == 6   ? MidiSendResult::failed ("midiOutLongMsg: The device is still busy")
                   : number == 7 ? MidiSendResult::failed ("midiOutLongMsg: The driver did not finish in 2 s")
                                 : MidiSendResult::sent();
        });

    ASSERT_TRUE (r.world.runUpdate());
    ASSERT_EQ (r.world.owner.getMessages(), std::vector<juce::String> { "Firmware update completed!" });

    const auto record = r.lines();
    const auto failures = linesStartingWith (record, "Send failed ");
    ASSERT_EQ (failures.size(), 2) << record.joinIntoString ("\n");
    EXPECT_TRUE (
        failures[0].endsWith ("code packet at 0x001000 (904 bytes), send 1: midiOutLongMsg: The device is still busy"))
        << failures[0];
    EXPECT_TRUE (failures[1].endsWith (
        "code packet at 0x001000 (904 bytes), send 2: midiOutLongMsg: The driver did not finish in 2 s"))
        << failures[1];
    EXPECT_EQ (linesStartingWith (record, "Resend ").size(), 2);
    EXPECT_TRUE (record.contains ("Failed sends: 2")) << record.joinIntoString ("\n");
    EXPECT_EQ (record[record.size() - 1], "Ending: completed: Firmware update completed!");
}

TEST (FailedSendRecord, NamesTheCommandThatCouldNotBeSent)
{
    RecordedWorld r;
    r.world.midi.setSendOutcomes (
        [] (int number, const juce::MidiMessage&)
        { return number == 3 ? MidiSendResult::failed ("midiOutLongMsg: No memory") : MidiSendResult::sent(); });

    ASSERT_TRUE (r.world.runUpdate());

    const auto steps = linesStartingWith (r.lines(), "Step ");
    ASSERT_FALSE (steps.isEmpty());
    EXPECT_TRUE (steps[steps.size() - 1].endsWith (
        "erase main region (0x040000, 720896 bytes): not sent: midiOutLongMsg: No memory"))
        << steps[steps.size() - 1];
    const auto record = r.lines();
    EXPECT_EQ (record[record.size() - 1], "Ending: transfer error: Transfer error occurred.");
}
} // namespace
