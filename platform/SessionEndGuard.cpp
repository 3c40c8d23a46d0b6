#include "platform/SessionEndGuard.h"

namespace
{
// How often the guard looks whether a run has begun or ended. A run's first
// command leaves a few milliseconds after its start, and the erase that
// makes an interrupted run harmful comes seconds later; a quarter of a second
// keeps the reason up before that, and a stale one from outliving the run by
// much.
constexpr int runLookMs = 250;
} // namespace

SessionEndGuard::SessionEndGuard (const WindowsPowerApi& a, HWND w, std::function<bool()> underway)
    : api (a)
    , window (w)
    , runUnderway (std::move (underway))
{
    startTimer (runLookMs);
}

SessionEndGuard::~SessionEndGuard()
{
    stopTimer();
    dropReason();
}

bool SessionEndGuard::sessionMayEnd()
{
    // Asked before the guard's own look saw the run begin, or its end.
    timerCallback();
    return ! reasonWanted;
}

void SessionEndGuard::timerCallback()
{
    reasonWanted = runUnderway();
    if (reasonWanted)
        showReason();
    else
        dropReason();
}

void SessionEndGuard::showReason()
{
    // A reason Windows would not take still leaves the answer no: Windows
    // then names the program without saying why. It is not asked again for
    // the same run.
    if (reasonTried)
        return;
    reasonTried = true;
    reasonShown = api.shutdownBlockReasonCreate (window, reason) != FALSE;
}

void SessionEndGuard::dropReason()
{
    reasonTried = false;
    if (! reasonShown)
        return;
    reasonShown = false;
    api.shutdownBlockReasonDestroy (window);
}
