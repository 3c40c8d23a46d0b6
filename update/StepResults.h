#pragma once

#include "sysex/SysExMessages.h"

// What the steps of an update make of the pedal's answers: the endings of one
// exchange, the poll limits, the two status mappings and every failure text
// of a run. Free of JUCE, so that the tests and tools can use them as they are.

// Poll limits, counted in pauses of the reply wait (1 ms each in the product).
constexpr int commandPollLimit = 30000; // identity, version-up, erase and processed
constexpr int packetPollLimit = 1000;   // each send of a code packet
constexpr int maxPacketResends = 6;     // so a code packet is sent at most 7 times
// After a code packet the MIDI system failed to send: the pause before it
// goes again. No answer can come to a message that did not leave, so its
// send is not followed by the packet's whole wait.
constexpr int failedSendPausePolls = 100;

// How a request-and-reply exchange with the pedal ended.
enum class ExchangeEnding
{
    reply,     // replyStatus holds the reply's status
    exit,      // the worker was asked to stop before a reply came
    timeout,   // no reply within the poll limit
    unmatched, // the replies can no longer be matched to the commands (see ReplyLedger)
    sendFailed // the MIDI system refused the command or failed to send it; no answer can come
};

// resultCode values.
namespace StepResult
{
constexpr int none = -1; // set at every send; still so after a timeout
constexpr int success = 0;
constexpr int pedalFailure = 1;       // the pedal reported a failure
constexpr int notInVersionUpMode = 2; // only the version-up and processed steps derive it
constexpr int otherFailure = 100;     // any other status, an exit ending, or replies that cannot be matched

// Not a resultCode: what a step, and the ROM procedure, return when they met
// the request to exit. It is neither success nor any failure, so that the
// code above can never take an exit for a finished step and go on sending.
constexpr int exitRequested = -2;
} // namespace StepResult

// What romProcedure() returns besides StepResult::exitRequested.
namespace RomProcedureResult
{
constexpr int success = 0;
constexpr int failed = -1; // a step failed and has shown its box
} // namespace RomProcedureResult

// resultCode of the version-up and processed steps from replyStatus, tested
// in the order 11, 255, 0; anything else (the -1 of an exit ending included)
// is another failure.
constexpr int runStepResult (int replyStatus)
{
    return replyStatus == PedalStatus::notInVersionUpMode ? StepResult::notInVersionUpMode
           : replyStatus == PedalStatus::failure          ? StepResult::pedalFailure
           : replyStatus == PedalStatus::accepted         ? StepResult::success
                                                          : StepResult::otherFailure;
}

// resultCode of the erase and write steps: the same without the case 11,
// which there is just another failure.
constexpr int romStepResult (int replyStatus)
{
    return replyStatus == PedalStatus::failure    ? StepResult::pedalFailure
           : replyStatus == PedalStatus::accepted ? StepResult::success
                                                  : StepResult::otherFailure;
}

// A reply that cannot be matched to the command is a transfer error, whatever
// status it carried.
constexpr int stepResult (ExchangeEnding ending, int replyStatus, bool romStep)
{
    return ending == ExchangeEnding::unmatched ? StepResult::otherFailure
           : romStep                           ? romStepResult (replyStatus)
                                               : runStepResult (replyStatus);
}

// The commands of a run, in the order they are first sent.
enum class Step
{
    identity,
    versionUp,
    erase,
    codePacket,
    processed
};

// How a step can fail, as far as the user is told.
enum class Failure
{
    timeout,            // no reply within the poll limit (after the last resend, for a packet)
    refused,            // a reply that is not success; for the identity: a model that is not accepted
    notInVersionUpMode, // status 11 where it has a text of its own (the version-up step)
    unmatched,          // replies that cannot be matched to the commands
    sendFailed          // the MIDI system could not send the command
};

// An error box's title; the completion box has none.
constexpr const char* errorBoxTitle = "ERROR";

constexpr const char* completionText = "Firmware update completed!";

// The boxes of "Execute" before a run starts: an image that did not load, a
// port that did not open.
constexpr const char* imagesNotLoadedText = "Failed to load binary file.";
constexpr const char* openInputText = "Can't open MIDI In device.";
constexpr const char* openOutputText = "Can't open MIDI Out device.";

// Every failure text of a run, by step and failure: one row per step. The
// time-out texts are numbered by the command that went unanswered.
struct StepTexts
{
    Step step;
    const char* timeout;
    const char* refused;
    const char* notInVersionUpMode;
};

constexpr const char* transferErrorText = "Transfer error occurred.";

constexpr StepTexts stepTexts[] = {
    { Step::identity, "Time out error(1)", "Illegal device connected.", "Illegal device connected." },
    { Step::versionUp, "Time out error(2)", transferErrorText, "Please set the Version-up mode." },
    { Step::erase, "Time out error(3)", transferErrorText, transferErrorText },
    { Step::codePacket, "Time out error(4)", transferErrorText, transferErrorText },
    { Step::processed, "Time out error(5)", transferErrorText, transferErrorText },
};

// The rows are looked up by step, so they must stand in the order of Step.
constexpr bool stepTextsInOrder()
{
    for (int i = 0; i < (int) (sizeof (stepTexts) / sizeof (stepTexts[0])); ++i)
        if ((int) stepTexts[i].step != i)
            return false;
    return true;
}
static_assert (stepTextsInOrder(), "one row per step, in the order of Step");

constexpr const char* failureText (Step step, Failure failure)
{
    const auto& row = stepTexts[(int) step];
    switch (failure)
    {
        case Failure::timeout: return row.timeout;
        case Failure::refused: return row.refused;
        case Failure::notInVersionUpMode: return row.notInVersionUpMode;
        case Failure::unmatched:
        case Failure::sendFailed: break;
    }
    return transferErrorText;
}

// The failure of a step from its resultCode after a reply (not a timeout).
constexpr Failure failureOf (int resultCode)
{
    return resultCode == StepResult::notInVersionUpMode ? Failure::notInVersionUpMode : Failure::refused;
}

// The failure of a step that did not succeed, from how its exchange ended and
// the resultCode it derived (after a reply). An exit ending is no failure the
// user is told of; the step ends without a box before it asks for a text.
constexpr Failure failureOf (ExchangeEnding ending, int resultCode)
{
    return ending == ExchangeEnding::timeout      ? Failure::timeout
           : ending == ExchangeEnding::unmatched  ? Failure::unmatched
           : ending == ExchangeEnding::sendFailed ? Failure::sendFailed
                                                  : failureOf (resultCode);
}

// How a whole run ended, as the record and the command line's exit status
// tell it: one kind per family of box.
enum class RunOutcome
{
    none,          // no run has ended yet
    completed,     // "Firmware update completed!"
    imageFailure,  // an image missing, unreadable or not the one the build expects
    noAnswer,      // a command went unanswered ("Time out error(N)")
    refused,       // a model that is not accepted, or a pedal not in its version-up mode
    transferError, // the pedal reported a failure, replies could not be matched, a command could not be
                   // sent, a port did not open
    interrupted    // the run was asked to stop (the window closed, SIGINT, SIGTERM)
};

// The outcome of a run that ended with a failing step's box.
constexpr RunOutcome outcomeOf (Step step, Failure failure)
{
    return failure == Failure::timeout                                         ? RunOutcome::noAnswer
           : failure == Failure::refused && step == Step::identity             ? RunOutcome::refused
           : failure == Failure::notInVersionUpMode && step == Step::versionUp ? RunOutcome::refused
           : failure == Failure::notInVersionUpMode && step == Step::identity  ? RunOutcome::refused
                                                                               : RunOutcome::transferError;
}
