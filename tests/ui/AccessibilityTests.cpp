// What a screen reader is told of each control: its role and its title, read
// through the handler the framework gives an accessibility client, and the
// value a list or the bar reads out.

#include "support/PanelFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The framework hands out a control's handler only once the control is on
// the desktop, as the window puts it.
bool onDesktop (juce::Component& panel)
{
#if ! JUCE_WINDOWS
    if (std::getenv ("DISPLAY") == nullptr)
        return false;
#endif
    panel.addToDesktop (0);
    return panel.getPeer() != nullptr;
}

constexpr const char* needsDisplay = "needs a display (the test command provides Xvfb)";

TEST (PanelAccessibility, EachControlHasARoleAndATitleAListenerCanTellApart)
{
    PanelWorld world;
    world.midi.setInputDevices ({ "Pedal MIDI 1", "Keyboard" });
    world.midi.setOutputDevices ({ "Pedal MIDI 1", "Synth" });
    MainComponent panel (world.services, world.alerts);
    MainComponentProbe p { panel };
    if (! onDesktop (panel))
        GTEST_SKIP() << needsDisplay;

    struct Expected
    {
        juce::Component* control;
        juce::AccessibilityRole role;
        const char* title;
    };
    const Expected controls[] = {
        { &p.inputBox(), juce::AccessibilityRole::comboBox, "MIDI input" },
        { &p.outputBox(), juce::AccessibilityRole::comboBox, "MIDI output" },
        { &p.rescanButton(), juce::AccessibilityRole::button, "Rescan Device" },
        { &p.executeButton(), juce::AccessibilityRole::button, "Execute" },
        { &p.exitButton(), juce::AccessibilityRole::button, "Exit" },
        { &p.progressBar(), juce::AccessibilityRole::progressBar, "Update progress" },
    };

    juce::StringArray titles;
    for (const auto& expected : controls)
    {
        auto* handler = expected.control->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << expected.title;
        EXPECT_EQ (handler->getRole(), expected.role) << expected.title;
        EXPECT_EQ (handler->getTitle(), juce::String (expected.title));
        titles.add (handler->getTitle());
    }
    titles.removeDuplicates (true);
    EXPECT_EQ (titles.size(), (int) std::size (controls));

    // Both lists hold the same port chosen: its name is the value, not the title.
    for (auto* list : { &p.inputBox(), &p.outputBox() })
    {
        auto* value = list->getAccessibilityHandler()->getValueInterface();
        ASSERT_NE (value, nullptr);
        EXPECT_EQ (value->getCurrentValueAsString(), "Pedal MIDI 1");
        EXPECT_TRUE (value->isReadOnly());
    }

    // The list's value follows the choice.
    p.outputBox().setSelectedItemIndex (1, juce::dontSendNotification);
    EXPECT_EQ (p.outputBox().getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "Synth");
}

TEST (PanelAccessibility, TheBarReadsOutThePercentageItShows)
{
    PanelWorld world;
    world.setDevices (1, 1);
    MainComponent panel (world.services, world.alerts);
    MainComponentProbe p { panel };
    if (! onDesktop (panel))
        GTEST_SKIP() << needsDisplay;

    auto* value = p.progressBar().getAccessibilityHandler()->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getRange().getMinimumValue(), 0.0);
    EXPECT_EQ (value->getRange().getMaximumValue(), 100.0);

    // The bar as a run moves it: the value read out is the percentage drawn.
    for (const auto& [shown, percent] : { std::pair { 0.0, 0.0 }, { 0.424, 42.0 }, { 0.996, 100.0 }, { 1.0, 100.0 } })
    {
        p.progressBar().showValue (shown);
        EXPECT_EQ (value->getCurrentValue(), percent) << shown;
    }
}
} // namespace
