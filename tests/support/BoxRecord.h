#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <vector>

// Boxes recorded instead of shown, from any thread; `Box` has a `message`.
template <typename Box> class BoxRecord
{
public:
    // Called, on the thread that asks for the box, as each box is recorded.
    // Set before the boxes may come.
    std::function<void()> onBox;

    void add (const Box& box)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            boxes.push_back (box);
        }
        if (onBox)
            onBox();
    }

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
