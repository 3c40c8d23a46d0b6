#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's look: the framework's classic look, dark text on light
// widgets, legible on the panel's light grey. Button text is a little smaller
// than the classic 0.6 of the height so that "Execute" fits its 50-pixel button
// instead of being cut to "Exec...".
class ClassicLookAndFeel final : public juce::LookAndFeel_V2
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        return juce::Font (juce::jmin (15.0f, (float) buttonHeight * 0.5f));
    }
};
