#include "update/StepResults.h"

#include <gtest/gtest.h>

// Both status mappings in one table: what the version-up and processed steps
// (run) and the erase and write steps (ROM) make of a reply's status.
TEST (StepResults, StatusMappingsOfTheRunAndTheRomSteps)
{
    struct Row
    {
        int replyStatus, run, rom;
    };
    const Row rows[] = {
        { 0, 0, 0 },                         // success
        { 11, 2, 100 },                      // not in version-up mode: its own box only for the run's steps
        { 255, 1, 1 },                       // failure reported by the pedal
        { 1, 100, 100 },                     // any other status
        { 100, 100, 100 },                   // a model that is not accepted
        { 254, 100, 100 }, { -1, 100, 100 }, // no reply: a wait ended by an exit request
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.replyStatus);
        EXPECT_EQ (stepResult (ExchangeEnding::reply, row.replyStatus, false), row.run);
        EXPECT_EQ (stepResult (ExchangeEnding::reply, row.replyStatus, true), row.rom);
        // A reply that cannot be matched to its command is a transfer error,
        // even one that says success.
        EXPECT_EQ (stepResult (ExchangeEnding::unmatched, row.replyStatus, false), 100);
        EXPECT_EQ (stepResult (ExchangeEnding::unmatched, row.replyStatus, true), 100);
    }
}

// The box each step shows for each way it can fail, as the user reads it:
// from the resultCode the step derived after a reply, or from its ending.
TEST (StepResults, EveryFailureOfARunHasItsText)
{
    struct Row
    {
        Step step;
        int resultCode; // after a reply; unused for the other endings
        const char *afterReply, *timeout, *unmatched;
    };
    const char* const transfer = "Transfer error occurred.";
    const Row rows[] = {
        { Step::identity, StepResult::otherFailure, "Illegal device connected.", "Time out error(1)", transfer },
        { Step::versionUp, StepResult::notInVersionUpMode, "Please set the Version-up mode.", "Time out error(2)",
          transfer },
        { Step::versionUp, StepResult::pedalFailure, transfer, "Time out error(2)", transfer },
        { Step::versionUp, StepResult::otherFailure, transfer, "Time out error(2)", transfer },
        { Step::erase, StepResult::pedalFailure, transfer, "Time out error(3)", transfer },
        { Step::erase, StepResult::otherFailure, transfer, "Time out error(3)", transfer },
        { Step::codePacket, StepResult::pedalFailure, transfer, "Time out error(4)", transfer },
        // Status 11 has a text of its own only after the version-up command.
        { Step::processed, StepResult::notInVersionUpMode, transfer, "Time out error(5)", transfer },
        { Step::processed, StepResult::pedalFailure, transfer, "Time out error(5)", transfer },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.step);
        EXPECT_STREQ (failureText (row.step, failureOf (ExchangeEnding::reply, row.resultCode)), row.afterReply);
        // A timeout leaves resultCode at none; replies that cannot be matched
        // have derived another failure.
        EXPECT_STREQ (failureText (row.step, failureOf (ExchangeEnding::timeout, StepResult::none)), row.timeout);
        EXPECT_STREQ (failureText (row.step, failureOf (ExchangeEnding::unmatched, StepResult::otherFailure)),
                      row.unmatched);
    }
    EXPECT_STREQ (completionText, "Firmware update completed!");
}
