#pragma once

#include "support/BoxRecord.h"
#include "ui/AlertPresenter.h"

// A box of the window, as it would have been shown.
struct AlertBox
{
    juce::MessageBoxIconType icon;
    juce::String title, message, button;
};

// Records every box of the window instead of showing it; safe to call from
// any thread.
class RecordingAlerts final : public AlertPresenter, public BoxRecord<AlertBox>
{
public:
    void showMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                         const juce::String& buttonText) override
    {
        add ({ icon, title, message, buttonText });
    }
};
