#pragma once

#include "ui/MainComponent.h"

// Tests reach the panel's widgets and the value its bar shows through this one
// friend; the update state behind them is the engine's (UpdateEngineProbe).
struct MainComponentProbe
{
    MainComponent& panel;

    juce::ComboBox& inputBox() { return *panel.inputDeviceBox; }
    juce::ComboBox& outputBox() { return *panel.outputDeviceBox; }
    juce::TextButton& executeButton() { return *panel.executeButton; }
    juce::TextButton& exitButton() { return *panel.exitButton; }
    juce::TextButton& rescanButton() { return *panel.rescanButton; }
    QuietProgressBar& progressBar() { return *panel.progressBar; }
    juce::Label& progressLabel() { return *panel.progressLabel; }
    double progressValue() const { return panel.progressValue; }

    // Only "Exit" usable, as every end of a run leaves the panel.
    bool onlyExitEnabled()
    {
        return exitButton().isEnabled() && ! executeButton().isEnabled() && ! rescanButton().isEnabled()
               && ! inputBox().isEnabled() && ! outputBox().isEnabled();
    }
};
