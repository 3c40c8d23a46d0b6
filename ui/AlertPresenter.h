#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Every box the updater shows goes through here, so that tests can record the
// boxes instead of blocking on a modal window.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;

    // Shows a modal box and returns when the user has dismissed it. Callable
    // from the message thread and from the update worker.
    virtual void showMessageBox (juce::MessageBoxIconType icon,
                                 const juce::String& title,
                                 const juce::String& message,
                                 const juce::String& buttonText) = 0;
};

// The product's boxes: JUCE's modal AlertWindow. From a thread other than the
// message thread the box runs on the message thread while the caller waits.
class JuceAlertPresenter final : public AlertPresenter
{
public:
    void showMessageBox (juce::MessageBoxIconType icon,
                         const juce::String& title,
                         const juce::String& message,
                         const juce::String& buttonText) override
    {
        juce::AlertWindow::showMessageBox (icon, title, message, buttonText, nullptr);
    }
};
