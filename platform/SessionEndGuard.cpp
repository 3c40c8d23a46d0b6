#include "platform/SessionEndGuard.h"

namespace
{
// How often a shown reason looks whether the run has ended. The reason only
// matters while Windows is asking, which a run's end does not hurry; a few
// looks a second keep a stale reason from outliving the run by much.
constexpr int runEndLookMs = 250;
} // namespace

SessionEndGuard::SessionEndGuard (const WindowsPowerApi& a, HWND w, std::function<bool()> underway)
    : api (a)
    , window (w)
    , runUnderway (std::move (underway))
{
}

SessionEndGuard::~SessionEndGuard()
{
    stopTimer();
    dropReason();
}

bool SessionEndGuard::sessionMayEnd()
{
    if (! runUnderway())
    {
        dropReason();
        return true;
    }

    // Windows asks every top-level window of the program in turn; the reason
    // is set once. A reason Windows would not take still leaves the answer no:
    // Windows then names the program without saying why.
    if (! reasonShown)
    {
        reasonShown = api.shutdownBlockReasonCreate (window, reason) != FALSE;
        startTimer (runEndLookMs);
    }
    return false;
}

void SessionEndGuard::timerCallback()
{
    if (! runUnderway())
        dropReason();
}

void SessionEndGuard::dropReason()
{
    stopTimer();
    if (! reasonShown)
        return;
    reasonShown = false;
    api.shutdownBlockReasonDestroy (window);
}
