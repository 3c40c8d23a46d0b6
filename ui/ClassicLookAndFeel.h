#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's look: the framework's classic look, dark text on light
// widgets, legible on the panel's light grey. Button text is a little smaller
// than the classic 0.6 of the height so that "Execute" fits its 50-pixel button
// instead of being cut to "Exec...".
//
// The control with the keyboard focus is framed: the classic look only tints a
// focused button (which does nothing to the panel's grey ones) and edges a
// focused list in a pale lavender that is hard to tell from its white. A
// keyboard user has to see where Return and space will go.
class ClassicLookAndFeel final : public juce::LookAndFeel_V2
{
public:
    // The frame around the focused control: navy, dark on the grey buttons,
    // the white lists and the light grey panel alike.
    static const juce::Colour focusOutlineColour;
    // Pixels, drawn just inside the control's bounds: no neighbour is painted
    // over, and the frame keeps clear of the buttons' text and of the face
    // pixel 3 in from a button's corner that the guest driver reads to tell
    // an enabled button from a disabled one (scripts/guest/facts.py).
    static constexpr int focusOutlineThickness = 2;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
};
