#include "ui/MainComponent.h"

#include "sysex/SysExMessages.h"

#include <cstring>

// The bottom layer of an update: one command sent and its reply awaited, the
// settling of answers still owed, and the worker's error box. The steps above
// interpret what the exchange leaves in replyStatus.

void MainComponent::showRunErrorBox (const juce::String& message)
{
    if (! threadShouldExit())
        showErrorBox (message);
}

ExchangeEnding MainComponent::exchange (const unsigned char* bytes, int length, int pollLimit)
{
    // Both are reset before the command leaves, so that a reply arriving at
    // once is never wiped out; the send is counted before it leaves for the
    // same reason.
    resultCode = -1;
    replyStatus.store (-1);
    ++sendCount;
    pollsSinceSend = 0;

    midiOutput->sendMessageNow (juce::MidiMessage::createSysExMessage (bytes, length));

    for (;;)
    {
        // The status first: the callback counts a reply before it stores its
        // status, so the counts read next include the reply seen here.
        const int status = replyStatus.load();

        if (repliesUnmatched (status))
            return ExchangeEnding::unmatched;

        if (status != -1)
            return ExchangeEnding::reply;

        if (threadShouldExit())
            return ExchangeEnding::exit;

        services.sleeper.sleepOnePoll();

        // After the last pause the status is not looked at again: the wait
        // ends as a timeout even when a reply came during that pause.
        if (++pollsSinceSend >= pollLimit)
            return ExchangeEnding::timeout;
    }
}

bool MainComponent::repliesUnmatched (int status) const
{
    // Every failing reply ends the run, so one counted but not seen means two
    // replies met in one wait.
    return replyCount.load() > sendCount || (status == 0 && failedReplyCount.load() > 0);
}

ExchangeEnding MainComponent::settleReplies (bool beforeCompletion)
{
    int lastReplies = replyCount.load();
    int quietPolls = 0;

    for (;;)
    {
        const int replies = replyCount.load();

        if (replies > sendCount || failedReplyCount.load() > 0)
            return ExchangeEnding::unmatched;

        if (replies != lastReplies)
        {
            lastReplies = replies;
            quietPolls = 0;
        }

        if (! beforeCompletion)
        {
            // Answers still owed a packet poll limit after the last send are
            // taken as lost.
            if (replies == sendCount || pollsSinceSend >= packetPollLimit)
                return ExchangeEnding::reply;
        }
        else if (replies == sendCount ? pollsSinceSend >= packetPollLimit : quietPolls >= commandPollLimit)
        {
            // Every send answered and a packet poll limit gone by without a
            // copy of any reply; or, with answers still owed, as long as a
            // command's limit without any reply at all. Answers that were only
            // slow to come (a slow link fills up with resends) all come in
            // before that, and each is checked.
            return ExchangeEnding::reply;
        }

        if (threadShouldExit())
            return ExchangeEnding::exit;

        services.sleeper.sleepOnePoll();
        ++pollsSinceSend;
        ++quietPolls;
    }
}

bool MainComponent::sendVendorCommand (const unsigned char* commandTemplate, const char* timeoutMessage)
{
    // The four-byte vendor commands (version-up, processed): the template
    // copied to sendBuffer with the accepted model code in its device-code byte.
    std::memcpy (sendBuffer.get(), commandTemplate, 4);
    sendBuffer[VendorCommand::deviceCodeOffset] = (unsigned char) (deviceCode.load() & 0xFF);
    const auto ending = exchange (sendBuffer.get(), 4, commandPollLimit);

    if (ending == ExchangeEnding::timeout)
    {
        showRunErrorBox (timeoutMessage);
        return false;
    }

    resultCode = stepResult (ending, replyStatus.load(), false);
    return true;
}
