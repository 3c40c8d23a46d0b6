#include "ui/PanelControls.h"

bool PanelButton::keyPressed (const juce::KeyPress& key)
{
    if (isEnabled() && key == juce::KeyPress::spaceKey)
    {
        triggerClick();
        return true;
    }

    return juce::TextButton::keyPressed (key);
}

bool DeviceList::keyPressed (const juce::KeyPress& key)
{
    const juce::KeyPress altDown (juce::KeyPress::downKey, juce::ModifierKeys::altModifier, 0);

    if (isEnabled() && (key == juce::KeyPress::spaceKey || key == altDown))
    {
        // While the list is open its menu takes the keys; this is for the
        // closed list.
        if (! isPopupActive())
            showPopup();
        return true;
    }

    return juce::ComboBox::keyPressed (key);
}
