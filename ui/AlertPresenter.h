#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Every box the window shows goes through here, its own and those its update
// engine asks for, so that tests and the headless tools can record or print
// the boxes instead of blocking on a modal window.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;

    // Shows a modal box and returns when the user has dismissed it. Callable
    // from the message thread and from the update worker.
    virtual void showMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                 const juce::String& buttonText) = 0;

    // The product's boxes (JuceAlertPresenter below), alive for the whole
    // program; wired in app/ProductServices.cpp.
    static AlertPresenter& product();
};

// The product's boxes: JUCE's modal AlertWindow. From the message thread the
// call runs the box's modal loop. From another thread (the update worker) the
// box runs on the message thread while the caller waits, and the wait gives
// way to a request that the calling thread exit: the panel's destructor asks
// the worker to stop and then waits for it on the message thread, which can
// then no longer show a box, so a worker that had just decided to show one
// must not wait for it. The box is then not shown, or closed if it is up.
class JuceAlertPresenter final : public AlertPresenter
{
public:
    void showMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                         const juce::String& buttonText) override;
};
