// The update engine's side of the SysEx link: the two command builders and the
// MIDI input callback that decodes the pedal's replies.

#include "update/UpdateEngine.h"

#include "firmware/DeviceFirmData.h"
#include "sysex/SysExDecode.h"
#include "sysex/SysExMessages.h"

void UpdateEngine::createRomEraseMessage (unsigned int romAddress, unsigned int romSize)
{
    assembleRomErase (sendBuffer.get(), deviceCode.load(), romAddress, romSize);
}

int UpdateEngine::createCodePacketMessage (unsigned int romAddress, int length, unsigned char* data)
{
    return assembleCodePacket (sendBuffer.get(), deviceCode.load(), romAddress, length, data);
}

void UpdateEngine::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    // Runs on the MIDI input thread: decode and store, nothing else.
    const auto* expectedSource = listeningSource.load();
    if (expectedSource == nullptr || source != expectedSource)
        return;

    constexpr int maxModelCodes = 8;
    int acceptedModelCodes[maxModelCodes];
    const int numModelCodes = juce::jlimit (0, maxModelCodes, DeviceFirmData::getDeviceNum());

    for (int i = 0; i < numModelCodes; ++i)
        acceptedModelCodes[i] = DeviceFirmData::getDeviceId (i);

    const auto reply = decodeReply (message.getRawData(), message.getRawDataSize(), deviceCode.load(),
                                    acceptedModelCodes, numModelCodes);

    replyLedger.storeReply (reply, deviceCode, replyStatus);
}
