#include "ui/MainComponent.h"

#include "sysex/SysExMessages.h"

#include <cstring>

// The body of the worker thread "SysExThread": one whole update, from the
// identity request to the completion box. Every failure ends the run with one
// box; a request to exit ends it silently. Whatever the ending, "Exit" is
// enabled again and nothing else is: one start of the application performs at
// most one update.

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

void MainComponent::run()
{
    // Status mapping of the version-up and processed steps, tested in the
    // order 11, 255, 0; anything else (an exit ending's -1 included) is 100.
    const auto mapStatus = [] (int status)
    {
        if (status == 11)
            return 2;
        if (status == 255)
            return 1;
        if (status == 0)
            return 0;
        return 100;
    };

    // Copies a four-byte vendor template to sendBuffer and puts the accepted
    // model code into its device-code byte.
    const auto prepareVendorCommand = [this] (const unsigned char* commandTemplate)
    {
        std::memcpy (sendBuffer.get(), commandTemplate, 4);
        sendBuffer[VendorCommand::deviceCodeOffset] = (unsigned char) (deviceCode.load() & 0xFF);
    };

    // The four steps; every return is an end of the run.
    [&]
    {
        // 1. Identify: the template as it stands, with no device code.
        if (threadShouldExit())
            return;

        const auto identity = exchange (exd_id, (int) sizeof (exd_id), commandPollLimit);

        if (identity == ExchangeEnding::timeout)
        {
            showRunErrorBox ("Time out error(1)");
            return;
        }

        if (identity == ExchangeEnding::unmatched)
        {
            showRunErrorBox ("Transfer error occurred.");
            return;
        }

        if (replyStatus.load() != 0)
        {
            showRunErrorBox ("Illegal device connected.");
            return;
        }

        // 2. Version-up.
        if (threadShouldExit())
            return;

        prepareVendorCommand (exd_versionup);
        const auto versionUp = exchange (sendBuffer.get(), 4, commandPollLimit);

        if (versionUp == ExchangeEnding::timeout)
        {
            showRunErrorBox ("Time out error(2)");
            return;
        }

        resultCode = versionUp == ExchangeEnding::unmatched ? 100 : mapStatus (replyStatus.load());

        if (resultCode == 2)
        {
            showRunErrorBox ("Please set the Version-up mode.");
            return;
        }

        if (resultCode != 0)
        {
            showRunErrorBox ("Transfer error occurred.");
            return;
        }

        // 3. ROM procedure: a failing step has shown its own box.
        if (threadShouldExit())
            return;

        createRomProcessList();

        if (romProcedure() != 0)
            return;

        // 4. Processed.
        if (threadShouldExit())
            return;

        prepareVendorCommand (exd_processed);
        const auto processed = exchange (sendBuffer.get(), 4, commandPollLimit);

        if (processed == ExchangeEnding::timeout)
        {
            showRunErrorBox ("Time out error(5)");
            return;
        }

        resultCode = processed == ExchangeEnding::unmatched ? 100 : mapStatus (replyStatus.load());

        // The reply just seen must be the last one owed: an answer to an
        // earlier send still on its way, or a second copy of one, could
        // otherwise stand in for it. This costs about a second once per
        // update, and up to 30 s more after a run in which answers went
        // missing.
        if (resultCode == 0)
        {
            const auto settled = settleReplies (true);

            if (settled == ExchangeEnding::exit)
                return;

            if (settled == ExchangeEnding::unmatched)
                resultCode = 100;
        }

        if (resultCode != 0)
        {
            showRunErrorBox ("Transfer error occurred.");
            return;
        }

        if (! threadShouldExit())
            services.alerts.showMessageBox (juce::MessageBoxIconType::InfoIcon, {}, "Firmware update completed!", "OK");
    }();

    // The lock is taken for this thread, so that it gives up when the panel is
    // being destroyed and the message thread is waiting for us.
    const juce::MessageManagerLock mml (this);

    if (mml.lockWasGained())
        exitButton->setEnabled (true);
}
