#pragma once

#include "ui/AlertPresenter.h"

#include <functional>
#include <mutex>
#include <vector>

// Records every box instead of showing it; safe to call from any thread.
class RecordingAlerts final : public AlertPresenter
{
public:
    struct Box
    {
        juce::MessageBoxIconType icon;
        juce::String title, message, button;
    };

    void showMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                         const juce::String& buttonText) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        boxes.push_back ({ icon, title, message, buttonText });
        if (onBox)
            onBox();
    }

    // Called, on the thread that asks for the box, as each box is recorded.
    // Set before the boxes may come.
    std::function<void()> onBox;

    std::vector<Box> getBoxes() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return boxes;
    }

    // Messages only, in order: the common thing to compare.
    std::vector<juce::String> getMessages() const
    {
        std::vector<juce::String> messages;
        for (const auto& box : getBoxes())
            messages.push_back (box.message);
        return messages;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        boxes.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<Box> boxes;
};
