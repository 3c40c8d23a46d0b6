// The updater's own WinMM input against a driver that hands a message over in
// pieces, finds no buffer queued now and then, and checks that nothing of
// winmm is called from its callback: every message reaches the client whole
// and once, on the port's own thread, the ring of buffers stays queued while
// the client is busy, and after stop() the client is called no more, whatever
// is arriving.

#include "WinMmFakeDriver.h"
#include "midi/WinMmMidiSystem.h"
#include "midi/WinMmPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <random>
#include <set>

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
const std::vector<std::string> none;

Bytes sysEx (size_t size, uint8_t seed)
{
    Bytes m (size, 0);
    m.front() = 0xF0;
    m[1] = 0x7D;
    for (size_t i = 2; i + 1 < size; ++i)
        m[i] = (uint8_t) ((i * 7 + seed) & 0x7F);
    m.back() = 0xF7;
    return m;
}

// "midiInStart: <the system's text for the error>", as the record quotes it.
juce::String refusalLine (const char* call, MMRESULT result)
{
    wchar_t text[MAXERRORLENGTH] = {};
    midiInGetErrorTextW (result, text, MAXERRORLENGTH);
    return juce::String (call) + ": " + juce::String (text).trim();
}

// Records what reaches it, on which thread, and whether it was called after
// the port's stop() returned; it can be made to hold its first call.
class Client final : public juce::MidiInputCallback
{
public:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        std::unique_lock<std::mutex> l (lock);
        if (stopped)
            ++callsAfterStop;
        if (source != expectedSource)
            ++foreignSources;
        threads.insert (GetCurrentThreadId());
        messages.emplace_back (message.getRawData(), message.getRawData() + message.getRawDataSize());
        arrived.notify_all();
        arrived.wait (l, [this] { return ! holding; });
    }

    bool waitFor (size_t count, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> l (lock);
        return arrived.wait_for (l, bound, [&] { return messages.size() >= count; });
    }

    void hold()
    {
        const std::lock_guard<std::mutex> l (lock);
        holding = true;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            holding = false;
        }
        arrived.notify_all();
    }

    void noteStopped (bool isStopped)
    {
        const std::lock_guard<std::mutex> l (lock);
        stopped = isStopped;
    }

    std::vector<Bytes> received() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return messages;
    }

    std::set<DWORD> callingThreads() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return threads;
    }

    int afterStop() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return callsAfterStop;
    }

    int fromForeignSources() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return foreignSources;
    }

    const juce::MidiInput* expectedSource = nullptr;

private:
    mutable std::mutex lock;
    std::condition_variable arrived;
    std::vector<Bytes> messages;
    std::set<DWORD> threads;
    bool holding = false, stopped = false;
    int callsAfterStop = 0, foreignSources = 0;
};

class WinMmInput : public ::testing::Test
{
protected:
    FakeWinMm driver;
    WinMmMidiSystem midi { driver.api() };
    Client client;
    std::unique_ptr<MidiInputPort> port;

    void open()
    {
        midi.getInputDeviceNames();
        port = midi.openInput (0, &client);
        ASSERT_NE (port, nullptr);
        client.expectedSource = port->getSourceIdentity();
        client.noteStopped (false);
        port->start();
    }

    void close()
    {
        port->stop();
        client.noteStopped (true);
        port.reset();
    }
};

// --- Pieces -----------------------------------------------------------------

// One message as the driver hands it over: in buffers of at most `pieceBytes`
// bytes, with a clock byte (MIM_DATA) between its first and its second piece
// when asked.
struct PiecesCase
{
    const char* name;
    size_t messageBytes;
    size_t pieceBytes; // 0: as many as a buffer holds
    bool clockBetweenPieces;
};

class WinMmInputPieces : public WinMmInput, public ::testing::WithParamInterface<PiecesCase>
{
};

TEST_P (WinMmInputPieces, AMessageInSeveralBuffersArrivesWholeAndOnce)
{
    const auto& c = GetParam();
    open();
    const auto before = sysEx (20, 1), message = sysEx (c.messageBytes, 2), after = sysEx (20, 3);

    driver.sendInput (before);
    if (c.clockBetweenPieces)
    {
        driver.sendInput ({ message.begin(), message.begin() + (long) c.pieceBytes });
        driver.sendShortInput (0xF8);
        driver.sendInput ({ message.begin() + (long) c.pieceBytes, message.end() });
    }
    else
    {
        driver.sendInput (message, c.pieceBytes);
    }
    driver.sendInput (after);
    driver.sendShortInput (0x00643C90); // a note on, which may come too

    ASSERT_TRUE (client.waitFor (4, 5000ms));
    ASSERT_TRUE (driver.waitForInputHandedOver (5000ms));
    EXPECT_EQ (client.received(), (std::vector<Bytes> { before, message, after, { 0x90, 0x3C, 0x64 } }));

    // The client is called on the port's thread, never in the driver's callback.
    EXPECT_EQ (client.callingThreads().count (driver.driverThreadId()), 0u);
    EXPECT_EQ (client.callingThreads().size(), 1u);
    EXPECT_EQ (client.fromForeignSources(), 0);

    close();
    EXPECT_EQ (driver.violations(), none);
}

INSTANTIATE_TEST_SUITE_P (Cases, WinMmInputPieces,
                          ::testing::Values (PiecesCase { "replyInTwoPieces", 15, 7, false },
                                             PiecesCase { "replyWithAClockBetweenItsPieces", 15, 9, true },
                                             PiecesCase { "longerThanTwoBuffers", 2 * winMmInputBufferBytes + 100, 0,
                                                          false },
                                             PiecesCase { "oneBytePieces", 40, 1, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- No buffer free ---------------------------------------------------------

// The client holds the port's thread with its first message while more come:
// the driver's callback goes on taking them (it never waits for the client),
// and once the client lets go each buffer is queued again.
TEST_F (WinMmInput, ABusyClientLeavesTheRingQueuedAndLosesNothing)
{
    driver.setNoBuffer (FakeWinMm::NoBuffer::drop); // as Windows 11 does
    open();
    ASSERT_EQ (driver.queuedInputBuffers(), (size_t) winMmInputBufferCount);

    std::vector<Bytes> sent;
    for (int round = 0; round < 3; ++round)
    {
        client.hold();
        // As many messages as there are buffers: the first holds the client,
        // the rest fill one buffer each meanwhile.
        for (int m = 0; m < winMmInputBufferCount; ++m)
        {
            sent.push_back (sysEx (15, (uint8_t) (round * 64 + m)));
            driver.sendInput (sent.back());
        }
        ASSERT_TRUE (driver.waitForInputHandedOver (5000ms)) << "the driver's callback waited for the client";
        client.release();
        ASSERT_TRUE (client.waitFor (sent.size(), 5000ms));
    }

    EXPECT_EQ (driver.droppedInputs(), 0);
    EXPECT_GE (driver.fewestQueuedOnArrival(), 1u);
    EXPECT_EQ (client.received(), sent);

    close();
    EXPECT_EQ (driver.violations(), none);
}

// Three rings' worth of messages come while the client is busy; the driver
// keeps each until a buffer is queued for it. Each buffer goes round three
// times and every message arrives once, in order.
TEST_F (WinMmInput, MessagesThatWaitedForABufferArriveOnceInOrder)
{
    open();
    client.hold();

    std::vector<Bytes> sent;
    for (int m = 0; m < 3 * winMmInputBufferCount; ++m)
    {
        sent.push_back (sysEx (15 + (size_t) (m % 5), (uint8_t) m));
        driver.sendInput (sent.back());
    }
    ASSERT_TRUE (client.waitFor (1, 5000ms));
    client.release();

    ASSERT_TRUE (client.waitFor (sent.size(), 5000ms));
    EXPECT_EQ (client.received(), sent);
    EXPECT_EQ (driver.droppedInputs(), 0);

    close();
    EXPECT_EQ (driver.violations(), none);
}

// --- Teardown ---------------------------------------------------------------

// Input keeps coming while the port stops and closes, the reset hands its
// buffers back on the closing thread while the driver's thread is still in a
// callback: nothing reaches the client after stop(), every buffer is
// unprepared (or parked) before the port lets it go, and the device closes.
TEST_F (WinMmInput, StoppingWhileInputArrivesCallsTheClientNoMore)
{
    std::mt19937 random (7);
    for (int round = 0; round < 20; ++round)
    {
        open();
        for (int m = 0; m < 200; ++m)
        {
            if (m % 3 == 0)
                driver.sendShortInput (0x00404090);
            driver.sendInput (sysEx (10 + (size_t) (m % 700), (uint8_t) m), (size_t) (m % 4) * 100);
        }
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 3000));
        close();

        ASSERT_EQ (driver.preparedInputBuffers(), 0u) << "round " << round;
        ASSERT_EQ (driver.count ("midiInClose"), round + 1);
    }

    EXPECT_EQ (client.afterStop(), 0);
    EXPECT_EQ (driver.violations(), none);
}
} // namespace

namespace
{
// --- Broken input -----------------------------------------------------------

// A reply in a buffer the driver marked broken (MIM_LONGERROR), F7 and all:
// the decoder behind the client has no checksum to catch what is wrong in
// it, so it never reaches the client; the record counts it.
TEST_F (WinMmInput, AMessageTheDriverMarkedBrokenIsDroppedWholeAndReported)
{
    open();
    const auto before = sysEx (20, 1), broken = sysEx (15, 2), after = sysEx (20, 3);
    driver.sendInput (before);
    driver.sendInput ({ broken.begin(), broken.begin() + 5 });
    driver.sendBrokenInput ({ broken.begin() + 5, broken.end() });
    driver.sendBrokenInput (broken);
    driver.sendInput (after);

    ASSERT_TRUE (client.waitFor (2, 5000ms));
    ASSERT_TRUE (driver.waitForInputHandedOver (5000ms));
    close();
    EXPECT_EQ (client.received(), (std::vector<Bytes> { before, after }));
    EXPECT_EQ (
        midi.takeReports(),
        juce::StringArray ("MIM_LONGERROR: a System Exclusive message the driver marked broken was dropped (2 times)"));
    EXPECT_EQ (driver.violations(), none);
}

// --- Refusals ---------------------------------------------------------------

// The driver refuses a call while the ring is armed: the open fails with
// that call's words, and what the driver had taken of the half-armed ring
// is unprepared before the port lets it go.
struct ArmRefusalCase
{
    const char* name;
    const char* call;
    MMRESULT result;
};

class WinMmInputArmRefusal : public WinMmInput, public ::testing::WithParamInterface<ArmRefusalCase>
{
};

TEST_P (WinMmInputArmRefusal, TheOpenFailsWithTheCallsWordsAndGivesTheRingBack)
{
    const auto& c = GetParam();
    driver.refuse (c.call, c.result, 5);
    midi.getInputDeviceNames();
    juce::String whyNot;
    EXPECT_EQ (midi.openInput (0, &client, &whyNot), nullptr);
    EXPECT_EQ (whyNot, refusalLine (c.call, c.result));
    EXPECT_TRUE (midi.takeReports().contains (refusalLine (c.call, c.result)));
    EXPECT_EQ (driver.preparedInputBuffers(), 0u);
    EXPECT_EQ (driver.count ("midiInClose"), 1);
    EXPECT_EQ (driver.violations(), none);
}

INSTANTIATE_TEST_SUITE_P (Cases, WinMmInputArmRefusal,
                          ::testing::Values (ArmRefusalCase { "prepare", "midiInPrepareHeader", MMSYSERR_NOMEM },
                                             ArmRefusalCase { "addBuffer", "midiInAddBuffer", MMSYSERR_ERROR }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A start the driver refuses leaves the input silent: start() says so, and
// the report says why, before anybody waits for a reply.
TEST_F (WinMmInput, AStartTheDriverRefusesIsReported)
{
    driver.refuse ("midiInStart", MMSYSERR_NODRIVER);
    midi.getInputDeviceNames();
    port = midi.openInput (0, &client);
    ASSERT_NE (port, nullptr);
    EXPECT_FALSE (port->start());
    EXPECT_EQ (midi.takeReports(), juce::StringArray (refusalLine ("midiInStart", MMSYSERR_NODRIVER)));

    // Started again, it listens.
    EXPECT_TRUE (port->start());
    driver.sendInput (sysEx (15, 1));
    EXPECT_TRUE (client.waitFor (1, 5000ms));
    close();
    EXPECT_EQ (driver.violations(), none);
}

// A buffer the driver would not take back while input arrives: tried again at
// the next wake, nothing lost, and the refusal reported.
TEST_F (WinMmInput, ABufferTheDriverRefusesToRequeueIsTriedAgainAndReported)
{
    driver.refuse ("midiInAddBuffer", MMSYSERR_NOMEM, winMmInputBufferCount + 1);
    open();
    std::vector<Bytes> sent;
    for (int m = 0; m < 3 * winMmInputBufferCount; ++m)
    {
        sent.push_back (sysEx (15, (uint8_t) m));
        driver.sendInput (sent.back());
    }
    ASSERT_TRUE (client.waitFor (sent.size(), 5000ms));
    EXPECT_EQ (client.received(), sent);
    close();
    EXPECT_EQ (midi.takeReports(), juce::StringArray (refusalLine ("midiInAddBuffer", MMSYSERR_NOMEM)));
    EXPECT_EQ (driver.violations(), none);
}

// The stop and the reset refused as the port closes: both reported; the
// buffers the reset did not hand back are parked, and so is what the
// callback reaches, as the device would not close.
TEST_F (WinMmInput, AStopAndResetTheDriverRefusesAreReported)
{
    open();
    driver.refuse ("midiInStop", MMSYSERR_ERROR);
    driver.refuse ("midiInReset", MMSYSERR_INVALHANDLE);
    close();

    const auto reports = midi.takeReports();
    EXPECT_TRUE (reports.contains (refusalLine ("midiInStop", MMSYSERR_ERROR))) << reports.joinIntoString ("\n");
    EXPECT_TRUE (reports.contains (refusalLine ("midiInReset", MMSYSERR_INVALHANDLE))) << reports.joinIntoString ("\n");
    for (const auto* header : driver.queuedInputHeaders())
        EXPECT_TRUE (isParkedWinMmHeader (header));
    EXPECT_EQ (driver.violations(), none);
}

// --- A driver that keeps its buffers ----------------------------------------

// The reset hands nothing back: the ring's unprepares share one bound, so the
// stop costs about that bound, not that bound for each of the buffers; each
// is parked, and the next start queues new ones in their slots. When the
// driver hands the parked ones back late, with a whole reply in each, nothing
// of them reaches the client.
TEST_F (WinMmInput, BuffersTheDriverKeepsAreParkedAtOnceReplacedAndIgnoredWhenLate)
{
    open();
    driver.setKeepInputBuffers (true);
    const auto stopping = FakeWinMm::Clock::now();
    port->stop();
    EXPECT_LT (FakeWinMm::Clock::now() - stopping, 1000ms);

    const auto kept = driver.queuedInputHeaders();
    ASSERT_EQ (kept.size(), (size_t) winMmInputBufferCount);
    for (const auto* header : kept)
        EXPECT_TRUE (isParkedWinMmHeader (header));

    driver.setKeepInputBuffers (false);
    ASSERT_TRUE (port->start());
    const auto fresh = driver.queuedInputHeaders();
    ASSERT_EQ (fresh.size(), 2 * kept.size());
    const std::set<const MIDIHDR*> keptSet (kept.begin(), kept.end());
    for (size_t i = kept.size(); i < fresh.size(); ++i)
        EXPECT_EQ (keptSet.count (fresh[i]), 0u) << "a parked buffer was queued again";

    driver.handBackParkedInput (sysEx (15, 1));
    const auto reply = sysEx (15, 2);
    driver.sendInput (reply);
    ASSERT_TRUE (client.waitFor (1, 5000ms));
    ASSERT_TRUE (driver.waitForInputHandedOver (5000ms));
    close();
    EXPECT_EQ (client.received(), std::vector<Bytes> { reply });
    EXPECT_EQ (driver.violations(), none);
}

// --- The record queue full --------------------------------------------------

// The client holds the port's thread while more short messages come than the
// queue between the callback and that thread holds: the callback drops what
// finds no room, never waits, and the gap ends nothing that comes after it.
TEST_F (WinMmInput, AFullQueueDropsWhatFindsNoRoomAndMarksTheGap)
{
    open();
    client.hold();
    driver.sendShortInput (0x00404090);
    ASSERT_TRUE (client.waitFor (1, 5000ms));
    constexpr int flood = 12000; // six bytes a record: more than the queue's 64 KiB
    for (int m = 0; m < flood; ++m)
        driver.sendShortInput (0x00404090);
    ASSERT_TRUE (driver.waitForInputHandedOver (20000ms)) << "the driver's callback waited";
    client.release();
    // Until the port's thread has given the client all that the queue held
    // (a second with nothing new), so that the next message finds room.
    for (size_t seen = 0; client.received().size() != seen;)
    {
        seen = client.received().size();
        std::this_thread::sleep_for (1000ms);
    }

    const auto after = sysEx (20, 5);
    driver.sendInput (after);
    ASSERT_TRUE (driver.waitForInputHandedOver (5000ms));
    const auto bound = FakeWinMm::Clock::now() + 10000ms;
    while (client.received().back() != after && FakeWinMm::Clock::now() < bound)
        std::this_thread::sleep_for (1ms);
    const auto received = client.received();
    close();

    EXPECT_EQ (received.back(), after);
    EXPECT_LT (received.size(), (size_t) flood + 1);
    EXPECT_EQ (midi.takeReports(), juce::StringArray ("MIDI input: records lost, the input's queue was full or busy"));
    EXPECT_EQ (driver.violations(), none);
}
} // namespace
