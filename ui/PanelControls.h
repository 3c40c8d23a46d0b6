#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The panel's buttons and device lists, with the keys a keyboard user expects
// of them on top of the framework's.

// A button that Return and space press. The framework's buttons take Return
// only.
class PanelButton final : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    bool keyPressed (const juce::KeyPress& key) override;
};

// A device list that opens with Return, space or Alt+Down; in the open list
// the arrow keys move and Return chooses (the framework's menu does that).
// Up and Down on the closed list step through the devices, as the framework's
// lists do. The framework's lists open with Return only.
//
// A screen reader announces the list by its title (Component::setTitle, "MIDI
// input") and the chosen port as its value. The framework's list gives its
// chosen item as its title too, so that the two lists could be told apart
// only by the ports' names.
class DeviceList final : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;

    bool keyPressed (const juce::KeyPress& key) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
