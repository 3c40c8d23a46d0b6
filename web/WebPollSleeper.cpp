#include "web/WebPollSleeper.h"

#include <emscripten/threading.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace
{
// How many messages the inputs have delivered: the word a pause waits on.
std::atomic<uint32_t> deliveries { 0 };
static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t));
} // namespace

void WebPollSleeper::sleepOnePoll()
{
    // A message delivered after the engine last looked and before this load
    // lets the pause run its whole millisecond, as the desktop's always does.
    const auto seen = deliveries.load();
    emscripten_futex_wait (&deliveries, seen, 1.0);
}

int64_t WebPollSleeper::nowMicros() { return clock.nowMicros(); }

void WebPollSleeper::messageDelivered()
{
    deliveries.fetch_add (1);
    emscripten_futex_wake (&deliveries, INT_MAX);
}
