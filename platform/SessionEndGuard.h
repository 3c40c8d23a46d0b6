#pragma once

// Windows only: the window's answer when Windows asks whether the session may
// end (WM_QUERYENDSESSION: a shutdown, a restart, a sign-out, an installer
// closing programs). Ended in the middle of a run, the pedal would be left
// with its flash erased and half written, so while a run is under way the
// answer is no, and Windows is given the reason to show the user beside the
// window. Once the run has ended the reason goes and the answer is yes again.
//
// Message thread only: Windows wants the reason set on the window's own
// thread, and the timer that notices the run's end runs there.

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
    // way, false, with the reason shown until the run has ended.
    bool sessionMayEnd();

private:
    void timerCallback() override;
    void dropReason();

    const WindowsPowerApi& api;
    const HWND window;
    const std::function<bool()> runUnderway;
    bool reasonShown = false;

    JUCE_DECLARE_NON_COPYABLE (SessionEndGuard)
};
