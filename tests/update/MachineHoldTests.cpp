#include "UpdateWorld.h"
#include "support/Pump.h"
#include "support/RecordLines.h"
#include "update/RunRecordFormat.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

// The machine is held awake from just before a run's first command until the
// run ends, however it ends, and the record says by what. Without that a
// laptop may suspend with the pedal's flash erased and half written.

namespace
{
// Notes what the pedal had received whenever the hold was taken or given
// back, and on which thread.
class NotingHold final : public MachineHold
{
public:
    explicit NotingHold (const VirtualPedal& p)
        : pedal (p)
    {
    }

    juce::String take() override
    {
        const std::lock_guard<std::mutex> l (lock);
        events.push_back ({ true, pedal.getReceivedCount(), juce::Thread::getCurrentThreadId() });
        return "the test's hold";
    }

    void release() override
    {
        const std::lock_guard<std::mutex> l (lock);
        events.push_back ({ false, pedal.getReceivedCount(), juce::Thread::getCurrentThreadId() });
    }

    struct Event
    {
        bool taken;
        int messagesReceived;
        juce::Thread::ThreadID thread;
    };

    std::vector<Event> getEvents() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return events;
    }

private:
    const VirtualPedal& pedal;
    mutable std::mutex lock;
    std::vector<Event> events;
};

struct HoldCase
{
    const char* name;
    int modelCode;        // the pedal's answer to the identity request
    RunOutcome outcome;   // how the run ends
    int messagesReceived; // by the pedal when the run ends
};

const HoldCase holdCases[] = {
    { "completed", 0x2A, RunOutcome::completed, 12 },
    { "refused_model", 0x11, RunOutcome::refused, 1 },
};

class HeldRun : public ::testing::TestWithParam<HoldCase>
{
};
} // namespace

TEST_P (HeldRun, HoldsTheMachineFromTheFirstCommandToTheEndAndRecordsIt)
{
    const auto& c = GetParam();
    juce::TemporaryFile folder { "records" };
    UpdateWorld world (UpdateWorld::Images::small, folder.getFile());
    NotingHold hold (world.pedal);
    world.services.machineHold = &hold;
    world.pedal.setModelCode (c.modelCode);
    world.engine = std::make_unique<RecordingEngine> (world.services, world.owner, world.firmware);

    // Whether the run counted as under way at every send.
    std::mutex lock;
    std::vector<bool> underwayAtSends;
    world.midi.setSendOutcomes (
        [&] (int, const juce::MidiMessage&)
        {
            const std::lock_guard<std::mutex> l (lock);
            underwayAtSends.push_back (world.engine->isRunUnderway());
            return MidiSendResult::sent();
        });

    EXPECT_FALSE (world.engine->isRunUnderway());
    ASSERT_TRUE (world.runUpdate());
    EXPECT_FALSE (world.engine->isRunUnderway());
    EXPECT_TRUE (world.concludedOnceAs (c.outcome));

    const auto events = hold.getEvents();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_TRUE (events[0].taken);
    EXPECT_EQ (events[0].messagesReceived, 0); // before the identity request
    EXPECT_FALSE (events[1].taken);
    EXPECT_EQ (events[1].messagesReceived, c.messagesReceived); // after the last command
    EXPECT_EQ (events[0].thread, events[1].thread);             // the worker's own, as Windows needs
    EXPECT_NE (events[0].thread, juce::Thread::getCurrentThreadId());

    {
        const std::lock_guard<std::mutex> l (lock);
        EXPECT_EQ ((int) underwayAtSends.size(), c.messagesReceived);
        EXPECT_EQ (std::count (underwayAtSends.begin(), underwayAtSends.end(), false), 0);
    }

    const auto records = RunRecord::findRecords (folder.getFile());
    ASSERT_EQ (records.size(), 1);
    const auto lines = recordFileLines (records[0]);
    EXPECT_EQ (linesStartingWith (lines, RunRecordFormat::heldAwake),
               juce::StringArray (juce::String (RunRecordFormat::heldAwake) + "the test's hold"));
}

INSTANTIATE_TEST_SUITE_P (Update, HeldRun, ::testing::ValuesIn (holdCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The hold is given back before the box that ends the run: a completion box
// nobody answers must not keep a laptop awake all night. And a run stopped by
// an exit request (the window's close) gives it back too.
TEST (HeldRun, IsReleasedBeforeTheBoxAndWhenTheRunIsStopped)
{
    {
        UpdateWorld world;
        struct BoxCheckingHold final : MachineHold
        {
            RecordedOwner* owner = nullptr;
            bool boxShownBeforeRelease = true;
            juce::String take() override { return "held"; }
            void release() override { boxShownBeforeRelease = ! owner->getBoxes().empty(); }
        } hold;
        hold.owner = &world.owner;
        world.services.machineHold = &hold;
        world.engine = std::make_unique<RecordingEngine> (world.services, world.owner, world.firmware);

        ASSERT_TRUE (world.runUpdate());
        ASSERT_EQ (world.owner.getBoxes().size(), 1u);
        EXPECT_FALSE (hold.boxShownBeforeRelease);
    }
    {
        UpdateWorld world;
        NotingHold hold (world.pedal);
        world.services.machineHold = &hold;
        world.engine = std::make_unique<RecordingEngine> (world.services, world.owner, world.firmware);
        world.pedal.setRealPauses (true);
        VirtualPedal::Faults silentErase;
        silentErase.silent = { VirtualPedal::CommandKind::erase, 1 }; // no answer to the first erase
        world.pedal.setFaults (silentErase);

        ASSERT_TRUE (world.startUpdate());
        ASSERT_TRUE (waitUntil ([&] { return world.pedal.getReceivedCount() >= 3; }, 60000));
        EXPECT_TRUE (world.engine->isRunUnderway());
        world.engine->stopRunAndClosePorts();

        EXPECT_TRUE (world.concludedOnceAs (RunOutcome::interrupted));
        EXPECT_FALSE (world.engine->isRunUnderway());
        const auto events = hold.getEvents();
        ASSERT_EQ (events.size(), 2u);
        EXPECT_FALSE (events[1].taken);
    }
}
