#pragma once

// What the steps of an update make of the pedal's answers: the endings of one
// exchange, the poll limits, and the two status mappings. Free of JUCE, so
// that the tests and tools can use them as they are.

// Poll limits, counted in pauses of the reply wait (1 ms each in the product).
constexpr int commandPollLimit = 30000; // identity, version-up, erase and processed
constexpr int packetPollLimit = 1000;   // each send of a code packet
constexpr int maxPacketResends = 6;     // so a code packet is sent at most 7 times

// How a request-and-reply exchange with the pedal ended.
enum class ExchangeEnding
{
    reply,    // replyStatus holds the reply's status
    exit,     // the worker was asked to stop before a reply came
    timeout,  // no reply within the poll limit
    unmatched // more replies than sends, or a failing reply overwritten unseen
};

// resultCode of the version-up and processed steps from replyStatus, tested
// in the order 11, 255, 0: 2 not in version-up mode, 1 failure reported by the
// pedal, 0 success, 100 anything else (the -1 of an exit ending included).
constexpr int runStepResult (int replyStatus)
{
    return replyStatus == 11 ? 2 : replyStatus == 255 ? 1 : replyStatus == 0 ? 0 : 100;
}

// resultCode of the erase and write steps: the same without the case 11,
// which there is just another failure.
constexpr int romStepResult (int replyStatus) { return replyStatus == 255 ? 1 : replyStatus == 0 ? 0 : 100; }

// A reply that cannot be matched to the command is a transfer error, whatever
// status it carried.
constexpr int stepResult (ExchangeEnding ending, int replyStatus, bool romStep)
{
    return ending == ExchangeEnding::unmatched ? 100
           : romStep                           ? romStepResult (replyStatus)
                                               : runStepResult (replyStatus);
}
