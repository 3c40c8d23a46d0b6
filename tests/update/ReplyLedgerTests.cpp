#include "sysex/SysExDecode.h"
#include "update/ReplyLedger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

// The reply ledger on its own, without a thread or a panel: each row is a
// conversation of sends, replies and looks at given times (in ms of the
// wait's clock), with what the ledger must say at each look.
namespace
{
using Verdict = ReplyLedger::Verdict;
using Settling = ReplyLedger::Settling;

enum class Op
{
    send,         // a send leaves
    reply,        // a reply of success is stored by the input thread
    failingReply, // a reply with status 255
    look,         // a pass of a wait that has seen status 0: expect `unmatched`
    settleOwed,   // a pass of Settling::untilNothingOwed: expect `verdict`
    settleQuiet,  // a pass of Settling::quietRoundTrip: expect `verdict`
    reset         // "Execute"
};

struct Event
{
    Op op;
    double atMs;
    Verdict verdict = Verdict::waiting;
    bool unmatched = false;
    // For a settling: the time up to which the input has shown its replies
    // delivered; below 0, the moment of the pass itself.
    double shownMs = -1;
};

Event at (Op op, double ms) { return { op, ms }; }
Event look (double ms, bool unmatched) { return { Op::look, ms, Verdict::waiting, unmatched }; }
Event owed (double ms, Verdict v) { return { Op::settleOwed, ms, v }; }
Event quiet (double ms, Verdict v) { return { Op::settleQuiet, ms, v }; }
Event owedShown (double ms, double shownMs, Verdict v) { return { Op::settleOwed, ms, v, false, shownMs }; }
Event quietShown (double ms, double shownMs, Verdict v) { return { Op::settleQuiet, ms, v, false, shownMs }; }

struct Conversation
{
    const char* name;
    std::vector<Event> events;
    int givenUpAtEnd;
};

// With the longest round trip R ms, the link must be quiet for R + R/8 + 2 ms.
const Conversation conversations[] = {
    { "each_send_answered_in_turn",
      { at (Op::send, 0), at (Op::reply, 1), look (1, false), owed (1, Verdict::settled), at (Op::send, 2),
        at (Op::reply, 3), look (3, false) },
      0 },
    { "a_reply_with_no_send_owed", { at (Op::send, 0), at (Op::reply, 1), at (Op::reply, 2), look (2, true) }, 0 },
    { "a_failing_reply_overwritten_before_it_was_seen",
      { at (Op::send, 0), at (Op::failingReply, 1), at (Op::reply, 1), look (1, true) },
      0 },
    // DIN MIDI: a code packet is 1.5 s on the wire, so its resend (at 1000)
    // queues behind the first send and is answered 1.5 s after it. The round
    // trip of the first send makes the settling wait for it.
    { "a_resend_answered_after_the_packet_wait_on_a_slow_link",
      { at (Op::send, 0), at (Op::send, 1000), at (Op::reply, 1506), look (1506, false), owed (1506, Verdict::waiting),
        owed (3009, Verdict::waiting), at (Op::reply, 3010), owed (3010, Verdict::settled) },
      0 },
    // USB-MIDI, the first acknowledgement lost: the resend's answer is taken
    // for the first send (round trip 1100 ms, longer than it was), and the
    // answer still owed is given up once the link has been quiet that long.
    { "an_owed_answer_given_up_after_a_quiet_round_trip",
      { at (Op::send, 0), at (Op::send, 1000), at (Op::reply, 1100), owed (1100, Verdict::waiting),
        owed (2338.4, Verdict::waiting), owed (2339.5, Verdict::settled), at (Op::send, 2400), at (Op::reply, 2500),
        look (2500, false) },
      1 },
    // The answer given up comes after all: while the next command waits it
    // cannot be told from that command's answer, but that answer then makes
    // one reply too many.
    { "an_answer_after_it_was_given_up_is_a_reply_too_many",
      { at (Op::send, 0), at (Op::send, 1000), at (Op::reply, 1100), look (1100, false),
        owed (2339.5, Verdict::settled), at (Op::send, 2400), at (Op::reply, 2450), look (2450, false),
        at (Op::reply, 2550), look (2550, true) },
      1 },
    { "the_final_wait_lasts_a_quiet_round_trip_with_nothing_owed",
      { at (Op::send, 0), at (Op::reply, 100), look (100, false), quiet (100, Verdict::waiting),
        quiet (214.4, Verdict::waiting), quiet (214.5, Verdict::settled) },
      0 },
    { "the_final_wait_catches_a_copy",
      { at (Op::send, 0), at (Op::reply, 100), look (100, false), quiet (101, Verdict::waiting), at (Op::reply, 102),
        quiet (102, Verdict::unmatched) },
      0 },
    { "a_failing_reply_during_a_settling",
      { at (Op::send, 0), at (Op::send, 1000), at (Op::reply, 1100), owed (1100, Verdict::waiting),
        at (Op::failingReply, 1200), owed (1200, Verdict::unmatched) },
      0 },
    // The same quiet by the clock, but the input has shown its deliveries
    // only up to a moment before it: the input is asked, and the answer that
    // comes out of it (held back until then) is counted, not given up.
    { "a_quiet_counts_only_up_to_what_the_input_has_shown_delivered",
      { at (Op::send, 0), at (Op::send, 1000), at (Op::reply, 1100), owed (1100, Verdict::waiting),
        owedShown (2339.5, 0, Verdict::deliveryUnshown), owedShown (2400, 2000, Verdict::deliveryUnshown),
        at (Op::reply, 2400), owedShown (2401, 2400, Verdict::settled) },
      0 },
    { "the_final_quiet_counts_only_up_to_what_the_input_has_shown_delivered",
      { at (Op::send, 0), at (Op::reply, 100), look (100, false), quietShown (214.5, 0, Verdict::deliveryUnshown),
        at (Op::reply, 300), quietShown (301, 300, Verdict::unmatched) },
      0 },
    { "a_quiet_shown_delivered_ends_the_settling",
      { at (Op::send, 0), at (Op::send, 1000), at (Op::reply, 1100), owed (1100, Verdict::waiting),
        owedShown (2339.5, 2339.5, Verdict::settled) },
      1 },
    { "execute_starts_the_count_again",
      { at (Op::send, 0), at (Op::reply, 1), at (Op::reply, 2), look (2, true), at (Op::reset, 3), at (Op::send, 4),
        at (Op::reply, 5), look (5, false) },
      0 },
};

class ReplyLedgerConversation : public ::testing::TestWithParam<Conversation>
{
};

TEST_P (ReplyLedgerConversation, SaysAtEachLookWhatTheCountsAllow)
{
    ReplyLedger ledger;
    std::atomic<int> deviceCode { 0 }, replyStatus { -1 };

    const auto store = [&] (int status)
    {
        ReplyDecoding reply;
        reply.storeReplyStatus = true;
        reply.replyStatus = status;
        ledger.storeReply (reply, deviceCode, replyStatus);
    };

    int index = 0;
    for (const auto& e : GetParam().events)
    {
        SCOPED_TRACE ("event " + std::to_string (index++) + " at " + std::to_string (e.atMs) + " ms");
        const auto now = (int64_t) (e.atMs * 1000.0);

        switch (e.op)
        {
            case Op::send: ledger.noteSend (now); break;
            case Op::reply: store (PedalStatus::accepted); break;
            case Op::failingReply: store (PedalStatus::failure); break;
            case Op::look: EXPECT_EQ (ledger.unmatched (PedalStatus::accepted, now), e.unmatched); break;
            case Op::settleOwed:
            case Op::settleQuiet:
            {
                const auto rule = e.op == Op::settleOwed ? Settling::untilNothingOwed : Settling::quietRoundTrip;
                const auto shown = e.shownMs < 0 ? now : (int64_t) (e.shownMs * 1000.0);
                EXPECT_EQ (ledger.settle (rule, now, shown), e.verdict);
                break;
            }
            case Op::reset: ledger.reset(); break;
        }
    }

    EXPECT_EQ (ledger.givenUp(), GetParam().givenUpAtEnd);
}

INSTANTIATE_TEST_SUITE_P (Ledger, ReplyLedgerConversation, ::testing::ValuesIn (conversations),
                          [] (const auto& info) { return std::string (info.param.name); });

// The input thread's stores: the model code, then the counts, then the status.
TEST (ReplyLedger, StoresTheCodeAndCountsEveryReplyThatCarriesAStatus)
{
    ReplyLedger ledger;
    std::atomic<int> deviceCode { 0 }, replyStatus { -1 };

    ReplyDecoding ignored; // a message that is no reply of ours
    ledger.storeReply (ignored, deviceCode, replyStatus);
    EXPECT_EQ (replyStatus.load(), -1);
    EXPECT_EQ (ledger.replies(), 0);

    ReplyDecoding identity;
    identity.storeDeviceCode = true;
    identity.deviceCode = 0x42;
    identity.storeReplyStatus = true;
    identity.replyStatus = ReplyStatus::modelAccepted;
    ledger.storeReply (identity, deviceCode, replyStatus);
    EXPECT_EQ (deviceCode.load(), 0x42);
    EXPECT_EQ (replyStatus.load(), 0);
    EXPECT_EQ (ledger.replies(), 1);
    EXPECT_EQ (ledger.failedReplies(), 0);

    ReplyDecoding refused;
    refused.storeReplyStatus = true;
    refused.replyStatus = PedalStatus::notInVersionUpMode;
    ledger.storeReply (refused, deviceCode, replyStatus);
    EXPECT_EQ (deviceCode.load(), 0x42);
    EXPECT_EQ (replyStatus.load(), 11);
    EXPECT_EQ (ledger.replies(), 2);
    EXPECT_EQ (ledger.failedReplies(), 1);
}
} // namespace
