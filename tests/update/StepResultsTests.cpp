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
