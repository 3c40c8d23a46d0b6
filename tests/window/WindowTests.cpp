#include "app/UpdaterApplication.h"
#include "support/Pump.h"
#include "ui/AlertPresenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace
{
const juce::String windowTitle = "Pelvaro System v3.00 Updater";

bool haveDisplay() { return std::getenv ("DISPLAY") != nullptr; }

juce::String runCommand (const juce::String& command)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "bash", "-c", command }))
        return {};
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    return output.trim();
}

int geometryValue (const juce::String& shell, const char* key)
{
    for (const auto& line : juce::StringArray::fromLines (shell))
        if (line.startsWith (juce::String (key) + "="))
            return line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
    return -1;
}
} // namespace

TEST (MainWindow, HasTheProductTitleMinimiseAndCloseOnlyAndIsNotResizable)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (the test command provides Xvfb)";

    HelloWorldWindow window;
    EXPECT_EQ (window.getName(), windowTitle);
    EXPECT_NE (window.getMinimiseButton(), nullptr);
    EXPECT_NE (window.getCloseButton(), nullptr);
    EXPECT_EQ (window.getMaximiseButton(), nullptr);
    EXPECT_FALSE (window.isResizable());
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    ASSERT_NE (window.getContentComponent(), nullptr);
    EXPECT_EQ (window.getContentComponent()->getWidth(), 500);
    EXPECT_EQ (window.getContentComponent()->getHeight(), 210);
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());

    // Centred on its display.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getBounds());
    ASSERT_NE (display, nullptr);
    EXPECT_NEAR (window.getBounds().getCentreX(), display->userArea.getCentreX(), 1);
    EXPECT_NEAR (window.getBounds().getCentreY(), display->userArea.getCentreY(), 1);
}

// The built application, started for real, with its window found by its exact
// title once its size holds still.
class RealApplication : public ::testing::Test
{
protected:
    juce::ChildProcess app;
    juce::String window;
    juce::StringArray windowsBefore;
    int width = -1, height = -1;

    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "needs an X display (the test command provides Xvfb)";

        windowsBefore = titledWindows();
        ASSERT_TRUE (app.start (UPDATER_APP_PATH, 0));

        window = findWindow (30);
        ASSERT_TRUE (window.isNotEmpty()) << "no window titled exactly \"" << windowTitle << "\"";

        // The window appears before it has its final size: wait until the
        // size holds still (slow builds, such as sanitizer builds, take a
        // while).
        ASSERT_TRUE (waitForSteadySize ([] (int w, int) { return w >= 500; }));
    }

    void TearDown() override
    {
        if (app.isRunning())
            app.kill();
    }

    // The mapped windows with the exact title.
    static juce::StringArray titledWindows()
    {
        return juce::StringArray::fromLines (
            runCommand ("xdotool search --onlyvisible --name '^" + windowTitle + "$' 2>/dev/null"));
    }

    // The application's window: a mapped window with the exact title that was
    // not there before it started. A window with that title left on the
    // display by an earlier test, or one already gone, is never taken for it.
    juce::String findWindow (int seconds) const
    {
        for (int attempt = 0; attempt < seconds * 10; ++attempt)
        {
            for (const auto& id : titledWindows())
                if (id.isNotEmpty() && ! windowsBefore.contains (id))
                    return id;
            juce::Thread::sleep (100);
        }
        return {};
    }

    // Polls the window's size until two readings in a row agree and `accept`
    // takes them; false after about a minute, a bound for a hang only. A
    // window that can no longer be read is looked for again by its title.
    template <typename Accept> bool waitForSteadySize (Accept accept)
    {
        int previousWidth = -2, previousHeight = -2;
        for (int attempt = 0; attempt < 300; ++attempt)
        {
            const auto geometry = runCommand ("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
            const int w = geometryValue (geometry, "WIDTH"), h = geometryValue (geometry, "HEIGHT");
            if (w < 0)
                window = findWindow (5);
            if (w == previousWidth && h == previousHeight && accept (w, h))
                break;
            previousWidth = w;
            previousHeight = h;
            juce::Thread::sleep (200);
        }
        const bool steady = accept (previousWidth, previousHeight);
        width = previousWidth;
        height = previousHeight;
        return steady;
    }

    // The window is the panel (500 x 210) inside the framework's thin border,
    // under its own title bar.
    int border() const { return (width - 500) / 2; }
    int top() const { return height - 210 - border(); }

    void expectThePanelInsideItsFrame() const
    {
        EXPECT_GE (border(), 0);
        EXPECT_LE (border(), 2);
        EXPECT_GT (top(), 10);
        EXPECT_LT (top(), 40);
    }
};

TEST_F (RealApplication, OpensItsWindowAndQuitsOnExit)
{
    expectThePanelInsideItsFrame();

    juce::Thread::sleep (1500); // the first paint
    const juce::File shot = juce::File (UPDATER_BUILD_DIR).getChildFile ("screenshots/window-test.png");
    shot.getParentDirectory().createDirectory();
    shot.deleteFile();
    runCommand ("import -window " + window + " '" + shot.getFullPathName() + "'");
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid()) << "no screenshot at " << shot.getFullPathName();
    EXPECT_EQ (image.getWidth(), width);

    // The grey panel and the empty silver bar, in panel coordinates.
    const auto at = [&] (int x, int y) { return image.getPixelAt (border() + x, top() + y); };
    EXPECT_EQ (at (5, 5), juce::Colours::lightgrey);
    EXPECT_EQ (at (10, 120), juce::Colours::lightgrey);
    EXPECT_EQ (at (40, 135), juce::Colours::silver);
    EXPECT_EQ (at (470, 150), juce::Colours::silver);

    // "Exit" quits the application.
    runCommand ("xdotool mousemove --window " + window + " " + juce::String (border() + 450) + " "
                + juce::String (top() + 182) + " click 1");
    EXPECT_TRUE (app.waitForProcessToFinish (15000));
    if (app.isRunning())
        app.kill();
    EXPECT_EQ (app.getExitCode(), 0u);
}

// A window manager, or any other client, asks the X server to make the window
// larger and then smaller: each time the window comes back to the panel's
// size inside its frame, where it was.
TEST_F (RealApplication, KeepsItsSizeWhenTheXServerIsAskedToResizeIt)
{
    expectThePanelInsideItsFrame();
    const int openedWidth = width, openedHeight = height;
    const auto openedAt = runCommand ("xdotool getwindowgeometry --shell " + window);

    for (const auto& [w, h] : { std::pair { 800, 600 }, std::pair { 300, 100 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        runCommand ("xdotool windowsize " + window + " " + juce::String (w) + " " + juce::String (h));

        EXPECT_TRUE (waitForSteadySize ([&] (int sw, int sh) { return sw == openedWidth && sh == openedHeight; }))
            << "the window stayed " << width << " x " << height << ", not " << openedWidth << " x " << openedHeight;
        expectThePanelInsideItsFrame();
        EXPECT_EQ (geometryValue (runCommand ("xdotool getwindowgeometry --shell " + window), "X"),
                   geometryValue (openedAt, "X"));
        EXPECT_EQ (geometryValue (runCommand ("xdotool getwindowgeometry --shell " + window), "Y"),
                   geometryValue (openedAt, "Y"));
    }
}

TEST (ProductBoxes, AWorkerThreadShowsARealModalBoxAndWaitsUntilItIsDismissed)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (the test command provides Xvfb)";

    JuceAlertPresenter alerts;
    std::atomic<bool> returned { false };

    struct Worker final : juce::Thread
    {
        Worker (JuceAlertPresenter& a, std::atomic<bool>& r)
            : juce::Thread ("box worker")
            , alerts (a)
            , done (r)
        {
        }
        void run() override
        {
            alerts.showMessageBox (juce::MessageBoxIconType::WarningIcon, "ERROR", "Time out error(1)", "OK");
            done = true;
        }
        JuceAlertPresenter& alerts;
        std::atomic<bool>& done;
    } worker (alerts, returned);

    // The box runs its modal loop on the message thread while the worker waits
    // in the call; that loop is nested inside ours, so a timer (which fires in
    // any loop) inspects the box and then presses its one button, "OK".
    struct Dismisser final : juce::Timer
    {
        std::atomic<bool>& workerReturned;
        juce::String title;
        juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
        int buttons = 0, ticksSeen = 0;
        bool returnedWhileUp = false, dismissed = false;

        explicit Dismisser (std::atomic<bool>& r)
            : workerReturned (r)
        {
            startTimer (20);
        }

        void timerCallback() override
        {
            auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            if (box == nullptr || dismissed)
                return;
            title = box->getName();
            icon = box->getAlertType();
            buttons = box->getNumButtons();
            returnedWhileUp = returnedWhileUp || workerReturned.load();
            if (++ticksSeen == 10) // up for about 200 ms
            {
                dismissed = true;
                box->triggerButtonClick ("OK");
            }
        }
    } dismisser (returned);

    worker.startThread();

    EXPECT_TRUE (pumpUntil ([&] { return returned.load(); }, 20000));
    dismisser.stopTimer();
    EXPECT_TRUE (dismisser.dismissed);
    EXPECT_FALSE (dismisser.returnedWhileUp);
    EXPECT_EQ (dismisser.title, "ERROR");
    EXPECT_EQ (dismisser.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (dismisser.buttons, 1);
    EXPECT_TRUE (worker.stopThread (2000));
}

// A worker that has just seen no exit request and asks for a box, while the
// application quits: the message thread, in the panel's destructor, asks the
// worker to stop and waits for it, and runs no loop that could show or serve a
// box. The worker must give way at once rather than wait for a box that cannot
// come (the destructor's 2 s would run out and the thread be killed), and no
// box may be left behind. Parameter: whether the box was already up.
class WorkerBoxAtQuit : public ::testing::TestWithParam<bool>
{
};

TEST_P (WorkerBoxAtQuit, TheWorkerGivesWayToTheExitRequestAndNoBoxStays)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (the test command provides Xvfb)";

    const bool boxUpFirst = GetParam();
    JuceAlertPresenter alerts;
    juce::WaitableEvent asking;
    std::atomic<bool> returned { false };

    struct Worker final : juce::Thread
    {
        Worker (JuceAlertPresenter& a, juce::WaitableEvent& e, std::atomic<bool>& r)
            : juce::Thread ("box worker")
            , alerts (a)
            , asking (e)
            , done (r)
        {
        }
        void run() override
        {
            if (threadShouldExit())
                return;
            asking.signal();
            alerts.showMessageBox (juce::MessageBoxIconType::WarningIcon, "ERROR", "Time out error(4)", "OK");
            done = true;
        }
        JuceAlertPresenter& alerts;
        juce::WaitableEvent& asking;
        std::atomic<bool>& done;
    } worker (alerts, asking, returned);

    const auto boxIsUp = []
    { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) != nullptr; };

    worker.startThread();
    ASSERT_TRUE (asking.wait (10000));
    if (boxUpFirst)
    {
        ASSERT_TRUE (pumpUntil (boxIsUp, 10000));
    }

    EXPECT_TRUE (worker.stopThread (2000)) << "the worker was still waiting for its box";
    EXPECT_TRUE (returned.load());

    EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 5000))
        << "a box stayed up after its worker had gone";
    pumpFor (100);
    EXPECT_FALSE (boxIsUp()) << "the box came up after its worker had gone";
}

INSTANTIATE_TEST_SUITE_P (ProductBoxes, WorkerBoxAtQuit, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "BoxAlreadyUp" : "BeforeTheBoxIsUp"; });
