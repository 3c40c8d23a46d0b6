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
    // Every step that does not succeed ends the run through endFailedStep:
    // with its box, or silently once the thread has been asked to exit.

    // 1. Identify: the template as it stands, with no device code. No
    // resultCode is derived here; a reply that is not an accepted model is
    // refused.
    if (threadShouldExit())
        return;

    const auto identity = exchange (exd_id, (int) sizeof (exd_id), commandPollLimit);

    if (identity != ExchangeEnding::reply || replyStatus.load() != ReplyStatus::modelAccepted)
    {
        endFailedStep (Step::identity, identity);
        return;
    }

    // 2. Version-up.
    if (threadShouldExit())
        return;

    const auto versionUp = sendVendorCommand (exd_versionup);

    if (versionUp != ExchangeEnding::reply || resultCode != StepResult::success)
    {
        endFailedStep (Step::versionUp, versionUp);
        return;
    }

    // 3. ROM procedure: a failing step has shown its own box, and a step that
    // met the exit request says so; only success goes on.
    if (threadShouldExit())
        return;

    createRomProcessList();

    if (romProcedure() != RomProcedureResult::success)
        return;

    // 4. Processed.
    if (threadShouldExit())
        return;

    auto processed = sendVendorCommand (exd_processed);

    // The reply just seen must be the last one owed: a copy of an earlier
    // reply, or an answer given up for lost, may have stood in for it while
    // the pedal still has commands to answer. Their answers would come as
    // replies too many within a quiet round trip of the link (see
    // ReplyLedger), which is what this wait costs.
    if (processed == ExchangeEnding::reply && resultCode == StepResult::success)
    {
        processed = settleReplies (ReplyLedger::Settling::quietRoundTrip);

        if (processed == ExchangeEnding::unmatched)
            resultCode = StepResult::otherFailure;
    }

    if (processed != ExchangeEnding::reply || resultCode != StepResult::success)
    {
        endFailedStep (Step::processed, processed);
        return;
    }

    if (! threadShouldExit())
        services.alerts.showMessageBox (juce::MessageBoxIconType::InfoIcon, {}, completionText, "OK");
}
