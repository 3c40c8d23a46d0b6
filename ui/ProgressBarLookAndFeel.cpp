#include "ui/ProgressBarLookAndFeel.h"

ProgressBarLookAndFeel::ProgressBarLookAndFeel() = default;

ProgressBarLookAndFeel::~ProgressBarLookAndFeel() = default;

void ProgressBarLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                              double progress, const juce::String& textToShow)
{
    const auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    g.fillAll (background);

    // Every value takes this path: below 0 the lozenge has no width (and the
    // lozenge routine draws nothing), at 1 or above it fills the bar. There are
    // no moving stripes for an indeterminate bar.
    const auto lozengeWidth = (float) juce::jlimit (0.0, width - 2.0, progress * (width - 2.0));
    const auto lozengeHeight = (float) (height - 2);

    juce::LookAndFeel_V2::drawGlassLozenge (g, 1.0f, 1.0f, lozengeWidth, lozengeHeight, foreground, 0.5f, 0.0f, true,
                                            true, true, true);

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colour::contrasting (background, foreground));
        g.setFont (juce::Font ((float) height * 0.6f, juce::Font::plain));
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
