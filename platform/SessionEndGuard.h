#pragma once

// Windows only: the window's answer when Windows asks whether the session may
// end (WM_QUERYENDSESSION: a shutdown, a restart, a sign-out, an installer
// closing programs). Ended in the middle of a run, the pedal would be left
// with its flash erased and half written, so while a run is under way the
// answer is no. The reason Windows shows the user beside the window is set
// as the run begins, as Windows asks of an operation that must not be cut
// short (not only once Windows asks), and goes when the run ends; the answer
// is then yes again.
//
// Message thread only: Windows wants the reason set on the window's own
// thread, and the timer that looks at the run runs there.

#include "platform/WindowsPowerApi.h"

#include <juce_events/juce_events.h>

#include <functional>

class SessionEndGuard final : private juce::Timer
{
public:
    // What Windows shows beside the window while the session end is declined.
    static constexpr const wchar_t* reason = L"Updating the pedal's firmware";

    // `window` is the main window's handle; `runUnderway` says whether a run
    // is writing the pedal now (UpdateEngine::isRunUnderway). `api` must
    // outlive the guard.
    SessionEndGuard (const WindowsPowerApi& api, HWND window, std::function<bool()> runUnderway);
    // A reason still shown goes with the guard, before its window does.
    ~SessionEndGuard() override;

    // Windows asks to end the session: true when it may. While a run is under
    // way, false, the reason shown until the run has ended.
    bool sessionMayEnd();

private:
    void timerCallback() override;
    void showReason();
    void dropReason();

    const WindowsPowerApi& api;
    const HWND window;
    const std::function<bool()> runUnderway;
    bool reasonWanted = false; // a run was under way at the last look
    bool reasonTried = false;  // asked of Windows for this run
    bool reasonShown = false;  // and taken

    JUCE_DECLARE_NON_COPYABLE (SessionEndGuard)
};
