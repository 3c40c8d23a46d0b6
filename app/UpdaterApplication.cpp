#include "app/UpdaterApplication.h"

#include "platform/TimerPeriod.h"

#include "firmware/DeviceFirmData.h"
#include "ui/ClassicLookAndFeel.h"
#include "ui/MainComponent.h"

HelloWorldWindow::HelloWorldWindow()
    : juce::DocumentWindow (myProduct + " Updater", juce::Colours::black,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    // The panel's constructor shows any box about an image that failed to
    // load, so those boxes come before the window is visible.
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

HelloWorldWindow::~HelloWorldWindow() = default;

void HelloWorldWindow::closeButtonPressed() { juce::JUCEApplication::quit(); }

namespace
{
// Alive from initialise() to shutdown(), while windows use it.
std::unique_ptr<ClassicLookAndFeel> classicLook;

// The worker's 1 ms pauses need a 1 ms system timer for as long as an update
// can run.
std::unique_ptr<ScopedMillisecondTimer> millisecondTimer;
} // namespace

JUCEHelloWorldApplication::JUCEHelloWorldApplication() = default;

void JUCEHelloWorldApplication::initialise (const juce::String&)
{
    millisecondTimer = std::make_unique<ScopedMillisecondTimer>();
    classicLook = std::make_unique<ClassicLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (classicLook.get());

    mainWindow = new HelloWorldWindow();
}

void JUCEHelloWorldApplication::shutdown()
{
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
