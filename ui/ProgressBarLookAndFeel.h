#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The update progress bar: a flat glass bar in the bar's foreground colour over
// its background colour, with the percentage centred in a contrasting colour.
class ProgressBarLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ProgressBarLookAndFeel();
    ~ProgressBarLookAndFeel() override;

    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                          const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBarLookAndFeel)
};
