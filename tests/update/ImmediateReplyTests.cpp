#include "firmware/DeviceFirmData.h"
#include "platform/JuceImagePlatform.h"
#include "sim/VirtualMidiSystem.h"
#include "support/InstantSleeper.h"
#include "support/RecordingEngine.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
// A pedal that answers inside the send itself, before sendMessageNow returns:
// the earliest a reply can ever arrive. An exchange that cleared replyStatus
// after sending would wipe these replies and time out.
class ImmediatePedal final : public VirtualMidiSystem::Peer
{
public:
    explicit ImmediatePedal (VirtualMidiSystem& m)
        : midi (m)
    {
    }

    void messageFromHost (int, const juce::MidiMessage& message) override
    {
        const auto* d = message.getRawData();
        const std::vector<uint8_t> bytes (d, d + message.getRawDataSize());
        {
            const std::lock_guard<std::mutex> lock (mutex);
            received.push_back (bytes);
        }

        const uint8_t model = DeviceFirmData::getDeviceId (1);
        if (bytes.size() == 6 && bytes[1] == 0x7E && bytes[3] == 0x06 && bytes[4] == 0x01)
        {
            const uint8_t identity[] = { 0xF0,  0x7E, 0x00, 0x06, 0x02, ProductSettings::manufacturerId,
                                         model, 0x00, 0x00, 0x00, 0x01, 0x00,
                                         0x00,  0x00, 0xF7 };
            midi.deliverToInput (0, juce::MidiMessage (identity, (int) sizeof (identity)));
        }
        else if (bytes.size() == 6 && bytes[1] == ProductSettings::manufacturerId && bytes[4] == 0x01)
        {
            // Not in its version-up mode.
            const uint8_t status[] = { 0xF0, ProductSettings::manufacturerId, 0x00, model, 0x00, 0x0B, 0xF7 };
            midi.deliverToInput (0, juce::MidiMessage (status, (int) sizeof (status)));
        }
    }

    std::vector<std::vector<uint8_t>> getReceived()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

private:
    VirtualMidiSystem& midi;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
};
} // namespace

TEST (Exchange, SeesAReplyThatArrivesBeforeTheSendReturns)
{
    VirtualMidiSystem midi;
    midi.setInputDevices ({ "Pedal" });
    midi.setOutputDevices ({ "Pedal" });
    ImmediatePedal pedal (midi);
    midi.setPeer (&pedal);
    InstantSleeper sleeper;
    JuceImagePlatform images;
    RecordedOwner owner;
    {
        RecordingEngine engine ({ midi, sleeper, images }, owner, TestImages::small());
        ASSERT_TRUE (engine.openPorts (0, "Pedal", 0, "Pedal").isEmpty());
        engine.startThread();
        ASSERT_TRUE (engine.waitForThreadToExit (60000));
    }
    midi.setPeer (nullptr);

    // Both replies were taken: the identity named the second accepted model,
    // the version-up command carried it, and its status 0x0B was reported.
    EXPECT_EQ (owner.getMessages(), std::vector<juce::String> { "Please set the Version-up mode." });
    const auto received = pedal.getReceived();
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[1], (std::vector<uint8_t> { 0xF0, ProductSettings::manufacturerId, 0x00,
                                                    (uint8_t) DeviceFirmData::getDeviceId (1), 0x01, 0xF7 }));
}
