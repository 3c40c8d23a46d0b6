#include "ui/ClassicLookAndFeel.h"

namespace
{
// Only a control that takes keys shows the frame: a disabled one cannot (the
// framework moves the focus off a control as it is disabled).
bool showsFocus (const juce::Component& c) { return c.isEnabled() && c.hasKeyboardFocus (false); }

void drawFocusOutline (juce::Graphics& g, int width, int height)
{
    g.setColour (ClassicLookAndFeel::focusOutlineColour);
    g.drawRect (0, 0, width, height, ClassicLookAndFeel::focusOutlineThickness);
}
} // namespace

const juce::Colour ClassicLookAndFeel::focusOutlineColour { juce::Colours::navy };

juce::Font ClassicLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (juce::jmin (15.0f, (float) buttonHeight * 0.5f));
}

void ClassicLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                               const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                                               bool shouldDrawButtonAsDown)
{
    juce::LookAndFeel_V2::drawButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted,
                                                shouldDrawButtonAsDown);

    // Before the text, which keeps clear of the button's ends.
    if (showsFocus (button))
        drawFocusOutline (g, button.getWidth(), button.getHeight());
}

void ClassicLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                       int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    juce::LookAndFeel_V2::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);

    // Over the arrow button too, which the classic look draws over its own
    // focus edge: the frame goes round the whole list.
    if (showsFocus (box))
        drawFocusOutline (g, width, height);
}
