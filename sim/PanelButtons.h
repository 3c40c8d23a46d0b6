#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The headless tools press the panel's buttons as a user does: the button
// that carries the text, among the panel's own children; nullptr when none does.
inline juce::TextButton* findPanelButton (juce::Component& panel, const juce::String& text)
{
    for (auto* child : panel.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == text)
                return button;
    return nullptr;
}
