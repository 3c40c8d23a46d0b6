#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

struct WindowsPowerApi;

// The main window: the panel as its content, centred, not resizable. The
// name is kept for compatibility with the product's design.
class HelloWorldWindow final : public juce::DocumentWindow
{
public:
    HelloWorldWindow();
    // Around a panel of the caller's (tests build it over a simulated pedal).
    explicit HelloWorldWindow (std::unique_ptr<juce::Component> panel);
    ~HelloWorldWindow() override;

    void closeButtonPressed() override;
    void resized() override;

private:
    // The size the window opened at: the panel inside the frame. Empty until
    // the window is built.
    juce::Rectangle<int> keptBounds;
    // Restores that a resize undid at once, and when the last was asked for:
    // a window manager that insists on another size is not fought for ever.
    int refusedRestores = 0;
    juce::uint32 lastRestoreMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelloWorldWindow)
};

// The application object; the name is kept for compatibility with the
// product's design.
class JUCEHelloWorldApplication final : public juce::JUCEApplication
{
public:
    JUCEHelloWorldApplication();
    // For tests: the main window is the one `makeWindow` builds (around a
    // panel of the test's), and on Windows the session's end is answered
    // through `power`, which must outlive the application.
    JUCEHelloWorldApplication (std::function<HelloWorldWindow*()> makeWindow, const WindowsPowerApi& power);

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    // The system asks the program to end (on Windows: the session is about to
    // end). Declined while an update writes the pedal, on Windows; otherwise,
    // and everywhere else, the program quits.
    void systemRequestedQuit() override;

private:
    // Owned: created in initialise(), deleted in shutdown().
    HelloWorldWindow* mainWindow = nullptr;
    // Null for the product's own.
    std::function<HelloWorldWindow*()> windowMaker;
    const WindowsPowerApi* powerApi = nullptr;
};
