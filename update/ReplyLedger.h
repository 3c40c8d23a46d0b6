#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

struct ReplyDecoding;

// The bookkeeping that lets the worker tell a reply to the command it waits
// for from a late or repeated one.
//
// The conversation carries no sequence number: a late answer, or a second
// copy of one, looks exactly like the answer to the command now waiting. The
// pedal handles what it receives in order and answers each send at most once,
// and the link keeps the order, so replies can be matched by counting: the
// k-th reply answers the k-th send, save for sends whose answers were lost.
// The ledger counts every send (worker) and every accepted reply (MIDI input
// thread), keeps the sends whose answers are still owed, oldest first, and the
// longest round trip seen, and says when the counts no longer fit together.
//
// The rules:
// - More replies than sends that may still be answered (sends minus those
//   given up for lost) means a reply the ledger cannot place: a copy, or an
//   answer that came after it was given up, which proves the link slower
//   than the waits. Replies can no longer be matched to commands and the run
//   ends in a transfer error. So does a failing reply the worker never got to
//   see, because a later one overwrote it.
// - An owed answer is given up for lost only once the link has been quiet,
//   no send and no reply, for longer than the longest round trip seen in this
//   run (plus an eighth and 2 ms). The pedal answers in order, so while
//   answers are still on their way they follow one another at most one
//   message's time on the link apart, and that is part of any round trip; a
//   link slower than the packet wait (a code packet takes 1.5 s on DIN MIDI)
//   makes every round trip long, and the settling waits that long with it.
// - Nothing is owed when a command leaves (Settling::untilNothingOwed after a
//   packet that was resent), so that no earlier send's answer is taken for
//   it; and the completion is only reported after a quiet round trip
//   (Settling::quietRoundTrip), long enough for the answer of any command the
//   pedal has not yet handled, which a copy or a late answer may have stood
//   in for, to show up as a reply too many.
//
// A silence is only a silence when the replies could have been delivered: the
// give-up and the completion's quiet round trip are measured against the time
// up to which the input has shown that nothing that reached it still waits to
// be delivered (MidiInputPort::awaitDelivery), not against the clock alone,
// so that a held input thread (a page whose main thread the browser holds)
// never turns an answer on its way into one given up for lost, which the
// next command's wait would then take for its own.
//
// What no counting can see: a copy, or an answer given up for lost, that
// arrives while the command now waiting was itself lost on its way in. The
// counts then fit exactly, one answer standing in for the other.
//
// Time is whatever clock the wait runs on, in microseconds: real time in the
// product, the virtual pedal's clock in the simulation.
class ReplyLedger
{
public:
    enum class Settling
    {
        untilNothingOwed, // ends as soon as every send is answered, or the rest given up for lost
        quietRoundTrip    // ends only after a quiet round trip, whatever is owed
    };

    enum class Verdict
    {
        waiting,        // pause and ask again
        settled,        // go on
        unmatched,      // replies can no longer be matched to commands
        deliveryUnshown // quiet by the clock: ask the input to show its deliveries caught up, then ask again
    };

    // Message thread, before the worker starts: a new run, nothing counted.
    void reset();

    // MIDI input thread, for every decoded message. The stores happen in this
    // order: deviceCode, then the counts, then replyStatus. A worker that
    // reads a new status (and reads it first) therefore also reads the code
    // that came with it and counts the reply that carried it.
    void storeReply (const ReplyDecoding& reply, std::atomic<int>& deviceCode, std::atomic<int>& replyStatus);

    // Worker: a send about to leave. Counted before it leaves, so that an
    // answer arriving at once finds it.
    void noteSend (int64_t nowMicros);

    // Worker, in every pass of a wait, after reading replyStatus: takes in the
    // replies counted since the last look and says whether they still fit.
    bool unmatched (int statusSeen, int64_t nowMicros);

    // Worker, in every pass of a settling. `deliveredUpToMicros`: the time up
    // to which the input has shown every reply that reached it delivered
    // (the start of its latest awaitDelivery that caught up, or that said
    // notTold); the quiet is measured up to it.
    Verdict settle (Settling rule, int64_t nowMicros, int64_t deliveredUpToMicros);
    Verdict settle (Settling rule, int64_t nowMicros) { return settle (rule, nowMicros, nowMicros); }

    int owed() const { return (int) owedSince.size(); }
    int sends() const { return sendCount; }
    int replies() const { return replyCount.load(); }
    int failedReplies() const { return failedReplyCount.load(); }
    int givenUp() const { return givenUpCount; }
    int64_t longestRoundTrip() const { return longestRoundTripMicros; }
    int64_t lastActivity() const { return lastActivityMicros; } // the last send or reply taken in

    // How long the link must have been quiet before an owed answer is given
    // up, or the completion reported.
    int64_t quietNeeded() const;

    static constexpr int64_t quietMarginMicros = 2000;

private:
    void takeInReplies (int64_t nowMicros);

    // Written by the MIDI input thread, read by the worker.
    std::atomic<int> replyCount { 0 };
    std::atomic<int> failedReplyCount { 0 };

    // The worker's alone (and reset's, before the worker starts).
    int sendCount = 0;
    int placedReplies = 0;
    int givenUpCount = 0;
    bool surplus = false;
    std::deque<int64_t> owedSince; // send times of the answers owed, oldest first
    int64_t lastActivityMicros = 0;
    int64_t longestRoundTripMicros = 0;
};
