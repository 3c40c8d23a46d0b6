#pragma once

#include "platform/PollSleeper.h"
#include "platform/ThreadPollSleeper.h"

// The page's pause: 1 ms of the engine's worker, as on the desktop, ended
// early once an input has handed the engine a message. On the page a reply
// reaches the engine on the main thread, and the engine's next send goes back
// there as a call of its own; a worker that slept out the rest of its pause
// after the reply had come added that rest, and the timer's lateness on a
// busy machine, to every message of the run. A pause that a message ends
// early still counts as one pause: a message that is not the awaited reply
// brings that wait's timeout forward by at most the rest of one pause.
class WebPollSleeper final : public PollSleeper
{
public:
    void sleepOnePoll() override;
    int64_t nowMicros() override;

    // Any thread; on the page, the main thread once a message is delivered.
    static void messageDelivered();

private:
    ThreadPollSleeper clock; // the desktop's steady clock
};
