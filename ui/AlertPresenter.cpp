#include "ui/AlertPresenter.h"

#include <atomic>
#include <memory>

namespace
{
// What the waiting thread and the message thread share about one box; it
// outlives whichever of the two lets go of it last.
struct PendingBox
{
    juce::WaitableEvent finished;                      // dismissed, or never shown
    std::atomic<bool> abandoned { false };             // the caller stopped waiting
    juce::Component::SafePointer<juce::Component> box; // message thread only
};

// How often a waiting thread looks for an exit request: well inside the time
// the panel's destructor grants the worker.
constexpr int exitCheckIntervalMs = 5;
} // namespace

void JuceAlertPresenter::showMessageBox (juce::MessageBoxIconType icon, const juce::String& title,
                                         const juce::String& message, const juce::String& buttonText)
{
    auto* messageManager = juce::MessageManager::getInstance();

    if (messageManager->isThisTheMessageThread())
    {
        // The box takes the keyboard focus, and the framework's modal loop
        // gives it back to the box's own button, which is gone by then: the
        // control that had it gets it back, or a keyboard user is left with
        // nothing to type into.
        const juce::Component::SafePointer<juce::Component> hadFocus (juce::Component::getCurrentlyFocusedComponent());

        juce::AlertWindow::showMessageBox (icon, title, message, buttonText, nullptr);

        if (hadFocus != nullptr && hadFocus->isShowing() && hadFocus->isEnabled())
            hadFocus->grabKeyboardFocus();
        return;
    }

    auto* caller = juce::Thread::getCurrentThread();
    if (caller != nullptr && caller->threadShouldExit())
        return;

    auto pending = std::make_shared<PendingBox>();
    const auto options =
        juce::MessageBoxOptions().withIconType (icon).withTitle (title).withMessage (message).withButton (
            buttonText.isEmpty() ? TRANS ("OK") : buttonText);

    // The same modal AlertWindow that AlertWindow::showMessageBox builds, made
    // on the message thread without a nested loop there; the caller waits here
    // instead of inside the framework's blocking call.
    const bool posted = juce::MessageManager::callAsync (
        [pending, options]
        {
            if (pending->abandoned.load())
            {
                pending->finished.signal();
                return;
            }

            juce::AlertWindow::showAsync (options, [pending] (int) { pending->finished.signal(); });
            pending->box = juce::Component::getCurrentlyModalComponent();
        });

    if (! posted)
        return;

    while (! pending->finished.wait (exitCheckIntervalMs))
    {
        if (caller != nullptr && caller->threadShouldExit())
        {
            pending->abandoned = true;

            // If the box is already up, it goes too: nobody waits for its answer.
            juce::MessageManager::callAsync (
                [pending]
                {
                    if (auto* box = pending->box.getComponent())
                        box->exitModalState (0);
                });
            return;
        }
    }
}
