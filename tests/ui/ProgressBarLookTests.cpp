#include "ui/ProgressBarLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Draws the panel's bar (450 x 24, silver and blue) at `progress` with the
// text the framework's bar would ask for.
juce::Image render (double progress, const juce::String& text)
{
    ProgressBarLookAndFeel look;
    double value = progress;
    juce::ProgressBar bar (value);
    bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::silver);
    bar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::blue);

    juce::Image image (juce::Image::ARGB, 450, 24, true);
    juce::Graphics g (image);
    look.drawProgressBar (g, bar, 450, 24, progress, text);
    return image;
}

bool isBlueish (juce::Colour c) { return c.getBlue() > c.getRed() + 60 && c.getBlue() > c.getGreen() + 60; }

// Right edge (exclusive) of the lozenge along a row that the text does not cross.
int lozengeEnd (const juce::Image& image, int row)
{
    int end = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        if (isBlueish (image.getPixelAt (x, row)))
            end = x + 1;
    return end;
}

// Pixels in the middle of the bar in neither the background nor a blue shade:
// the text.
int textPixels (const juce::Image& image)
{
    const auto textColour = juce::Colour::contrasting (juce::Colours::silver, juce::Colours::blue);
    int count = 0;
    for (int y = 2; y < 22; ++y)
        for (int x = 180; x < 270; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getBrightness() - textColour.getBrightness()) < 0.15f && ! isBlueish (c)
                && c != juce::Colours::silver)
                ++count;
        }
    return count;
}
} // namespace

struct BarCase
{
    double progress;
    const char* text;
    int lozengeEnd; // 0 when no lozenge is drawn
    bool textDrawn;
};

class ProgressBarLook : public ::testing::TestWithParam<BarCase>
{
};

TEST_P (ProgressBarLook, DrawsLozengeAndTextByPixels)
{
    const auto c = GetParam();
    const auto image = render (c.progress, c.text);

    // The background fills the bar; the lozenge starts at x = 1, y = 1 (its
    // half-pixel outline shades the corner pixels when it is drawn).
    if (c.lozengeEnd == 0)
    {
        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::silver);
        EXPECT_EQ (image.getPixelAt (449, 23), juce::Colours::silver);
    }
    else if (c.lozengeEnd < 440)
    {
        EXPECT_EQ (image.getPixelAt (449, 12), juce::Colours::silver);
    }
    EXPECT_EQ (lozengeEnd (image, 3), c.lozengeEnd);
    EXPECT_EQ (lozengeEnd (image, 20), c.lozengeEnd);
    if (c.lozengeEnd > 0)
    {
        EXPECT_FALSE (isBlueish (image.getPixelAt (0, 12)));
        EXPECT_TRUE (isBlueish (image.getPixelAt (1, 1)));
        EXPECT_TRUE (isBlueish (image.getPixelAt (1, 22)));
        EXPECT_FALSE (isBlueish (image.getPixelAt (1, 23)));
    }

    if (c.textDrawn)
        EXPECT_GT (textPixels (image), 20);
    else
        EXPECT_EQ (textPixels (image), 0);
}

INSTANTIATE_TEST_SUITE_P (Panel, ProgressBarLook,
                          ::testing::Values (BarCase { 0.0, "0%", 0, true }, BarCase { 0.5, "50%", 1 + 224, true },
                                             BarCase { 1.0, "100%", 1 + 448, true }, BarCase { -1.0, "", 0, false },
                                             BarCase { 2.0, "", 1 + 448, false }));

TEST (ProgressBarLookOnABar, DrawsTheBarsOwnValueAndPercentage)
{
    // A real bar with the look installed, as on the panel: it hands its value
    // and its percentage text to the look.
    double value = 0.5;
    juce::ProgressBar bar (value);
    ProgressBarLookAndFeel look;
    bar.setLookAndFeel (&look);
    bar.setBounds (0, 0, 450, 24);
    bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::silver);
    bar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::blue);
    const auto snapshot = bar.createComponentSnapshot (bar.getLocalBounds());
    bar.setLookAndFeel (nullptr);

    EXPECT_EQ (snapshot.getPixelAt (449, 0), juce::Colours::silver);
    EXPECT_EQ (lozengeEnd (snapshot, 3), 1 + 224);
    EXPECT_GT (textPixels (snapshot), 20);
}
