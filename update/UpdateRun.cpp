#include "ui/MainComponent.h"

#include "sysex/SysExMessages.h"

// The body of the worker thread "SysExThread": one whole update, from the
// identity request to the completion box. Every failure ends the run with one
// box; a request to exit ends it silently. Whatever the ending, "Exit" is
// enabled again and nothing else is: one start of the application performs at
// most one update.

void MainComponent::run()
{
    runSteps();

    // The lock is taken for this thread, so that it gives up when the panel is
    // being destroyed and the message thread is waiting for us.
    const juce::MessageManagerLock mml (this);

    if (mml.lockWasGained())
    {
        showFinalProgress();
        exitButton->setEnabled (true);
    }
}

void MainComponent::runSteps()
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

    if (! sendVendorCommand (exd_versionup, "Time out error(2)"))
        return;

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

    if (! sendVendorCommand (exd_processed, "Time out error(5)"))
        return;

    // The reply just seen must be the last one owed: an answer to an earlier
    // send still on its way, or a second copy of one, could otherwise stand in
    // for it. This costs about a second once per update, and up to 30 s more
    // after a run in which answers went missing.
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
}
