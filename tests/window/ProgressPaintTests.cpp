// The progress bar paints only when what it shows changes: not for a step
// smaller than a pixel, and never while its value holds still (JUCE's own bar
// repaints every 30 ms for as long as it is full, after every update).

#include "support/Pump.h"
#include "ui/QuietProgressBar.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class CountingLook final : public juce::LookAndFeel_V2
{
public:
    void drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& text) override
    {
        ++paints;
        lastText = text;
        g.fillAll (juce::Colours::silver);
        g.setColour (juce::Colours::blue);
        g.fillRect (0, 0, juce::roundToInt (progress * width), height);
    }
    int paints = 0;
    juce::String lastText;
};
} // namespace

TEST (ProgressBarPaints, OnlyWhenTheDrawingChangesAndNeverWhileItHoldsStill)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (the test command provides Xvfb)";

    CountingLook look;
    double value = 0.0;
    QuietProgressBar bar (value);
    bar.setLookAndFeel (&look);
    bar.setBounds (30, 30, 450, 24);
    bar.addToDesktop (0);
    bar.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return look.paints > 0; }));
    pumpFor (200);

    // A tenth of the bar in 100 steps of under half a pixel, each given the
    // time to be painted on its own: 45 pixels and 10 percents, some of them
    // at the same step, so about half the steps change the drawing.
    look.paints = 0;
    for (int step = 1; step <= 100; ++step)
    {
        value = step / 1000.0;
        bar.showValue (value);
        pumpFor (25);
    }
    pumpFor (100);
    EXPECT_GE (look.paints, 10); // it does paint when it moves; a loaded machine may merge some
    EXPECT_LE (look.paints, 56);
    EXPECT_EQ (look.lastText, "10%");

    // Full: one paint, then none, however long it stays full.
    bar.showValue (1.0);
    ASSERT_TRUE (pumpUntil ([&] { return look.lastText == "100%"; }));
    pumpFor (100);
    look.paints = 0;
    bar.showValue (1.0);
    pumpFor (600);
    EXPECT_EQ (look.paints, 0);

    bar.setLookAndFeel (nullptr);
}
