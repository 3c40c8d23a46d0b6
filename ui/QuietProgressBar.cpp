/*
 * Clamps each value it is told, compares the drawing it would give with the one on show, and
 * repaints only on a difference.
 */
#include "ui/QuietProgressBar.h"

QuietProgressBar::QuietProgressBar (double& boundValue)
    : juce::ProgressBar (boundValue)
    , shownValue (juce::jlimit (0.0, 1.0, boundValue))
{
}

void QuietProgressBar::showValue (double value)
{
    value = juce::jlimit (0.0, 1.0, value);

    // At 200 pixels wide, 0.500 to 0.504 stays at 100 pixels and 50%.
    const bool changesTheDrawing =
        filledPixelsFor (value) != filledPixelsFor (shownValue) || textFor (value) != textFor (shownValue);
    // Stored even without a repaint, so a paint for another reason draws the newest value.
    shownValue = value;

    if (! changesTheDrawing)
        return;

    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void QuietProgressBar::paint (juce::Graphics& g)
{
    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), shownValue, textFor (shownValue));
}

// The percentage JUCE's bar shows by default.
juce::String QuietProgressBar::textFor (double value) const
{
    return juce::String (juce::roundToInt (value * 100.0)) + "%";
}

int QuietProgressBar::filledPixelsFor (double value) const { return (int) (value * getWidth()); }
