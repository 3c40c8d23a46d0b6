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
        showRunErrorBox (failureText (Step::identity, Failure::timeout));
        return;
    }

    if (identity == ExchangeEnding::unmatched)
    {
        showRunErrorBox (failureText (Step::identity, Failure::unmatched));
        return;
    }

    if (replyStatus.load() != ReplyStatus::modelAccepted)
    {
        showRunErrorBox (failureText (Step::identity, Failure::refused));
        return;
    }

    // 2. Version-up.
    if (threadShouldExit())
        return;

    if (! sendVendorCommand (exd_versionup, Step::versionUp))
        return;

    if (resultCode != StepResult::success)
    {
        showRunErrorBox (failureText (Step::versionUp, failureOf (resultCode)));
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

    if (! sendVendorCommand (exd_processed, Step::processed))
        return;

    // The reply just seen must be the last one owed: a copy of an earlier
    // reply, or an answer given up for lost, may have stood in for it while
    // the pedal still has commands to answer. Their answers would come as
    // replies too many within a quiet round trip of the link (see
    // ReplyLedger), which is what this wait costs.
    if (resultCode == StepResult::success)
    {
        const auto settled = settleReplies (ReplyLedger::Settling::quietRoundTrip);

        if (settled == ExchangeEnding::exit)
            return;

        if (settled == ExchangeEnding::unmatched)
            resultCode = StepResult::otherFailure;
    }

    if (resultCode != StepResult::success)
    {
        showRunErrorBox (failureText (Step::processed, failureOf (resultCode)));
        return;
    }

    if (! threadShouldExit())
        services.alerts.showMessageBox (juce::MessageBoxIconType::InfoIcon, {}, completionText, "OK");
}
