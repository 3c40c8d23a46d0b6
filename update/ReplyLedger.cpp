#include "update/ReplyLedger.h"

#include "sysex/SysExDecode.h"

#include <algorithm>

void ReplyLedger::reset()
{
    replyCount = 0;
    failedReplyCount = 0;
    sendCount = 0;
    placedReplies = 0;
    givenUpCount = 0;
    surplus = false;
    owedSince.clear();
    lastActivityMicros = 0;
    longestRoundTripMicros = 0;
}

void ReplyLedger::storeReply (const ReplyDecoding& reply, std::atomic<int>& deviceCode, std::atomic<int>& replyStatus)
{
    if (reply.storeDeviceCode)
        deviceCode.store (reply.deviceCode);

    if (! reply.storeReplyStatus)
        return;

    if (reply.replyStatus != PedalStatus::accepted)
        ++failedReplyCount;
    ++replyCount;
    replyStatus.store (reply.replyStatus);
}

void ReplyLedger::noteSend (int64_t nowMicros)
{
    ++sendCount;
    owedSince.push_back (nowMicros);
    lastActivityMicros = nowMicros;
}

void ReplyLedger::takeInReplies (int64_t nowMicros)
{
    const int counted = replyCount.load();

    for (; placedReplies < counted; ++placedReplies)
    {
        lastActivityMicros = nowMicros;

        if (owedSince.empty())
        {
            surplus = true;
            continue;
        }

        // Taken for the oldest send still owed: if that answer was lost and
        // this is a later one, the round trip comes out longer than it was,
        // which only makes the waits longer.
        longestRoundTripMicros = std::max (longestRoundTripMicros, nowMicros - owedSince.front());
        owedSince.pop_front();
    }
}

bool ReplyLedger::unmatched (int statusSeen, int64_t nowMicros)
{
    takeInReplies (nowMicros);

    // Every failing reply ends the run, so one counted while the worker sees
    // success was overwritten before it was seen.
    return surplus || (statusSeen == PedalStatus::accepted && failedReplyCount.load() > 0);
}

int64_t ReplyLedger::quietNeeded() const
{
    return longestRoundTripMicros + longestRoundTripMicros / 8 + quietMarginMicros;
}

ReplyLedger::Verdict ReplyLedger::settle (Settling rule, int64_t nowMicros, int64_t deliveredUpToMicros)
{
    takeInReplies (nowMicros);

    // A settling follows a reply of success; any failing reply since then
    // answered something the worker has not seen.
    if (surplus || failedReplyCount.load() > 0)
        return Verdict::unmatched;

    if (rule == Settling::untilNothingOwed && owedSince.empty())
        return Verdict::settled;

    if (nowMicros - lastActivityMicros < quietNeeded())
        return Verdict::waiting;

    if (deliveredUpToMicros - lastActivityMicros < quietNeeded())
        return Verdict::deliveryUnshown;

    givenUpCount += (int) owedSince.size();
    owedSince.clear();
    return Verdict::settled;
}
