#include "app/UpdaterApplication.h"

#include "platform/QueuedWindowInput.h"
#include "platform/TimerPeriod.h"

#include "firmware/DeviceFirmData.h"
#include "ui/ClassicLookAndFeel.h"
#include "ui/MainComponent.h"
#include "ui/PanelLayout.h"

// Last: it brings windows.h, whose macros the headers above need not meet.
#if JUCE_WINDOWS
#include "platform/SessionEndGuard.h"
#endif

// The panel's constructor shows any box about an image that failed to load,
// so those boxes come before the window is visible.
HelloWorldWindow::HelloWorldWindow()
    : HelloWorldWindow (std::make_unique<MainComponent>())
{
}

HelloWorldWindow::HelloWorldWindow (std::unique_ptr<juce::Component> panel)
    : juce::DocumentWindow (myProduct + PanelLayout::windowTitleSuffix, juce::Colours::black,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    // The window itself takes no keyboard focus: given the focus (as it
    // opens, or as the user comes back to it) it passes it to the panel's
    // first enabled control, and it leaves the focus where it is when a
    // control of the panel has it already, as after a box. The framework's
    // windows take the focus themselves, away from the controls, and a Tab
    // from there goes nowhere.
    setWantsKeyboardFocus (false);
    setContentOwned (panel.release(), true);
    centreWithSize (getWidth(), getHeight());
    keptBounds = getLocalBounds();
    setVisible (true);
}

HelloWorldWindow::~HelloWorldWindow() = default;

void HelloWorldWindow::closeButtonPressed()
{
    // A close in the middle of an update stops the update now, not once the
    // quit has gone round the message loop and the panel is being destroyed:
    // on a slow machine that is a few hundred milliseconds, dozens of packets.
    // The panel's destruction still waits for the worker before anything goes.
    if (auto* panel = dynamic_cast<MainComponent*> (getContentComponent()))
        panel->signalThreadShouldExit();

    juce::JUCEApplication::quit();
}

void HelloWorldWindow::resized()
{
    juce::DocumentWindow::resized();

    // The panel has one size, and so has the window around it. Not being
    // resizable should keep it so, but on X11 this JUCE writes the window
    // manager's size hints without their minimum and maximum whenever it
    // places the window, so a window manager (or any client) may resize it
    // all the same. The size the window opened at comes back once the resize
    // has run its course; the position stays where it was put.
    //
    // A window manager that answers each restore with its own size again
    // (a tiling one, say) is left alone after a few rounds, so that the two
    // do not trade sizes for ever.
    if (keptBounds.isEmpty() || getLocalBounds() == keptBounds)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    const bool undidTheLastRestore = lastRestoreMs != 0 && now - lastRestoreMs < 500;
    refusedRestores = undidTheLastRestore ? refusedRestores + 1 : 0;
    if (refusedRestores >= 3)
        return;
    lastRestoreMs = now;

    juce::MessageManager::callAsync (
        [window = juce::Component::SafePointer<HelloWorldWindow> (this)]
        {
            if (window != nullptr && window->getLocalBounds() != window->keptBounds)
                window->setSize (window->keptBounds.getWidth(), window->keptBounds.getHeight());
        });
}

namespace
{
// Alive from initialise() to shutdown(), while windows use it.
std::unique_ptr<ClassicLookAndFeel> classicLook;

// The worker's 1 ms pauses need a 1 ms system timer for as long as an update
// can run.
std::unique_ptr<ScopedMillisecondTimer> millisecondTimer;

#if JUCE_WINDOWS
// The main window's answer to Windows ending the session; alive while the
// window is.
std::unique_ptr<SessionEndGuard> sessionEndGuard;
#endif
} // namespace

JUCEHelloWorldApplication::JUCEHelloWorldApplication() = default;

JUCEHelloWorldApplication::JUCEHelloWorldApplication (std::function<HelloWorldWindow*()> makeWindow,
                                                      const WindowsPowerApi& power)
    : windowMaker (std::move (makeWindow))
    , powerApi (&power)
{
}

void JUCEHelloWorldApplication::initialise (const juce::String&)
{
    millisecondTimer = std::make_unique<ScopedMillisecondTimer>();
    // Before the first box: the boxes about missing images take keys too.
    startDeliveringQueuedWindowInput();
    classicLook = std::make_unique<ClassicLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (classicLook.get());

    mainWindow = windowMaker ? windowMaker() : new HelloWorldWindow();

#if JUCE_WINDOWS
    auto* panel = dynamic_cast<MainComponent*> (mainWindow->getContentComponent());
    sessionEndGuard = std::make_unique<SessionEndGuard> (
        powerApi != nullptr ? *powerApi : systemWindowsPower(), static_cast<HWND> (mainWindow->getWindowHandle()),
        [panel] { return panel != nullptr && panel->isRunUnderway(); });
#endif
}

void JUCEHelloWorldApplication::shutdown()
{
#if JUCE_WINDOWS
    sessionEndGuard.reset();
#endif
    if (mainWindow != nullptr)
    {
        delete mainWindow;
        mainWindow = nullptr;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    classicLook.reset();
    millisecondTimer.reset();
}

// Both are set once, in the build (cmake/JuceSetup.cmake).
const juce::String JUCEHelloWorldApplication::getApplicationName() { return JUCE_APPLICATION_NAME_STRING; }

const juce::String JUCEHelloWorldApplication::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }

bool JUCEHelloWorldApplication::moreThanOneInstanceAllowed() { return true; }

void JUCEHelloWorldApplication::anotherInstanceStarted (const juce::String&) {}

void JUCEHelloWorldApplication::systemRequestedQuit()
{
#if JUCE_WINDOWS
    // JUCE's window answers Windows' WM_QUERYENDSESSION with whether this
    // quit: not quitting declines the end of the session. The user's own
    // close (the close button, closeButtonPressed) still stops the run.
    if (sessionEndGuard != nullptr && ! sessionEndGuard->sessionMayEnd())
        return;
#endif
    quit();
}
