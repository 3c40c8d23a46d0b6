#include "update/UpdateEngine.h"

#include "sysex/SysExMessages.h"
#include "update/RunRecordFormat.h"

// The body of the worker thread "SysExThread": one whole update, from the
// identity request to the completion box. Every failure ends the run with one
// box; a request to exit ends it silently. Whatever the ending, the record of
// the run is written and its owner told how it ended (the window enables
// "Exit" again and nothing else: one start of the application performs at most
// one update).

void UpdateEngine::run()
{
    holdTheMachine();
    runSteps();

    // Every ending that is not a box is an exit request: a step that met it,
    // or the test before a step or before the completion box.
    if (outcome.load() == RunOutcome::none)
        concludeRun (RunOutcome::interrupted, {});

    // concludeRun has let the machine go already, before its box.
    releaseTheMachine();
    runConcluded (outcome.load());
}

void UpdateEngine::holdTheMachine()
{
    underway = true;
    if (services.machineHold != nullptr)
        record.machineHold (services.machineHold->take());
}

void UpdateEngine::releaseTheMachine()
{
    if (! underway.exchange (false))
        return;
    if (services.machineHold != nullptr)
        services.machineHold->release();
}

void UpdateEngine::runSteps()
{
    // Every step that does not succeed ends the run through endFailedStep:
    // with its box, or silently once the thread has been asked to exit.

    // 1. Identify: the template as it stands, with no device code. No
    // resultCode is derived here; a reply that is not an accepted model is
    // refused.
    if (threadShouldExit())
        return;

    record.stepStarted ("identity request");
    const auto identity = exchange (exd_id, (int) sizeof (exd_id), commandPollLimit);
    const bool accepted = identity == ExchangeEnding::reply && replyStatus.load() == ReplyStatus::modelAccepted;
    FirstIdentityReply::Copy reply;
    const bool replied = firstIdentityReply.read (reply);
    constexpr int modelByte = 6; // the model code, the first byte of the device family code
    // A vendor status reply in place of an identity reply is told by its
    // status: it names no model.
    const auto model =
        replied && reply.kept > modelByte
            ? RunRecordFormat::modelCode
                  + juce::String::toHexString (reply.bytes[modelByte]).paddedLeft ('0', 2).toUpperCase()
            : juce::String ("status " + juce::String (replyStatus.load()) + " without an identity reply");
    record.stepEnded (accepted                            ? RunRecordFormat::stepOk + juce::String (", ") + model
                      : identity != ExchangeEnding::reply ? stepResultText (identity)
                      : replied                           ? model + RunRecordFormat::modelNotAccepted
                                                          : model);
    if (replied)
        record.identityReply (reply.bytes.data(), reply.kept, reply.size);

    if (! accepted)
    {
        endFailedStep (Step::identity, identity);
        return;
    }

    // 2. Version-up.
    if (threadShouldExit())
        return;

    record.stepStarted ("version-up");
    const auto versionUp = sendVendorCommand (exd_versionup);
    record.stepEnded (stepResultText (versionUp));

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

    record.stepStarted ("processed");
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
    record.stepEnded (stepResultText (processed));

    if (processed != ExchangeEnding::reply || resultCode != StepResult::success)
    {
        endFailedStep (Step::processed, processed);
        return;
    }

    if (! threadShouldExit())
        concludeRun (RunOutcome::completed, completionText);
}
