#include "ui/MainComponent.h"

#include "sysex/SysExMessages.h"

#include <cstring>

// The bottom layer of an update: one command sent and its reply awaited, the
// settling of answers still owed (by the reply ledger's rules), and the
// worker's error box. The steps above interpret what the exchange leaves in
// replyStatus.

void MainComponent::showRunErrorBox (const juce::String& message)
{
    if (! threadShouldExit())
        showErrorBox (message);
}

ExchangeEnding MainComponent::exchange (const unsigned char* bytes, int length, int pollLimit)
{
    // Both are reset before the command leaves, so that a reply arriving at
    // once is never wiped out; the send is noted before it leaves for the
    // same reason.
    resultCode = StepResult::none;
    replyStatus.store (ReplyStatus::none);
    replyLedger.noteSend (services.sleeper.nowMicros());

    midiOutput->sendMessageNow (juce::MidiMessage::createSysExMessage (bytes, length));

    for (int polls = 0;;)
    {
        // The status first: the ledger counts a reply before its status is
        // stored, so the counts it reads next include the reply seen here.
        const int status = replyStatus.load();

        if (replyLedger.unmatched (status, services.sleeper.nowMicros()))
            return ExchangeEnding::unmatched;

        if (status != ReplyStatus::none)
            return ExchangeEnding::reply;

        if (threadShouldExit())
            return ExchangeEnding::exit;

        services.sleeper.sleepOnePoll();

        // After the last pause the status is not looked at again: the wait
        // ends as a timeout even when a reply came during that pause.
        if (++polls >= pollLimit)
            return ExchangeEnding::timeout;
    }
}

ExchangeEnding MainComponent::settleReplies (ReplyLedger::Settling rule)
{
    for (;;)
    {
        switch (replyLedger.settle (rule, services.sleeper.nowMicros()))
        {
            case ReplyLedger::Verdict::settled: return ExchangeEnding::reply;
            case ReplyLedger::Verdict::unmatched: return ExchangeEnding::unmatched;
            case ReplyLedger::Verdict::waiting: break;
        }

        if (threadShouldExit())
            return ExchangeEnding::exit;

        services.sleeper.sleepOnePoll();
    }
}

bool MainComponent::sendVendorCommand (const unsigned char* commandTemplate, Step step)
{
    // The four-byte vendor commands (version-up, processed): the template
    // copied to sendBuffer with the accepted model code in its device-code byte.
    std::memcpy (sendBuffer.get(), commandTemplate, 4);
    sendBuffer[VendorCommand::deviceCodeOffset] = (unsigned char) (deviceCode.load() & 0xFF);
    const auto ending = exchange (sendBuffer.get(), 4, commandPollLimit);

    if (ending == ExchangeEnding::timeout)
    {
        showRunErrorBox (failureText (step, Failure::timeout));
        return false;
    }

    resultCode = stepResult (ending, replyStatus.load(), false);
    return true;
}
