// The updater's own WinMM output against a driver that refuses, stalls, keeps
// buffers and blocks: each send says what became of its message, in the
// system's words when it failed; a send ends at the exit request and at the
// 2 s bound; and no header or buffer the driver holds is ever freed or used
// again (the driver checks that, see WinMmFakeDriver.h).

#include "WinMmFakeDriver.h"
#include "midi/WinMmMidiSystem.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
using namespace std::chrono_literals;
using Plan = FakeWinMm::Plan;
const std::vector<std::string> none;

juce::MidiMessage sysEx (uint8_t fill, int bodyBytes = 4000)
{
    std::vector<uint8_t> body ((size_t) bodyBytes, fill);
    body[0] = 0x7D;
    return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
}

std::vector<uint8_t> bytesOf (const juce::MidiMessage& message)
{
    return { message.getRawData(), message.getRawData() + message.getRawDataSize() };
}

juce::String systemText (MMRESULT result)
{
    wchar_t text[MAXERRORLENGTH] = {};
    midiOutGetErrorTextW (result, text, MAXERRORLENGTH);
    return juce::String (text).trim();
}

// The first long message goes as `first` says, every later one at once.
FakeWinMm::Planner firstMessage (Plan first)
{
    return [first] (int number, const std::vector<uint8_t>&) { return number == 1 ? first : Plan {}; };
}

// Sends on a JUCE thread of its own, as the update's worker does, so that
// the send sees that thread's exit request.
class SendingThread final : public juce::Thread
{
public:
    SendingThread (MidiOutputPort& p, juce::MidiMessage m)
        : juce::Thread ("sender")
        , port (p)
        , message (std::move (m))
    {
    }

    ~SendingThread() override { stopThread (5000); }

    void run() override { outcome.set_value (port.sendMessageNow (message)); }

    std::promise<MidiSendResult> outcome;

private:
    MidiOutputPort& port;
    juce::MidiMessage message;
};

class WinMmOutput : public ::testing::Test
{
protected:
    FakeWinMm driver;
    WinMmMidiSystem midi { driver.api() };
    std::unique_ptr<MidiOutputPort> port;

    void SetUp() override
    {
        midi.getOutputDeviceNames();
        port = midi.openOutput (0);
        ASSERT_NE (port, nullptr);
    }
};

// --- Refused, and refused but kept ------------------------------------------

struct RefusalCase
{
    const char* name;
    MMRESULT refusal;
    bool driverKeepsIt;    // the header was refused, yet not handed back
    bool keptThroughReset; // not even by midiOutReset
};

class WinMmOutputRefusal : public WinMmOutput, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P (WinMmOutputRefusal, FailsWithTheSystemsWordsAndTheNextSendGoesThrough)
{
    const auto& c = GetParam();
    driver.setPlanner (firstMessage ({ c.refusal, c.driverKeepsIt, 0, 0, c.keptThroughReset }));

    const auto refused = port->sendMessageNow (sysEx (1));
    EXPECT_EQ (refused.kind, MidiSendResult::Kind::failed);
    EXPECT_EQ (refused.reason, "midiOutLongMsg: " + systemText (c.refusal));

    const auto next = sysEx (2);
    EXPECT_EQ (port->sendMessageNow (next).kind, MidiSendResult::Kind::sent);
    EXPECT_EQ (driver.completed(), std::vector<std::vector<uint8_t>> { bytesOf (next) });

    // A header the driver kept is left to it for good; one it gave back is
    // the port's again.
    const auto headers = driver.longHeaders();
    ASSERT_EQ (headers.size(), 2u);
    EXPECT_EQ (isParkedWinMmHeader (headers[0]), c.keptThroughReset);
    EXPECT_EQ (headers[0] == headers[1], ! c.keptThroughReset);

    port.reset();
    EXPECT_EQ (driver.violations(), none);
}

INSTANTIATE_TEST_SUITE_P (Cases, WinMmOutputRefusal,
                          ::testing::Values (RefusalCase { "refused", MMSYSERR_ERROR, false, false },
                                             RefusalCase { "notReady", MIDIERR_NOTREADY, false, false },
                                             // Windows 11 before its fix: a failed send never marked done
                                             RefusalCase { "refusedKeptUntilReset", MMSYSERR_ERROR, true, false },
                                             RefusalCase { "refusedKeptForGood", MMSYSERR_ERROR, true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A device that has gone: the call blocks about 5 s before it fails.
TEST_F (WinMmOutput, ASendToADeviceThatHasGoneFailsAfterTheCallReturns)
{
    driver.setPlanner (firstMessage ({ MMSYSERR_NODRIVER, false, 5000 }));

    const auto result = port->sendMessageNow (sysEx (1));
    EXPECT_EQ (result.kind, MidiSendResult::Kind::failed);
    EXPECT_EQ (result.reason, "midiOutLongMsg: " + systemText (MMSYSERR_NODRIVER));
    EXPECT_TRUE (driver.completed().empty());

    port.reset();
    EXPECT_EQ (driver.violations(), none);
    EXPECT_EQ (driver.count ("midiOutClose"), 1);
}

// --- Never done: the exit request ends the send -----------------------------

struct NeverDoneCase
{
    const char* name;
    bool keptThroughReset; // the driver does not hand it back even then
};

class WinMmOutputNeverDone : public WinMmOutput, public ::testing::WithParamInterface<NeverDoneCase>
{
};

TEST_P (WinMmOutputNeverDone, TheExitRequestEndsTheSendAtOnce)
{
    driver.setPlanner (firstMessage ({ MMSYSERR_NOERROR, false, 0, -1, GetParam().keptThroughReset }));

    SendingThread sender (*port, sysEx (1));
    auto outcome = sender.outcome.get_future();
    sender.startThread();
    ASSERT_TRUE (driver.waitUntilHolding (1, 5000ms));

    const auto asked = FakeWinMm::Clock::now();
    sender.signalThreadShouldExit();
    // Well inside the worker's 2 s stop wait.
    ASSERT_EQ (outcome.wait_for (1000ms), std::future_status::ready);
    EXPECT_LT (FakeWinMm::Clock::now() - asked, 1000ms);
    EXPECT_EQ (outcome.get().kind, MidiSendResult::Kind::stopped);
    EXPECT_EQ (driver.count ("midiOutReset"), 1);

    const auto header = driver.longHeaders().at (0);
    EXPECT_EQ (isParkedWinMmHeader (header), GetParam().keptThroughReset);

    // Nothing of the given-up message reached the device, and the port sends on.
    const auto next = sysEx (2);
    EXPECT_EQ (port->sendMessageNow (next).kind, MidiSendResult::Kind::sent);
    EXPECT_EQ (driver.completed(), std::vector<std::vector<uint8_t>> { bytesOf (next) });

    port.reset();
    EXPECT_EQ (driver.violations(), none);
}

INSTANTIATE_TEST_SUITE_P (Cases, WinMmOutputNeverDone,
                          ::testing::Values (NeverDoneCase { "handedBackByTheReset", false },
                                             NeverDoneCase { "keptThroughTheReset", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- Done, but the unprepare is refused for a while -------------------------

struct StillPlayingCase
{
    const char* name;
    int stillPlayingMs; // negative: for good
    bool parked;
};

class WinMmOutputStillPlaying : public WinMmOutput, public ::testing::WithParamInterface<StillPlayingCase>
{
};

TEST_P (WinMmOutputStillPlaying, TheBufferIsUsedAgainOnlyOnceTheDriverLetGoOfIt)
{
    const auto& c = GetParam();
    driver.setPlanner (firstMessage ({ MMSYSERR_NOERROR, false, 0, 0, false, c.stillPlayingMs }));

    EXPECT_EQ (port->sendMessageNow (sysEx (1)).kind, MidiSendResult::Kind::sent);
    EXPECT_EQ (port->sendMessageNow (sysEx (2)).kind, MidiSendResult::Kind::sent);

    const auto headers = driver.longHeaders();
    ASSERT_EQ (headers.size(), 2u);
    EXPECT_EQ (isParkedWinMmHeader (headers[0]), c.parked);
    EXPECT_EQ (headers[0] == headers[1], ! c.parked);
    EXPECT_EQ (driver.completed().size(), 2u);

    port.reset();
    EXPECT_EQ (driver.violations(), none);
}

INSTANTIATE_TEST_SUITE_P (Cases, WinMmOutputStillPlaying,
                          ::testing::Values (StillPlayingCase { "forAMoment", 30, false },
                                             StillPlayingCase { "forGood", -1, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- A slow link --------------------------------------------------------------

// winmm says nothing of a message's progress: the bound is on the whole
// message, so it must grow with it. A code packet over a 5-pin DIN cable
// (31,250 baud, 3,125 bytes a second) takes about 1.5 s on the wire.
TEST (WinMmSendBound, IsTwiceTheMessagesTimeOnTheSlowestLinkAndAMargin)
{
    for (const size_t bytes : { (size_t) 3, (size_t) 512, (size_t) 4700, (size_t) 65536 })
    {
        const auto wireMs = (double) bytes * 1000.0 / 3125.0;
        EXPECT_GE (longSendLimitMs (bytes), 2.0 * wireMs + sendCompletionLimitMs) << bytes;
        EXPECT_LE (longSendLimitMs (bytes), 2.0 * wireMs + sendCompletionLimitMs + 1) << bytes;
    }
}

// An interface 30 % slower than a DIN link's nominal pace: a 4,700-byte
// message done after about 2.1 s is sent, with no reset (which would put
// "all sound off" on 16 channels in the middle of the update).
TEST_F (WinMmOutput, ALongMessageAtSeventyPercentOfDinPaceIsSentWithoutAReset)
{
    driver.setPlanner (
        [] (int, const std::vector<uint8_t>& bytes) {
            return Plan { MMSYSERR_NOERROR, false, 0, (int) (bytes.size() * 1000 / (3125 * 7 / 10)) };
        });

    const auto message = sysEx (1, 4700 - 2);
    ASSERT_EQ (message.getRawDataSize(), 4700);
    EXPECT_EQ (port->sendMessageNow (message).kind, MidiSendResult::Kind::sent);
    EXPECT_EQ (driver.completed(), std::vector<std::vector<uint8_t>> { bytesOf (message) });
    EXPECT_EQ (driver.count ("midiOutReset"), 0);

    port.reset();
    EXPECT_EQ (driver.violations(), none);
}

// Not done within the message's own bound: given up, in words that say the
// bound, and taken back.
TEST_F (WinMmOutput, ALongMessageNotDoneWithinItsBoundIsGivenUp)
{
    const auto message = sysEx (1, 1000 - 2);
    const auto limitMs = longSendLimitMs (1000);
    driver.setPlanner (firstMessage ({ MMSYSERR_NOERROR, false, 0, limitMs + 2000 }));

    const auto sending = FakeWinMm::Clock::now();
    const auto result = port->sendMessageNow (message);
    const auto took = FakeWinMm::Clock::now() - sending;
    EXPECT_EQ (result.kind, MidiSendResult::Kind::failed);
    EXPECT_EQ (result.reason,
               "the driver did not finish the 1000-byte message within " + juce::String (limitMs / 1000.0, 1) + " s");
    EXPECT_GE (took, std::chrono::milliseconds (limitMs));
    EXPECT_LT (took, std::chrono::milliseconds (limitMs + 1000));
    EXPECT_EQ (driver.count ("midiOutReset"), 1);
    EXPECT_TRUE (driver.completed().empty());

    port.reset();
    EXPECT_EQ (driver.violations(), none);
}

// --- Refusals no send reports -------------------------------------------------

// A message done, then its unprepare refused (not "still playing": the driver
// will not let go): the send counts as sent, the buffer is parked, and the
// record learns of it; so it does of the reset the close then makes for the
// parked buffer, refused too.
TEST_F (WinMmOutput, AnUnprepareRefusedAfterADoneSendAndTheClosesResetAreReported)
{
    driver.refuse ("midiOutUnprepareHeader", MMSYSERR_ERROR);
    driver.refuse ("midiOutReset", MMSYSERR_NODRIVER);

    EXPECT_EQ (port->sendMessageNow (sysEx (1)).kind, MidiSendResult::Kind::sent);
    EXPECT_TRUE (isParkedWinMmHeader (driver.longHeaders().at (0)));
    EXPECT_EQ (midi.takeReports(), juce::StringArray ("midiOutUnprepareHeader: " + systemText (MMSYSERR_ERROR)));

    port.reset();
    EXPECT_EQ (driver.count ("midiOutReset"), 1);
    EXPECT_EQ (midi.takeReports(), juce::StringArray ("midiOutReset: " + systemText (MMSYSERR_NODRIVER)));
    EXPECT_EQ (driver.violations(), none);
}

// --- What goes as a short message -------------------------------------------

// midiOutReset turns every note off on all 16 channels, which the drivers do
// by sending controller messages (Wine sends two on each channel): made when
// a port closes, it puts 32 messages on the wire after the update's last
// command. Only a send that failed may need it.
TEST_F (WinMmOutput, SendsAndTheCloseMakeNoReset)
{
    for (uint8_t fill = 1; fill <= 3; ++fill)
        ASSERT_EQ (port->sendMessageNow (sysEx (fill)).kind, MidiSendResult::Kind::sent);
    port.reset();

    EXPECT_EQ (driver.count ("midiOutReset"), 0);
    EXPECT_EQ (driver.count ("midiOutClose"), 1);
    EXPECT_EQ (driver.violations(), none);
}

TEST_F (WinMmOutput, OnlyShortChannelMessagesGoAsShortMessages)
{
    EXPECT_EQ (port->sendMessageNow (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)).kind,
               MidiSendResult::Kind::sent);
    const uint8_t tinySysEx[] = { 0xF0, 0x7D, 0xF7 };
    EXPECT_EQ (port->sendMessageNow (juce::MidiMessage (tinySysEx, 3)).kind, MidiSendResult::Kind::sent);

    EXPECT_EQ (driver.count ("midiOutShortMsg"), 1);
    EXPECT_EQ (driver.completed(), std::vector<std::vector<uint8_t>> ({ { 0xF0, 0x7D, 0xF7 } }));
}
} // namespace
