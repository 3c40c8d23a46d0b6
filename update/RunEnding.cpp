#include "update/UpdateEngine.h"

#include "update/RunRecordFormat.h"

#include <cstdio>

// How the steps of a run end, shared by the run (update/UpdateRun.cpp) and the
// ROM procedure (update/RomProcedure.cpp): the record's account of a step, a
// failed step's box, and the end of the whole run with its record and its
// outcome. Below both of them: nothing here calls a step.

juce::String UpdateEngine::stepResultText (ExchangeEnding ending) const
{
    switch (ending)
    {
        case ExchangeEnding::reply:
            return resultCode == StepResult::success ? juce::String (RunRecordFormat::stepOk)
                                                     : "refused, status " + juce::String (replyStatus.load());
        case ExchangeEnding::exit: return "stopped by the exit request";
        case ExchangeEnding::timeout: return "no answer";
        case ExchangeEnding::unmatched: return "replies that could not be matched";
        case ExchangeEnding::sendFailed: return "not sent: " + lastSendFailure;
    }
    return {};
}

int UpdateEngine::endFailedStep (Step step, ExchangeEnding ending)
{
    // Tested here, just before the box, and not only where the wait ended: a
    // request that came after the reply still ends the step without a box.
    if (ending == ExchangeEnding::exit || threadShouldExit())
        return StepResult::exitRequested;

    const auto failure = failureOf (ending, resultCode);
    concludeRun (outcomeOf (step, failure), failureText (step, failure));
    return resultCode;
}

void UpdateEngine::concludeRun (RunOutcome how, const juce::String& text)
{
    for (const auto& line : services.midi.takeReports())
        record.midiReport (line);
    record.end (how, text);
    outcome = how;

    // The pedal is left as it will stay: the machine may sleep again, even
    // while the box waits for somebody to read it.
    releaseTheMachine();

    // A run that was asked to stop is being waited for: its record is left to
    // the thread that waits (stopRunAndClosePorts). Any other is written now,
    // before its box: it is there even when nobody ever answers the box.
    if (how == RunOutcome::interrupted)
        recordPending = true;
    else
        writeRecord();

    // The completion is the one box that is not an error.
    if (text.isNotEmpty())
        showBox (how == RunOutcome::completed ? BoxIcon::information : BoxIcon::warning, text);
}

void UpdateEngine::writeRecord()
{
    if (services.recordFolder == juce::File())
        return;

    const auto written = RunRecord::write (services.recordFolder, record.getText(), record.getStartTime());
    lastRecordFile = written.file;
    if (written.error.isNotEmpty())
        std::fprintf (stderr, "%s: no record of this update was kept: %s\n", JUCE_APPLICATION_NAME_STRING,
                      written.error.toRawUTF8());
}
