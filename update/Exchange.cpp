#include "update/UpdateEngine.h"

#include "sysex/SysExMessages.h"

#include <cstring>

// The bottom layer of an update: the commands assembled in sendBuffer, one
// command sent and its reply awaited, and the settling of answers still owed
// (by the reply ledger's rules). The steps above interpret what the exchange
// leaves in replyStatus; nothing here ends a step or the run.

void UpdateEngine::createRomEraseMessage (unsigned int romAddress, unsigned int romSize)
{
    assembleRomErase (sendBuffer.get(), deviceCode.load(), romAddress, romSize);
}

int UpdateEngine::createCodePacketMessage (unsigned int romAddress, int length, unsigned char* data)
{
    return assembleCodePacket (sendBuffer.get(), deviceCode.load(), romAddress, length, data);
}

ExchangeEnding UpdateEngine::exchange (const unsigned char* bytes, int length, int pollLimit)
{
    // Both are reset before the command leaves, so that a reply arriving at
    // once is never wiped out; the send is noted before it leaves for the
    // same reason.
    resultCode = StepResult::none;
    replyStatus.store (ReplyStatus::none);
    lastSendMicros = services.sleeper.nowMicros();
    replyLedger.noteSend (lastSendMicros);

    // A send that failed stays noted: part of it may have left, and an
    // answer to it would otherwise be taken for the next command's.
    const auto sent = midiOutput->sendMessageNow (juce::MidiMessage::createSysExMessage (bytes, length));

    if (sent.kind == MidiSendResult::Kind::stopped)
        return ExchangeEnding::exit;

    if (sent.kind == MidiSendResult::Kind::failed)
    {
        lastSendFailure = sent.reason.isNotEmpty() ? sent.reason : juce::String ("no reason given");
        return ExchangeEnding::sendFailed;
    }

    for (int polls = 0;;)
    {
        // The status first: the ledger counts a reply before its status is
        // stored, so the counts it reads next include the reply seen here.
        const int status = replyStatus.load();

        if (replyLedger.unmatched (status, services.sleeper.nowMicros()))
            return ExchangeEnding::unmatched;

        if (status != ReplyStatus::none)
        {
            record.roundTrip (services.sleeper.nowMicros() - lastSendMicros);
            return ExchangeEnding::reply;
        }

        if (threadShouldExit())
            return ExchangeEnding::exit;

        if (polls >= pollLimit)
            return ExchangeEnding::timeout;

        services.sleeper.sleepOnePoll();

        if (++polls < pollLimit)
            continue;

        // After the last pause the status is not looked at again, and the
        // wait ends as a timeout even when a reply came during that pause;
        // unless the input held back replies that had reached it (a held
        // page), which are no silence: once delivered, they are looked at
        // once more.
        switch (awaitInputDelivery())
        {
            case MidiInputPort::Delivery::stopped: return ExchangeEnding::exit;
            case MidiInputPort::Delivery::notTold: return ExchangeEnding::timeout;
            case MidiInputPort::Delivery::caughtUp: break;
        }
    }
}

MidiInputPort::Delivery UpdateEngine::awaitInputDelivery()
{
    if (midiInput == nullptr)
        return MidiInputPort::Delivery::notTold;
    return midiInput->awaitDelivery ([this] { return threadShouldExit(); });
}

bool UpdateEngine::pauseAfterFailedSend()
{
    for (int polls = 0; polls < failedSendPausePolls; ++polls)
    {
        if (threadShouldExit())
            return false;
        services.sleeper.sleepOnePoll();
    }
    return ! threadShouldExit();
}

ExchangeEnding UpdateEngine::settleReplies (ReplyLedger::Settling rule)
{
    // Nothing shown delivered yet: the first quiet by the clock asks the input.
    int64_t deliveredUpTo = 0;

    for (;;)
    {
        switch (replyLedger.settle (rule, services.sleeper.nowMicros(), deliveredUpTo))
        {
            case ReplyLedger::Verdict::settled: return ExchangeEnding::reply;
            case ReplyLedger::Verdict::unmatched: return ExchangeEnding::unmatched;
            case ReplyLedger::Verdict::waiting: break;
            case ReplyLedger::Verdict::deliveryUnshown:
            {
                // The replies that reached the input before this moment are
                // all counted once it has caught up; one of them ends the
                // quiet, and the settling goes on from there.
                const auto askedAt = services.sleeper.nowMicros();
                if (awaitInputDelivery() == MidiInputPort::Delivery::stopped)
                    return ExchangeEnding::exit;
                deliveredUpTo = askedAt;
                continue;
            }
        }

        if (threadShouldExit())
            return ExchangeEnding::exit;

        services.sleeper.sleepOnePoll();
    }
}

ExchangeEnding UpdateEngine::sendVendorCommand (const unsigned char* commandTemplate)
{
    // The four-byte vendor commands (version-up, processed): the template
    // copied to sendBuffer with the accepted model code in its device-code byte.
    std::memcpy (sendBuffer.get(), commandTemplate, 4);
    sendBuffer[VendorCommand::deviceCodeOffset] = (unsigned char) (deviceCode.load() & 0xFF);
    const auto ending = exchange (sendBuffer.get(), 4, commandPollLimit);

    // A timeout leaves resultCode at "none", as the exchange set it.
    if (ending == ExchangeEnding::reply || ending == ExchangeEnding::unmatched)
        resultCode = stepResult (ending, replyStatus.load(), false);

    return ending;
}
