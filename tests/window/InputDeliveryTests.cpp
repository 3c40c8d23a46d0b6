// The window's input reaches the panel whatever the message thread is doing:
// a click on "Exit" is handled at once while paints keep the message queue
// full, and a click that Xlib has already read into its own queue is handled
// without any further traffic from the X server.

// GoogleTest first: Xlib's headers define None, which GoogleTest declares.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/UpdaterApplication.h"
#include "platform/QueuedWindowInput.h"
#include "support/MainComponentProbe.h"
#include "support/Pump.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The instrumented builds run these tests for races and memory errors: every
// paint and every event there costs several times as much.
constexpr int handledWithinMs = 1000;
#else
constexpr int handledWithinMs = 100;
#endif

bool haveDisplay() { return std::getenv ("DISPLAY") != nullptr; }

// A component whose every paint takes 25 ms, as text and gradients do on a
// slow machine.
class SlowPainter final : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        juce::Thread::sleep (25);
        ++paints;
    }
    int paints = 0;
};

// The state in which the message thread never got back to its input: every
// paint's message finds the next one already queued. That is what JUCE's timer
// thread does when timer callbacks (paints) take longer than their period: it
// queues the next call as soon as the previous one has been delivered.
struct PaintChain final : juce::CallbackMessage
{
    PaintChain (SlowPainter& p, juce::uint32 until)
        : painter (&p)
        , endMs (until)
    {
    }

    void messageCallback() override
    {
        if (painter == nullptr)
            return;

        if (juce::Time::getMillisecondCounter() < endMs)
            (new PaintChain (*painter, endMs))->post();

        painter->repaint();
        if (auto* peer = painter->getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    juce::Component::SafePointer<SlowPainter> painter;
    juce::uint32 endMs;
};

// The product's window with its panel, on the desktop; "Exit" reports the time
// of its click here instead of quitting the test program.
class InputDelivery : public ::testing::Test
{
protected:
    std::unique_ptr<HelloWorldWindow> window;
    std::atomic<juce::uint32> clickedAtMs { 0 };
    std::unique_ptr<MainComponentProbe> probe;

    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "needs an X display (the test command provides Xvfb)";

        startDeliveringQueuedWindowInput();
        window = std::make_unique<HelloWorldWindow>();
        auto* panel = dynamic_cast<MainComponent*> (window->getContentComponent());
        ASSERT_NE (panel, nullptr);
        probe = std::make_unique<MainComponentProbe> (MainComponentProbe { *panel });
        probe->exitButton().removeListener (panel);
        probe->exitButton().onClick = [this] { clickedAtMs = juce::Time::getMillisecondCounter(); };

        ASSERT_TRUE (pumpUntil ([&] { return window->isShowing() && window->getPeer() != nullptr; }));
        pumpFor (500); // mapped, exposed and painted: the X connection is quiet
    }

    void TearDown() override
    {
        probe.reset();
        window.reset();
    }

    // Taken on the message thread; the click may come from any.
    juce::Point<int> exitCentre() const { return probe->exitButton().getScreenBounds().getCentre(); }

    // Moves the pointer there and clicks, through the X server's test
    // extension, as a user's mouse does; returns once the X server has sent
    // the events on.

    static bool clickAt (juce::Point<int> centre)
    {
        const auto command =
            "xdotool mousemove " + juce::String (centre.x) + " " + juce::String (centre.y) + " click 1";
        return std::system (command.toRawUTF8()) == 0;
    }

    void expectHandledWithin (juce::uint32 sentAtMs)
    {
        ASSERT_NE (clickedAtMs.load(), 0u) << "the click on Exit was not handled";
        // Signed: the click may be handled before xdotool has quite ended.
        const auto waitedMs = (int) (clickedAtMs.load() - sentAtMs);
        std::printf ("the click on Exit was handled %d ms after it was sent\n", waitedMs);
        EXPECT_LE (waitedMs, handledWithinMs) << "the click on Exit waited " << waitedMs << " ms";
    }
};
} // namespace

TEST_F (InputDelivery, AClickIsHandledWhilePaintsKeepTheMessageQueueFull)
{
    SlowPainter painter;
    painter.setBounds (10, 10, 200, 100);
    painter.addToDesktop (0);
    painter.setVisible (true);
    pumpFor (200);

    // Two seconds of back-to-back paints; the click comes in the middle.
    const auto busyUntil = juce::Time::getMillisecondCounter() + 2000;
    std::atomic<juce::uint32> sentAtMs { 0 };
    std::atomic<bool> sent { false };
    std::thread user (
        [&, exit = exitCentre()]
        {
            juce::Thread::sleep (500);
            sent = clickAt (exit);
            sentAtMs = juce::Time::getMillisecondCounter();
        });

    (new PaintChain (painter, busyUntil))->post();
    pumpUntil ([&] { return clickedAtMs.load() != 0 || juce::Time::getMillisecondCounter() > busyUntil + 500; }, 10000);
    user.join();

    ASSERT_TRUE (sent.load()) << "xdotool failed";
    expectHandledWithin (sentAtMs.load());
    EXPECT_LT (clickedAtMs.load(), busyUntil) << "the click was handled only once the paints stopped";
    EXPECT_GT (painter.paints, 10) << "the message thread was not kept busy";
    pumpUntil ([&] { return juce::Time::getMillisecondCounter() > busyUntil + 100; }, 10000);
}

TEST_F (InputDelivery, AClickAlreadyReadIntoXlibsQueueIsHandledWithoutFurtherTraffic)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);

    ASSERT_TRUE (clickAt (exitCentre())) << "xdotool failed";
    const auto sentAtMs = juce::Time::getMillisecondCounter();

    // A round trip reads whatever the server has sent, the click included,
    // into Xlib's queue, as the paint's wait for its completion event does:
    // the connection then has nothing left to read.
    int queued = 0;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x11 = juce::X11Symbols::getInstance();
        x11->xSync (display, False);
        queued = x11->xEventsQueued (display, QueuedAlready);
    }
    ASSERT_GT (queued, 0) << "the click did not reach Xlib's queue";

    pumpUntil ([&] { return clickedAtMs.load() != 0; }, 1000);
    expectHandledWithin (sentAtMs);
}
