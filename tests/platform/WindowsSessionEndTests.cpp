// Windows asking to end the session while an update writes the pedal: the
// main window declines as long as the run lasts, with the reason Windows
// shows the user set on that window from the message thread as the run
// begins, and accepts before and after the run, the reason gone with the run;
// through the guard alone, and through the application's own window.

#include "WindowsPowerFake.h"
#include "app/UpdaterApplication.h"
#include "firmware/ProductSettings.h"
#include "platform/SessionEndGuard.h"
#include "support/Pump.h"
#include "ui/PanelRunWorld.h"
#include "update/UpdateWorld.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
const auto mainWindow = reinterpret_cast<HWND> (static_cast<std::uintptr_t> (0x4711));
const std::wstring reasonText = L"Updating the pedal's firmware";

// An update engine over the virtual pedal whose first code packet waits at
// a gate until the test opens it: a run held in its middle for as long as
// the test needs, which then completes.
struct GatedRun
{
    std::mutex lock;
    std::condition_variable opened;
    bool waiting = false;
    bool open = false;
    UpdateWorld world; // last: its worker goes before the gate does

    GatedRun()
    {
        world.midi.setSendOutcomes (
            [this] (int, const juce::MidiMessage& m)
            {
                const auto* data = m.getRawData();
                if (m.getRawDataSize() > 4 && data[1] == ProductSettings::manufacturerId && data[4] == 0x02)
                {
                    std::unique_lock<std::mutex> l (lock);
                    waiting = true;
                    opened.wait (l, [this] { return open; });
                }
                return MidiSendResult::sent();
            });
    }

    ~GatedRun() { openGate(); }

    bool startAndWaitAtTheGate()
    {
        return world.startUpdate()
               && waitUntil (
                   [this]
                   {
                       const std::lock_guard<std::mutex> l (lock);
                       return waiting;
                   },
                   60000);
    }

    void openGate()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            open = true;
        }
        opened.notify_all();
    }

    bool finish()
    {
        openGate();
        return world.engine->waitForThreadToExit (60000) && world.concludedOnceAs (RunOutcome::completed);
    }

    std::function<bool()> underway()
    {
        return [this] { return world.engine->isRunUnderway(); };
    }
};

// The reasons set and dropped so far, in order: "+" set on `window` with the
// product's text from this (the message) thread, "-" dropped from `window` on
// this thread, "?" anything else.
std::string reasonCallsIn (const WindowsPowerFake& windows, HWND window)
{
    std::string seen;
    for (const auto& call : windows.reasonCalls())
    {
        const bool right = call.window == window && call.thread == GetCurrentThreadId()
                           && (call.created ? call.text == reasonText : call.text.empty());
        seen += ! right ? '?' : call.created ? '+' : '-';
    }
    return seen;
}
} // namespace

TEST (WindowsSessionEnd, IsDeclinedWithTheReasonDuringARunAndAcceptedBeforeAndAfter)
{
    // Whether the session end is asked for again after the run, before the
    // guard has noticed the run's end by itself; or not, and the guard notices.
    for (const bool askedRightAfter : { true, false })
    {
        SCOPED_TRACE (askedRightAfter ? "asked again right after the run" : "the guard notices the end");
        WindowsPowerFake windows;
        GatedRun run;
        SessionEndGuard guard (windows.api(), mainWindow, run.underway());

        EXPECT_TRUE (guard.sessionMayEnd());
        EXPECT_EQ (reasonCallsIn (windows, mainWindow), "");

        ASSERT_TRUE (run.startAndWaitAtTheGate());
        ASSERT_TRUE (run.world.engine->isRunUnderway());
        // Windows asks each of the program's top-level windows: one reason.
        EXPECT_FALSE (guard.sessionMayEnd());
        EXPECT_FALSE (guard.sessionMayEnd());
        EXPECT_EQ (reasonCallsIn (windows, mainWindow), "+");

        ASSERT_TRUE (run.finish());
        if (askedRightAfter)
            EXPECT_TRUE (guard.sessionMayEnd());
        else
            EXPECT_TRUE (pumpUntil ([&] { return reasonCallsIn (windows, mainWindow) != "+"; }));
        EXPECT_EQ (reasonCallsIn (windows, mainWindow), "+-");

        // Nothing more: neither the guard's own look at the run nor another
        // question drops a reason twice or sets one again.
        pumpFor (600);
        EXPECT_TRUE (guard.sessionMayEnd());
        EXPECT_EQ (reasonCallsIn (windows, mainWindow), "+-");
    }
}

// The reason is up as the run begins, before Windows asks anything (Windows
// may show its list of programs that block the shutdown without waiting for
// every answer), and goes as the run ends.
TEST (WindowsSessionEnd, TheReasonIsSetAsTheRunBeginsWithoutBeingAsked)
{
    WindowsPowerFake windows;
    GatedRun run;
    SessionEndGuard guard (windows.api(), mainWindow, run.underway());
    pumpFor (300);
    EXPECT_EQ (reasonCallsIn (windows, mainWindow), "");

    ASSERT_TRUE (run.startAndWaitAtTheGate());
    EXPECT_TRUE (pumpUntil ([&] { return ! reasonCallsIn (windows, mainWindow).empty(); }));
    EXPECT_EQ (reasonCallsIn (windows, mainWindow), "+");

    ASSERT_TRUE (run.finish());
    EXPECT_TRUE (pumpUntil ([&] { return reasonCallsIn (windows, mainWindow) != "+"; }));
    EXPECT_EQ (reasonCallsIn (windows, mainWindow), "+-");
    EXPECT_TRUE (guard.sessionMayEnd());
}

// The application goes (after the user's close has stopped the run) while
// the reason is up: it goes with the guard, before the window.
TEST (WindowsSessionEnd, AReasonStillShownGoesWithTheGuard)
{
    WindowsPowerFake windows;
    bool underway = true;
    {
        SessionEndGuard guard (windows.api(), mainWindow, [&] { return underway; });
        EXPECT_FALSE (guard.sessionMayEnd());
        EXPECT_EQ (reasonCallsIn (windows, mainWindow), "+");
    }
    EXPECT_EQ (reasonCallsIn (windows, mainWindow), "+-");
}

// The application's own answer, through its own main window: a window around
// a panel over the virtual pedal, whose run is held in its middle by a send
// that lasts. Windows' question, sent to that window as Windows sends it,
// reaches the application's systemRequestedQuit through JUCE's window
// procedure and gets FALSE during the run; the reason is on that window from
// the run's start, without being asked, and goes with the run. (The answer
// after a run, TRUE, comes only with the quit itself, which would end this
// test program's message loop: the guard's tests above cover it.)
TEST (WindowsSessionEnd, TheApplicationsWindowDeclinesDuringItsPanelsRun)
{
    WindowsPowerFake windows;
    PanelRunWorld world;
    world.sends.holdSend (2, std::chrono::milliseconds (1500)); // the version-up command
    auto* panel = world.panel.get();
    JUCEHelloWorldApplication application (
        [&world] { return new HelloWorldWindow (std::unique_ptr<juce::Component> (world.panel.release())); },
        windows.api());
    application.initialise ({});
    const auto handle = static_cast<HWND> (panel->getTopLevelComponent()->getWindowHandle());
    ASSERT_NE (handle, nullptr);

    pumpFor (300);
    EXPECT_EQ (reasonCallsIn (windows, handle), "");

    MainComponentProbe { *panel }.executeButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return panel->isRunUnderway(); }));
    EXPECT_TRUE (pumpUntil ([&] { return ! reasonCallsIn (windows, handle).empty(); }));
    EXPECT_EQ (reasonCallsIn (windows, handle), "+");

    EXPECT_EQ (SendMessageW (handle, WM_QUERYENDSESSION, 0, 0), FALSE);
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_EQ (reasonCallsIn (windows, handle), "+");

    EXPECT_TRUE (pumpUntil ([&] { return ! panel->isThreadRunning(); }, 60000));
    EXPECT_TRUE (pumpUntil ([&] { return reasonCallsIn (windows, handle) == "+-"; }));
    EXPECT_EQ (world.alerts.getMessages(), std::vector<juce::String> { "Firmware update completed!" });

    application.shutdown();
    EXPECT_EQ (reasonCallsIn (windows, handle), "+-");
}
