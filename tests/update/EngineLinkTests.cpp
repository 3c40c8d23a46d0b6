// The engine's side of the link: its two command builders write into
// sendBuffer with the accepted device code, and its MIDI input callback turns
// replies on its own open input into replyStatus and deviceCode. Replies
// arrive through the virtual MIDI system, so the source check is the real one.

#include "firmware/DeviceFirmData.h"
#include "platform/JuceImagePlatform.h"
#include "sim/VirtualMidiSystem.h"
#include "support/InstantSleeper.h"
#include "support/RecordingEngine.h"
#include "support/TestImages.h"
#include "support/UpdateEngineProbe.h"
#include "sysex/SysExMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

constexpr unsigned char M = ProductSettings::manufacturerId;
constexpr unsigned char modelA = DeviceFirmData::getDeviceId (0);
constexpr unsigned char modelB = DeviceFirmData::getDeviceId (1);
constexpr unsigned char unknownModel = 100;
static_assert (unknownModel != modelA && unknownModel != modelB);

juce::MidiMessage raw (const Bytes& bytes) { return juce::MidiMessage (bytes.data(), (int) bytes.size()); }

// A bare engine over the virtual MIDI system, with no run started; linked,
// its input and output are open as "Execute" leaves them.
struct LinkedEngine
{
    VirtualMidiSystem midi;
    InstantSleeper sleeper;
    JuceImagePlatform images;
    RecordedOwner owner;
    std::unique_ptr<RecordingEngine> engine;
    std::unique_ptr<UpdateEngineProbe> probe;

    explicit LinkedEngine (bool openPorts = true)
    {
        midi.setInputDevices ({ "Pedal" });
        midi.setOutputDevices ({ "Pedal" });
        engine =
            std::make_unique<RecordingEngine> (UpdaterServices { midi, sleeper, images }, owner, TestImages::small());
        probe = std::make_unique<UpdateEngineProbe> (UpdateEngineProbe { *engine });
        if (openPorts)
        {
            EXPECT_TRUE (engine->openPorts (0, "Pedal", 0, "Pedal").isEmpty());
        }
    }

    void deliver (const Bytes& bytes, bool foreign = false)
    {
        const int taken =
            foreign ? midi.deliverFromForeignSource (0, raw (bytes)) : midi.deliverToInput (0, raw (bytes));
        ASSERT_EQ (taken, 1) << "the engine's input must receive the message";
    }

    Bytes body (int length) const
    {
        const auto* b = probe->sendBuffer();
        return Bytes (b, b + length);
    }
};

struct ReplyCase
{
    const char* name;
    int deviceCodeBefore;
    Bytes message;
    bool foreign;
    int replyStatus; // expected; -1: unchanged
    int deviceCode;  // expected
};

std::string caseName (const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; }
} // namespace

// Not named ReplyDecoding, as the product's struct is (sysex/SysExDecode.h):
// two classes of one name in one program share the names of their inline
// constructors, and the linker keeps one of each for both.
class ReplyInput : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P (ReplyInput, StoresTheOutcomeOfRepliesOnItsOwnInputOnly)
{
    const auto& c = GetParam();
    LinkedEngine link;
    link.probe->setDeviceCode (c.deviceCodeBefore);
    link.probe->setReplyStatus (-1);

    link.deliver (c.message, c.foreign);

    EXPECT_EQ (link.probe->replyStatus(), c.replyStatus);
    EXPECT_EQ (link.probe->deviceCode(), c.deviceCode);
    // Every stored status is one reply counted; a failing one is counted as such.
    EXPECT_EQ (link.probe->replyLedger().replies(), c.replyStatus == -1 ? 0 : 1);
    EXPECT_EQ (link.probe->replyLedger().failedReplies(), c.replyStatus > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P (
    Vendor, ReplyInput,
    ::testing::Values (
        ReplyCase { "Success", modelA, { 0xF0, M, 0x00, modelA, 0x00, 0x00, 0xF7 }, false, 0, modelA },
        ReplyCase { "NotInVersionUpMode", modelA, { 0xF0, M, 0x00, modelA, 0x00, 0x0B, 0xF7 }, false, 11, modelA },
        ReplyCase { "Failure", modelA, { 0xF0, M, 0x00, modelA, 0x00, 0xFF, 0xF7 }, false, 255, modelA },
        ReplyCase { "OtherStatus", modelA, { 0xF0, M, 0x00, modelA, 0x00, 0x64, 0xF7 }, false, 100, modelA },
        ReplyCase { "AnyByteTwoAndTrailingBytes",
                    modelB,
                    { 0xF0, M, 0x55, modelB, 0x00, 0x00, 0x12, 0x34, 0xF7 },
                    false,
                    0,
                    modelB },
        ReplyCase { "BeforeAnyIdentityDeviceCodeZero", 0, { 0xF0, M, 0x00, 0x00, 0x00, 0x00, 0xF7 }, false, 0, 0 },
        ReplyCase { "OtherDeviceCode", modelA, { 0xF0, M, 0x00, modelB, 0x00, 0x00, 0xF7 }, false, -1, modelA },
        ReplyCase { "ByteFourNotZero", modelA, { 0xF0, M, 0x00, modelA, 0x01, 0x00, 0xF7 }, false, -1, modelA },
        ReplyCase { "ForeignSource", modelA, { 0xF0, M, 0x00, modelA, 0x00, 0x00, 0xF7 }, true, -1, modelA },
        ReplyCase { "OnlyManufacturer", modelA, { 0xF0, M, 0xF7 }, false, -1, modelA },
        ReplyCase { "EndsBeforeByteFour", modelA, { 0xF0, M, 0x00, modelA, 0xF7 }, false, -1, modelA },
        // Cut short right before the status: the closing F7 is not a status (247).
        ReplyCase { "EndsBeforeStatus", modelA, { 0xF0, M, 0x00, modelA, 0x00, 0xF7 }, false, -1, modelA },
        ReplyCase { "EndsBeforeStatusWithoutEndByte", modelA, { 0xF0, M, 0x00, modelA, 0x00 }, false, -1, modelA }),
    caseName);

INSTANTIATE_TEST_SUITE_P (
    Identity, ReplyInput,
    ::testing::Values (
        ReplyCase {
            "FirstModel", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x02, M, modelA, 0x00, 0x01, 0x00, 0xF7 }, false, 0, modelA },
        ReplyCase { "SecondModelReplacesCode",
                    modelA,
                    { 0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x11, modelB, 0x00, 0x01, 0x00, 0xF7 },
                    false,
                    0,
                    modelB },
        ReplyCase { "UnknownModelKeepsCode",
                    modelA,
                    { 0xF0, 0x7E, 0x33, 0x06, 0x02, 0x44, unknownModel, 0x00, 0xF7 },
                    false,
                    100,
                    modelA },
        ReplyCase {
            "UnknownModelBeforeAnyIdentity", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x02, M, 0x00, 0xF7 }, false, 100, 0 },
        ReplyCase { "ForeignSource", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x02, M, modelA, 0xF7 }, true, -1, 0 },
        ReplyCase { "OurOwnRequestEchoed", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 }, false, -1, 0 },
        ReplyCase {
            "ByteThreeNotGeneralInformation", 0, { 0xF0, 0x7E, 0x00, 0x07, 0x02, M, modelA, 0xF7 }, false, -1, 0 },
        ReplyCase { "ByteFourNotIdentityReply", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x01, M, modelA, 0xF7 }, false, -1, 0 },
        ReplyCase { "EndsBeforeModel", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7 }, false, -1, 0 },
        // Cut short right before the model: the closing F7 is not a model code
        // that fails to match (which would store 100).
        ReplyCase { "EndsBeforeModelAfterMaker", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x02, 0x7D, 0xF7 }, false, -1, 0 },
        ReplyCase { "EndsBeforeModelWithoutEndByte", 0, { 0xF0, 0x7E, 0x00, 0x06, 0x02, M }, false, -1, 0 }),
    caseName);

INSTANTIATE_TEST_SUITE_P (
    Other, ReplyInput,
    ::testing::Values (
        ReplyCase { "NoteOn", modelA, { 0x90, M, modelA }, false, -1, modelA },
        ReplyCase { "Controller", modelA, { 0xB0, 0x7E, 0x06 }, false, -1, modelA },
        ReplyCase { "SysExStartAlone", modelA, { 0xF0 }, false, -1, modelA },
        ReplyCase { "EmptySysEx", modelA, { 0xF0, 0xF7 }, false, -1, modelA },
        ReplyCase { "OtherManufacturer", modelA, { 0xF0, 0x41, 0x00, modelA, 0x00, 0x00, 0xF7 }, false, -1, modelA },
        ReplyCase {
            "RealTimeUniversal", modelA, { 0xF0, 0x7F, 0x00, 0x06, 0x02, M, modelA, 0xF7 }, false, -1, modelA }),
    caseName);

// With no open input, nothing is the engine's own input.
TEST (ReplyDecodingWithoutInput, DropsEveryMessage)
{
    LinkedEngine link (false);
    link.probe->setReplyStatus (-1);

    link.engine->handleIncomingMidiMessage (nullptr, raw ({ 0xF0, 0x7E, 0x00, 0x06, 0x02, M, modelA, 0xF7 }));

    EXPECT_EQ (link.probe->replyStatus(), -1);
    EXPECT_EQ (link.probe->deviceCode(), 0);
}

// The builders write the accepted device code into byte 2 and overwrite every
// byte of the body they report, whatever sendBuffer held before.
TEST (CommandBuilders, AssembleInSendBufferWithTheAcceptedDeviceCode)
{
    LinkedEngine link;
    link.deliver ({ 0xF0, 0x7E, 0x00, 0x06, 0x02, M, modelB, 0xF7 });
    ASSERT_EQ (link.probe->deviceCode(), modelB);

    auto* buffer = link.probe->sendBuffer();
    std::fill (buffer, buffer + DeviceFirmData::getSizeSendbuffer(), (unsigned char) 0xEE);

    link.engine->createRomEraseMessage (0x040000, 0x0B0000);
    EXPECT_EQ (link.body (15),
               (Bytes { M, 0x00, modelB, 0x0A, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0xEE }));

    std::fill (buffer, buffer + DeviceFirmData::getSizeSendbuffer(), (unsigned char) 0xEE);
    unsigned char data[] = { 0x80, 0x01, 0x7F };
    ASSERT_EQ (link.engine->createCodePacketMessage (0x040000, 3, data), 20);
    const auto firstBuild = link.body (20);
    EXPECT_EQ (link.body (21), (Bytes { M,    0x00, modelB, 0x02, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x00,
                                        0x40, 0x00, 0x01,   0x7F, 0x01, 0x41, 0x29, 0x41, 0x03, 0xEE }));

    // The same arguments rebuild the same bytes, as a resend needs.
    std::fill (buffer, buffer + DeviceFirmData::getSizeSendbuffer(), (unsigned char) 0x11);
    ASSERT_EQ (link.engine->createCodePacketMessage (0x040000, 3, data), 20);
    EXPECT_EQ (link.body (20), firstBuild);
}

TEST (CommandBuilders, IdentityRequestOnTheWire)
{
    const auto message = juce::MidiMessage::createSysExMessage (exd_id, (int) sizeof (exd_id));
    EXPECT_EQ (Bytes (message.getRawData(), message.getRawData() + message.getRawDataSize()),
               (Bytes { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 }));
}

// One thread plays the MIDI input thread and stores replies through the real
// callback while another plays the worker: it resets replyStatus, asks for a
// reply and polls. Whenever it reads 0 after an identity reply it must also
// read that reply's model code; unknown models must leave the code alone.
// Run under ThreadSanitizer, this also shows that the two stores and the reads
// do not race.
TEST (ReplyDecodingAcrossThreads, StatusZeroIsAlwaysSeenWithTheNewDeviceCode)
{
    LinkedEngine link;
    constexpr int rounds = 4000;
    const unsigned char sequence[] = { modelA, modelB, unknownModel, modelB, modelA };
    std::atomic<int> requested { -1 };
    std::atomic<bool> stop { false };

    std::thread inputThread (
        [&]
        {
            for (int round = 0; round < rounds && ! stop.load(); ++round)
            {
                while (requested.load() < round && ! stop.load())
                    std::this_thread::yield();

                const unsigned char model = sequence[round % 5];
                link.midi.deliverToInput (0, raw ({ 0xF0, 0x7E, 0x00, 0x06, 0x02, M, model, 0x00, 0x01, 0xF7 }));
            }
        });

    int expectedCode = 0;
    int failures = 0;
    for (int round = 0; round < rounds && failures < 10; ++round)
    {
        link.probe->setReplyStatus (-1);
        requested.store (round);

        int status = -1;
        while ((status = link.probe->replyStatus()) == -1)
            std::this_thread::yield();

        const int code = link.probe->deviceCode();
        const unsigned char model = sequence[round % 5];
        const bool accepted = model != unknownModel;
        if (accepted)
            expectedCode = model;

        if (status != (accepted ? 0 : 100) || code != expectedCode)
        {
            ++failures;
            ADD_FAILURE() << "round " << round << ": status " << status << ", device code " << code << ", expected "
                          << expectedCode;
        }
    }

    stop.store (true);
    inputThread.join();
    EXPECT_EQ (failures, 0);
}
