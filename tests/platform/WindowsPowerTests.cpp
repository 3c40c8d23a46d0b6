// The Windows hold on sleep around whole runs of an update engine: the
// worker's execution state says the system is required from before the first
// command until the run ends, however it ends, and is cleared on the same
// thread, since Windows keeps it per thread. A call Windows refuses costs the
// hold, never the run.

#include "WindowsPowerFake.h"
#include "firmware/ProductSettings.h"
#include "support/Pump.h"
#include "support/RecordLines.h"
#include "update/RunRecordFormat.h"
#include "update/UpdateWorld.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr EXECUTION_STATE systemRequired = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

bool isCodePacket (const juce::MidiMessage& m)
{
    const auto* data = m.getRawData();
    return m.getRawDataSize() > 4 && data[1] == ProductSettings::manufacturerId && data[4] == 0x02;
}

// An engine whose services hold the machine through the Windows hold over
// the fake, each send noting the execution state of the thread that sends it.
struct HeldWorld
{
    juce::TemporaryFile folder { "records" };
    WindowsPowerFake windows;
    std::unique_ptr<MachineHold> hold = createWindowsMachineHold (windows.api());
    UpdateWorld world { UpdateWorld::Images::small, folder.getFile() };

    struct Send
    {
        bool codePacket;
        EXECUTION_STATE state;
    };
    std::mutex lock;
    std::vector<Send> sends;

    HeldWorld()
    {
        world.services.machineHold = hold.get();
        world.engine = std::make_unique<RecordingEngine> (world.services, world.owner, world.firmware);
        world.midi.setSendOutcomes (
            [this] (int, const juce::MidiMessage& m)
            {
                const std::lock_guard<std::mutex> l (lock);
                sends.push_back ({ isCodePacket (m), windows.stateOf (GetCurrentThreadId()) });
                return MidiSendResult::sent();
            });
    }

    ~HeldWorld()
    {
        world.engine.reset();
        folder.getFile().deleteRecursively();
    }

    std::vector<Send> getSends()
    {
        const std::lock_guard<std::mutex> l (lock);
        return sends;
    }

    // The record's "Held awake" lines, one a line.
    std::string heldAwakeLines() const
    {
        const auto records = RunRecord::findRecords (folder.getFile());
        if (records.size() != 1)
            return "records: " + std::to_string (records.size());
        return linesStartingWith (recordFileLines (records[0]), RunRecordFormat::heldAwake)
            .joinIntoString ("\n")
            .toStdString();
    }
};

enum class Ending
{
    completes,
    refusesTheModel,
    isStopped // as the window's close stops it, in the middle of the erase
};

struct EndingCase
{
    const char* name;
    Ending ending;
    RunOutcome outcome;
    bool sendsCodePackets;
};

const EndingCase endingCases[] = {
    { "completed", Ending::completes, RunOutcome::completed, true },
    { "refused_model", Ending::refusesTheModel, RunOutcome::refused, false },
    { "stopped", Ending::isStopped, RunOutcome::interrupted, false },
};

void PrintTo (const EndingCase& c, std::ostream* os) { *os << c.name; }

class WindowsHold : public ::testing::TestWithParam<EndingCase>
{
};
} // namespace

TEST_P (WindowsHold, KeepsTheSystemRequiredOnTheWorkerFromTheFirstCommandToTheEnd)
{
    const auto& c = GetParam();
    HeldWorld held;
    auto& world = held.world;

    if (c.ending == Ending::refusesTheModel)
        world.pedal.setModelCode (0x11);

    if (c.ending == Ending::isStopped)
    {
        world.pedal.setRealPauses (true);
        VirtualPedal::Faults silentErase;
        silentErase.silent = { VirtualPedal::CommandKind::erase, 1 };
        world.pedal.setFaults (silentErase);
        ASSERT_TRUE (world.startUpdate());
        ASSERT_TRUE (waitUntil ([&] { return world.pedal.getReceivedCount() >= 3; }, 60000));
        world.engine->stopRunAndClosePorts();
    }
    else
    {
        ASSERT_TRUE (world.runUpdate());
    }
    EXPECT_TRUE (world.concludedOnceAs (c.outcome));

    // Set once and cleared once, both on the worker.
    const auto calls = held.windows.stateCalls();
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].flags, systemRequired);
    EXPECT_EQ (calls[1].flags, (EXECUTION_STATE) ES_CONTINUOUS);
    EXPECT_EQ (calls[0].thread, calls[1].thread);
    EXPECT_NE (calls[0].thread, GetCurrentThreadId());
    EXPECT_EQ (held.windows.stateOf (calls[0].thread), (EXECUTION_STATE) ES_CONTINUOUS);

    // Every command, the first one and every code packet, went out with the
    // system required.
    const auto sends = held.getSends();
    ASSERT_FALSE (sends.empty());
    EXPECT_EQ ((int) sends.size(), world.pedal.getReceivedCount());
    for (size_t i = 0; i < sends.size(); ++i)
        EXPECT_EQ (sends[i].state, systemRequired) << "send " << i + 1;
    EXPECT_EQ (std::any_of (sends.begin(), sends.end(), [] (const auto& s) { return s.codePacket; }),
               c.sendsCodePackets);

    EXPECT_EQ (held.heldAwakeLines(), std::string (RunRecordFormat::heldAwake)
                                          + "SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED)");
}

INSTANTIATE_TEST_SUITE_P (Platform, WindowsHold, ::testing::ValuesIn (endingCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Windows refusing the execution state is written in the record with the
// system's own words, and the run goes on to its end all the same.
TEST (WindowsHold, ThatWindowsRefusesIsRecordedAndTheRunStillCompletes)
{
    HeldWorld held;
    held.windows.failStateCalls (ERROR_ACCESS_DENIED);

    ASSERT_TRUE (held.world.runUpdate());
    EXPECT_TRUE (held.world.concludedOnceAs (RunOutcome::completed));
    EXPECT_TRUE (held.world.flashHoldsImages());

    const auto words = windowsErrorText (ERROR_ACCESS_DENIED);
    EXPECT_FALSE (words.startsWith ("error ")) << words; // the system's text, not the number
    EXPECT_EQ (held.heldAwakeLines(), std::string (RunRecordFormat::heldAwake) + "no: SetThreadExecutionState failed ("
                                          + words.toStdString() + ")");
}

// A failure that sets no error of its own: the record says only that the call
// failed, never the error some earlier call left on the thread.
TEST (WindowsHold, AFailureWithoutAnErrorOfItsOwnQuotesNoEarlierOne)
{
    HeldWorld held;
    held.windows.failStateCallsLeavingTheLastError (ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE (held.world.runUpdate());
    EXPECT_TRUE (held.world.concludedOnceAs (RunOutcome::completed));
    EXPECT_EQ (held.heldAwakeLines(), std::string (RunRecordFormat::heldAwake) + "no: SetThreadExecutionState failed");
}
