// Whole updates through the updater's own WinMM ports: the engine's run goes
// through WinMmMidiSystem to a driver (WinMmFakeDriver.h) that hands each
// message it completes to the virtual pedal and the pedal's replies back as
// input. A message the driver refuses or never finishes is a failed send the
// run acts on, a window closed (the engine stopped) while the driver holds a
// message ends the run at once, and no buffer the driver holds is ever freed
// under it.

#include "WinMmFakeDriver.h"
#include "firmware/ProductSettings.h"
#include "midi/WinMmMidiSystem.h"
#include "midi/WinMmPorts.h"
#include "platform/JuceImagePlatform.h"
#include "sim/PedalPollSleeper.h"
#include "sim/VirtualPedal.h"
#include "support/RecordLines.h"
#include "support/RecordingEngine.h"
#include "support/TestImages.h"
#include "update/RunRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using Plan = FakeWinMm::Plan;
const std::vector<std::string> none;

bool isCodePacket (const std::vector<uint8_t>& m)
{
    return m.size() > 4 && m[1] == ProductSettings::manufacturerId && m[4] == 0x02;
}

// The first send of the first code packet goes as `plan` says, everything
// else at once.
FakeWinMm::Planner firstCodePacket (Plan plan)
{
    auto packets = std::make_shared<int> (0);
    return [plan, packets] (int, const std::vector<uint8_t>& m)
    { return isCodePacket (m) && ++*packets == 1 ? plan : Plan {}; };
}

// An update engine, as the window and the command line own it, over the
// Windows MIDI system and the driver, the pedal behind it in real time;
// small images (boot two packets, FS one, main three).
struct WinMmWorld
{
    juce::TemporaryFile records { "records" };
    VirtualMidiSystem wire;
    VirtualPedal pedal { wire, 0, VirtualPedal::TimeBase::realTime };
    FakeWinMm driver { &wire };
    WinMmMidiSystem midi { driver.api() };
    PedalPollSleeper pause { pedal };
    JuceImagePlatform images;
    UpdaterServices services { midi, pause, images, records.getFile() };
    FirmwareImages firmware = TestImages::small();
    RecordedOwner owner;
    std::unique_ptr<RecordingEngine> engine;

    explicit WinMmWorld (FakeWinMm::Planner planner)
    {
        wire.setInputDevices ({ "Pedal" });
        wire.setOutputDevices ({ "Pedal" });
        driver.setPlanner (std::move (planner));
        driver.setStackFacts ({ { "wdmaud.drv" }, "10.0 build 19045", {} });
        engine = std::make_unique<RecordingEngine> (services, owner, firmware);
    }

    ~WinMmWorld()
    {
        engine.reset();
        records.getFile().deleteRecursively();
    }

    // Opens the ports and starts the run, as "Execute" does.
    bool startUpdate()
    {
        if (engine->openPorts (0, "Pedal", 0, "Pedal").isNotEmpty())
            return false;
        engine->startThread();
        return true;
    }

    bool runUpdate() { return startUpdate() && engine->waitForThreadToExit (60000); }

    bool flashHoldsImages()
    {
        const auto flash = pedal.getFlash();
        const auto holds = [&flash] (uint32_t address, const juce::MemoryBlock& block)
        {
            return std::equal (flash.begin() + address, flash.begin() + address + block.getSize(),
                               static_cast<const uint8_t*> (block.getData()));
        };
        return holds (ProductSettings::bootRomAddress, firmware.boot)
               && holds (ProductSettings::fsRomAddress, firmware.fs)
               && holds (ProductSettings::mainRomAddress, firmware.main);
    }

    juce::StringArray record()
    {
        const auto files = RunRecord::findRecords (records.getFile());
        return files.isEmpty() ? juce::StringArray() : recordFileLines (files[0]);
    }

    int codePacketsTheDeviceTook()
    {
        const auto taken = driver.completed();
        return (int) std::count_if (taken.begin(), taken.end(), isCodePacket);
    }
};

juce::String systemText (MMRESULT result)
{
    wchar_t text[MAXERRORLENGTH] = {};
    midiOutGetErrorTextW (result, text, MAXERRORLENGTH);
    return juce::String (text).trim();
}

TEST (WinMmUpdate, ARefusedCodePacketGoesAgainAndTheUpdateCompletes)
{
    WinMmWorld world (firstCodePacket ({ MMSYSERR_ERROR }));
    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { "Firmware update completed!" });
    EXPECT_TRUE (world.flashHoldsImages());
    EXPECT_EQ (world.codePacketsTheDeviceTook(), 6);

    const auto record = world.record();
    const auto failures = linesStartingWith (record, "Send failed ");
    ASSERT_EQ (failures.size(), 1) << record.joinIntoString ("\n");
    EXPECT_TRUE (failures[0].endsWith ("send 1: midiOutLongMsg: " + systemText (MMSYSERR_ERROR))) << failures[0];
    EXPECT_TRUE (record.contains ("MIDI: winmm, driver wdmaud.drv (the classic stack); Windows 10.0 build 19045"))
        << record.joinIntoString ("\n");

    world.engine.reset();
    EXPECT_EQ (world.driver.violations(), none);
}

TEST (WinMmUpdate, ARefusedCommandEndsTheRunWithATransferError)
{
    WinMmWorld world ([] (int number, const std::vector<uint8_t>&)
                      { return number == 1 ? Plan { MMSYSERR_NOMEM } : Plan {}; });
    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { "Transfer error occurred." });
    EXPECT_EQ (world.pedal.getReceivedCount(), 0);

    world.engine.reset();
    EXPECT_EQ (world.driver.violations(), none);
}

// Finished a second after its bound: given up and taken back, so the device
// never takes it; the packet goes again and the update completes.
TEST (WinMmUpdate, APacketTheDriverHoldsPastTheBoundIsSentAgain)
{
    auto packets = std::make_shared<int> (0);
    WinMmWorld world (
        [packets] (int, const std::vector<uint8_t>& m)
        {
            return isCodePacket (m) && ++*packets == 1
                       ? Plan { MMSYSERR_NOERROR, false, 0, longSendLimitMs (m.size()) + 1000 }
                       : Plan {};
        });
    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { "Firmware update completed!" });
    EXPECT_TRUE (world.flashHoldsImages());
    EXPECT_EQ (world.codePacketsTheDeviceTook(), 6);
    EXPECT_GE (world.driver.count ("midiOutReset"), 1);

    const auto failures = linesStartingWith (world.record(), "Send failed ");
    ASSERT_EQ (failures.size(), 1);
    const auto packetBytes = world.driver.completed().at (4).size();
    EXPECT_TRUE (failures[0].endsWith ("send 1: the driver did not finish the " + juce::String ((int) packetBytes)
                                       + "-byte message within "
                                       + juce::String (longSendLimitMs (packetBytes) / 1000.0, 1) + " s"))
        << failures[0];

    world.engine.reset();
    EXPECT_EQ (world.driver.violations(), none);
}

// The window closes while the driver holds a code packet it never finishes:
// the send ends at the exit request, the worker stops well inside its 2 s
// wait, and the header comes back through midiOutReset.
TEST (WinMmUpdate, ClosingTheWindowWhileTheDriverHoldsAPacketStopsAtOnce)
{
    WinMmWorld world (firstCodePacket ({ MMSYSERR_NOERROR, false, 0, -1 }));
    ASSERT_TRUE (world.startUpdate());
    const auto bound = FakeWinMm::Clock::now() + 10000ms;
    while (world.driver.longHeaders().size() < 5 && FakeWinMm::Clock::now() < bound) // 4 commands, a packet
        std::this_thread::sleep_for (1ms);
    ASSERT_EQ (world.driver.longHeaders().size(), 5u);
    ASSERT_TRUE (world.driver.waitUntilHolding (1, 5000ms));
    std::this_thread::sleep_for (50ms);

    const auto closing = FakeWinMm::Clock::now();
    world.engine.reset();
    EXPECT_LT (FakeWinMm::Clock::now() - closing, 1000ms);

    EXPECT_TRUE (world.owner.getBoxes().empty());
    EXPECT_EQ (world.codePacketsTheDeviceTook(), 0);
    EXPECT_EQ (world.driver.longHeaders().size(), 5u);
    EXPECT_GE (world.driver.count ("midiOutReset"), 1);
    EXPECT_FALSE (isParkedWinMmHeader (world.driver.longHeaders()[4])); // handed back and unprepared
    EXPECT_EQ (world.driver.violations(), none);
}
} // namespace

namespace
{
// Every message done at 70 % of a 5-pin DIN link's pace (3,125 bytes a
// second): an interface slower than nominal, as many are.
FakeWinMm::Planner slowerThanDin()
{
    return [] (int, const std::vector<uint8_t>& m) {
        return Plan { MMSYSERR_NOERROR, false, 0, (int) (m.size() * 1000 / (3125 * 7 / 10)) };
    };
}

juce::String inputText (MMRESULT result)
{
    wchar_t text[MAXERRORLENGTH] = {};
    midiInGetErrorTextW (result, text, MAXERRORLENGTH);
    return juce::String (text).trim();
}
} // namespace

// Each 4,700-byte code packet takes the driver about 2.1 s: every one is sent
// once, the update completes, and no reset ever reaches the pedal.
TEST (WinMmUpdate, AnInterfaceSlowerThanDinCompletesTheUpdateWithoutAReset)
{
    WinMmWorld world (slowerThanDin());
    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { "Firmware update completed!" });
    EXPECT_TRUE (world.flashHoldsImages());
    EXPECT_EQ (world.codePacketsTheDeviceTook(), 6);
    EXPECT_GE (world.driver.completed().at (4).size(), 4700u);
    EXPECT_EQ (world.driver.count ("midiOutReset"), 0);
    EXPECT_TRUE (linesStartingWith (world.record(), "Send failed ").isEmpty());

    world.engine.reset();
    EXPECT_EQ (world.driver.violations(), none);
}

// The same slow driver, one that never finishes its packet: the window's
// close still ends the send at once.
TEST (WinMmUpdate, ASlowDriverThatNeverFinishesIsStillGivenUpAtOnceOnClose)
{
    WinMmWorld world (firstCodePacket ({ MMSYSERR_NOERROR, false, 0, -1 }));
    ASSERT_TRUE (world.startUpdate());
    ASSERT_TRUE (world.driver.waitUntilHolding (1, 10000ms));
    const auto bound = FakeWinMm::Clock::now() + 10000ms;
    while (world.driver.longHeaders().size() < 5 && FakeWinMm::Clock::now() < bound)
        std::this_thread::sleep_for (1ms);
    ASSERT_TRUE (world.driver.waitUntilHolding (1, 5000ms));
    std::this_thread::sleep_for (2500ms); // past 2 s, inside the packet's own bound

    const auto closing = FakeWinMm::Clock::now();
    world.engine.reset();
    EXPECT_LT (FakeWinMm::Clock::now() - closing, 1000ms);
    EXPECT_EQ (world.codePacketsTheDeviceTook(), 0);
    EXPECT_EQ (world.driver.violations(), none);
}

// An input the driver opens but will not start: the run does not begin (it
// would wait 30 s for an identity reply that cannot come); the box is the
// input's, and the record says which call and why.
TEST (WinMmUpdate, AnInputThatWillNotStartIsRefusedBeforeTheRun)
{
    WinMmWorld world ({});
    world.driver.refuse ("midiInStart", MMSYSERR_NOMEM);
    EXPECT_EQ (world.engine->openPorts (0, "Pedal", 0, "Pedal"), "Can't open MIDI In device.");
    EXPECT_EQ (world.engine->getPortRefusal().reason, "midiInStart: " + inputText (MMSYSERR_NOMEM));
    EXPECT_TRUE (world.record().contains ("Open MIDI In \"Pedal\": midiInStart: " + inputText (MMSYSERR_NOMEM)))
        << world.record().joinIntoString ("\n");
    EXPECT_EQ (world.pedal.getReceivedCount(), 0);

    world.engine.reset();
    EXPECT_EQ (world.driver.violations(), none);
}

// Refusals nothing waited for, during the run (a buffer queued again) and as
// its ports close (the input's stop): each is in the run's record.
TEST (WinMmUpdate, RefusalsDuringTheRunAndAtTheCloseAreInTheRecord)
{
    WinMmWorld world ({});
    world.driver.refuse ("midiInAddBuffer", MMSYSERR_NOMEM, winMmInputBufferCount + 1);
    world.driver.refuse ("midiInStop", MMSYSERR_ERROR);
    ASSERT_TRUE (world.runUpdate());
    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { "Firmware update completed!" });

    world.engine->stopRunAndClosePorts();
    const auto record = world.record();
    const auto reports = linesStartingWith (record, "MIDI system: ");
    EXPECT_TRUE (reports.contains ("MIDI system: midiInAddBuffer: " + inputText (MMSYSERR_NOMEM)))
        << record.joinIntoString ("\n");
    EXPECT_TRUE (reports.contains ("MIDI system: midiInStop: " + inputText (MMSYSERR_ERROR)))
        << record.joinIntoString ("\n");
    EXPECT_TRUE (record[record.size() - 1].startsWith ("Ending: ")) << record.joinIntoString ("\n");

    world.engine.reset();
    EXPECT_EQ (world.driver.violations(), none);
}
