#include "update/UpdateEngine.h"

#include "firmware/DeviceFirmData.h"
#include "sysex/SysExDecode.h"

// The engine's ear: the MIDI input callback, on the MIDI system's input
// thread. It decodes each reply (sysex/SysExDecode.h) and stores its outcome
// through the reply ledger, deviceCode before replyStatus; the worker, polling
// in the exchange, takes it from there.

void UpdateEngine::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    // Decode and store, nothing else: this thread must never wait.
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

    // The bytes go before the status that the worker waits for, so that a
    // worker that has seen the reply's status finds its bytes too.
    if (reply.identityReply)
        firstIdentityReply.keep (message.getRawData(), message.getRawDataSize());

    replyLedger.storeReply (reply, deviceCode, replyStatus);
}
