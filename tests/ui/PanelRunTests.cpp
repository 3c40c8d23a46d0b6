#include "PanelRunWorld.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// What the window makes of the end of a run: the engine's box as a modal box
// of the product's form (the completion with the information icon and no
// title, an error with the warning icon and "ERROR"), the bar and the counter
// where the write left them, and "Exit" alone usable again.
struct RunEndCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    const char* message;
    juce::MessageBoxIconType icon;
    const char* title;
    const char* counter;
    double bar;
};

void PrintTo (const RunEndCase& c, std::ostream* os) { *os << c.name; }

VirtualPedal::Faults statusForPacket (int packet, int status)
{
    VirtualPedal::Faults faults;
    faults.statusTarget = { VirtualPedal::CommandKind::codePacket, packet };
    faults.status = status;
    return faults;
}

class PanelRunEnd : public ::testing::TestWithParam<RunEndCase>
{
};
} // namespace

TEST_P (PanelRunEnd, ShowsTheEnginesBoxAndLeavesOnlyExit)
{
    const auto& c = GetParam();
    PanelRunWorld world;
    c.arrange (world.pedal);

    ASSERT_TRUE (world.runUpdate());

    const auto boxes = world.alerts.getBoxes();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].message, c.message);
    EXPECT_EQ (boxes[0].icon, c.icon);
    EXPECT_EQ (boxes[0].title, c.title);
    EXPECT_EQ (boxes[0].button, "OK");

    auto probe = world.probe();
    EXPECT_TRUE (probe.onlyExitEnabled());
    EXPECT_EQ (probe.progressLabel().getText(), c.counter);
    EXPECT_EQ (probe.progressValue(), c.bar);
    EXPECT_EQ (probe.progressBar().getShownValue(), c.bar);
}

INSTANTIATE_TEST_SUITE_P (
    Panel, PanelRunEnd,
    ::testing::Values (RunEndCase { "completed", [] (VirtualPedal&) {}, "Firmware update completed!",
                                    juce::MessageBoxIconType::InfoIcon, "", "18096/18096", 1.0 },
                       RunEndCase { "model_not_accepted", [] (VirtualPedal& p) { p.setModelCode (0x33); },
                                    "Illegal device connected.", juce::MessageBoxIconType::WarningIcon, "ERROR",
                                    "0/18096", 0.0 },
                       // The boot image's second packet refused: its first packet (4096
                       // bytes) stays counted.
                       RunEndCase { "packet_refused", [] (VirtualPedal& p) { p.setFaults (statusForPacket (2, 0xFF)); },
                                    "Transfer error occurred.", juce::MessageBoxIconType::WarningIcon, "ERROR",
                                    "4096/18096", 4096.0 / 18096.0 }),
    [] (const auto& info) { return std::string (info.param.name); });
