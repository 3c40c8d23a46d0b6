/*
 * Paints, and reports to a screen reader, one clamped value, shownValue. showValue replaces it and
 * asks for a repaint only when the whole-pixel fill or the rounded percentage differs. The bound
 * double is read here only at construction, so a later change to it shows once showValue is
 * called.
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

    // At width 450, 0.5 and 0.501 both give 225 pixels and 50%, so nothing is repainted.
    const bool changesTheDrawing =
        filledPixelsFor (value) != filledPixelsFor (shownValue) || textFor (value) != textFor (shownValue);
    // Stored even without a repaint, so that a later paint, after a resize say, uses the newest
    // value.
    shownValue = value;

    if (! changesTheDrawing)
        return;

    repaint();

    // The handler is null while the bar is in no window.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void QuietProgressBar::paint (juce::Graphics& g)
{
    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), shownValue, textFor (shownValue));
}

// Rounds to nearest: 0.996 already reads 100.
int QuietProgressBar::percentFor (double value) { return juce::roundToInt (value * 100.0); }

// The percentage JUCE's bar shows by default.
juce::String QuietProgressBar::textFor (double value) const { return juce::String (percentFor (value)) + "%"; }

namespace
{
// The percentage as the bar shows it, read only.
class ShownPercentage final : public juce::AccessibilityRangedNumericValueInterface
{
public:
    explicit ShownPercentage (std::function<int()> percent)
        : shown (std::move (percent))
    {
    }

    bool isReadOnly() const override { return true; }
    double getCurrentValue() const override { return shown(); }
    void setValue (double) override {}
    AccessibleValueRange getRange() const override { return { { 0.0, 100.0 }, 1.0 }; }

private:
    std::function<int()> shown;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> QuietProgressBar::createAccessibilityHandler()
{
    // The lambda reads shownValue at each query, so the handler keeps no copy to update.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces {
            std::make_unique<ShownPercentage> ([this] { return percentFor (shownValue); }) });
}

int QuietProgressBar::filledPixelsFor (double value) const { return (int) (value * getWidth()); }
