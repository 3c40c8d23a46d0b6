#pragma once

// The panel's fixed layout, in panel coordinates, and the title of the window
// around it. Free of JUCE: the build reads these same constants into
// product-facts.json (tools/ProductFacts.cpp), from which the guest driver
// finds the controls it clicks and the pixels it compares, so that a control
// moved here moves there too.
namespace PanelLayout
{
struct Bounds
{
    int x;
    int y;
    int width;
    int height;
};

// The window is not resizable: the panel has this one size.
constexpr int width = 500;
constexpr int height = 210;

constexpr Bounds inputList { 120, 15, 356, 24 };
constexpr Bounds outputList { 120, 45, 356, 24 };
constexpr Bounds rescanButton { 356, 75, 120, 24 };
constexpr Bounds progressCounter { 380, 103, 100, 24 };
constexpr Bounds progressBar { 30, 130, 450, 24 };
constexpr Bounds executeButton { 365, 170, 50, 24 };
constexpr Bounds exitButton { 425, 170, 50, 24 };

// The window's title: the product's name (firmware/ProductSettings.h)
// followed by this.
constexpr const char* windowTitleSuffix = " Updater";
} // namespace PanelLayout
