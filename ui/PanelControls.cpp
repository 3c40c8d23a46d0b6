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

namespace
{
// The chosen port, read only: the list changes by its menu.
class ChosenPort final : public juce::AccessibilityTextValueInterface
{
public:
    explicit ChosenPort (juce::ComboBox& l)
        : list (l)
    {
    }

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return list.getText(); }
    void setValueAsString (const juce::String&) override {}

private:
    juce::ComboBox& list;
};

// The framework's list, announced by the component's own title: the base
// handler's getTitle() is the component's.
class DeviceListAccessibility final : public juce::AccessibilityHandler
{
public:
    explicit DeviceListAccessibility (juce::ComboBox& l)
        : juce::AccessibilityHandler (l, juce::AccessibilityRole::comboBox,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press, [&l] { l.showPopup(); })
                                          .addAction (juce::AccessibilityActionType::showMenu, [&l] { l.showPopup(); }),
                                      { std::make_unique<ChosenPort> (l) })
        , list (l)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return list.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    juce::String getHelp() const override { return list.getTooltip(); }

private:
    juce::ComboBox& list;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> DeviceList::createAccessibilityHandler()
{
    return std::make_unique<DeviceListAccessibility> (*this);
}
