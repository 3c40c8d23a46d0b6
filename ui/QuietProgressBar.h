#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The panel's progress bar: a juce::ProgressBar bound to its value as any, but
// told of a new value instead of looking for one. JUCE's bar runs a 30 ms timer
// for as long as it is visible, repaints on every tick while its value creeps
// towards the bound one, and for ever once the value is 1.0; on a slow machine
// those paints filled the message thread during an update and after it.
// This bar paints only when the length of the filled part moves by a pixel or
// the percentage changes, and only when its owner calls showValue, which the
// panel does at most at its follower's rate.
class QuietProgressBar final : public juce::ProgressBar
{
public:
    explicit QuietProgressBar (double& boundValue);

    // Shows this value (0.0 to 1.0); repaints only when the drawing changes.
    void showValue (double value);
    double getShownValue() const noexcept { return shownValue; }

    void paint (juce::Graphics& g) override;

private:
    // JUCE's bar starts its timer here; this one has no timer to start.
    void visibilityChanged() override {}

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    static int percentFor (double value);
    juce::String textFor (double value) const;
    int filledPixelsFor (double value) const;

    double shownValue = 0.0;
};
