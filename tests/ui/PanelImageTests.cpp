/*
 * Builds the updater's panel over a throwaway copy of the shipped images, deletes some of them and
 * checks what the user is shown. The deletions must come before the panel is constructed, because
 * that is when the images are loaded and the error boxes raised. Boxes and port requests are
 * recorded by the fakes in the shared world, which the tests read afterwards. Pressing "Execute"
 * takes effect through the message loop, so that test pumps it before looking.
 */
#include "support/PanelFixture.h"
#include "support/Pump.h"
#include "support/TestImagePlatform.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// In loading order, the same as the array copyShippedImages returns, so one index names both a
// file and its bytes.
const char* const imageFiles[] = { "BOOT.BIN", "FS.BIN", "MAIN.BIN" };

// The panel built over a resources folder that starts as a copy of the
// shipped images.
struct ImagePanelWorld
{
    // The order of these members matters: the platform takes the folder of `resources`, the
    // services take the platform, and the copy needs the folder to exist. Destruction runs in
    // reverse, so the folder is deleted after its users are gone.
    PanelWorld world;
    TemporaryResources resources;
    TestImagePlatform platform { resources.folder };
    UpdaterServices services { world.midi, world.sleeper, platform };
    std::array<juce::MemoryBlock, 3> shipped = copyShippedImages (resources);

    ImagePanelWorld() { world.setDevices (1, 1); }
};

struct PanelCase
{
    const char* name;
    // Indices into imageFiles of the files to delete before the panel is built.
    std::vector<int> missing;
    std::vector<juce::String> boxes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PanelCase.
void PrintTo (const PanelCase& c, std::ostream* os) { *os << c.name; }

class PanelImages : public ::testing::TestWithParam<PanelCase>
{
};
} // namespace

// Each image that failed is one error box, in loading order, while the panel
// is built and before the window shows; the counter starts at the sum of what
// loaded.
TEST_P (PanelImages, ShowsABoxForEachImageThatFailedAndCountsWhatLoaded)
{
    const auto& c = GetParam();
    ImagePanelWorld w;
    for (const int i : c.missing)
        w.resources.file (imageFiles[i]).deleteFile();

    MainComponent panel (w.services, w.world.alerts);
    MainComponentProbe p { panel };

    EXPECT_EQ (w.world.alerts.getMessages(), c.boxes);
    for (const auto& box : w.world.alerts.getBoxes())
    {
        EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (box.title, "ERROR");
        EXPECT_EQ (box.button, "OK");
    }

    // Sums the sizes of the files left in place; with all three missing the counter must read
    // "0/0".
    int expectedTotal = 0;
    for (int i = 0; i < 3; ++i)
        if (std::find (c.missing.begin(), c.missing.end(), i) == c.missing.end())
            expectedTotal += (int) w.shipped[(size_t) i].getSize();

    EXPECT_EQ (panel.imagesLoaded(), c.missing.empty());
    EXPECT_EQ (p.progressLabel().getText(), "0/" + juce::String (expectedTotal));
}

INSTANTIATE_TEST_SUITE_P (Panel, PanelImages,
                          ::testing::Values (PanelCase { "AllPresent", {}, {} },
                                             PanelCase { "FsMissing", { 1 }, { "FS file doesn't exist." } },
                                             PanelCase { "AllMissing",
                                                         { 0, 1, 2 },
                                                         { "Boot file doesn't exist.", "FS file doesn't exist.",
                                                           "Main file doesn't exist." } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PanelImages, ExecuteWithAFailedImageShowsTheBoxAndOpensNothing)
{
    ImagePanelWorld w;
    w.resources.file ("FS.BIN").deleteFile();
    MainComponent panel (w.services, w.world.alerts);
    MainComponentProbe p { panel };
    ASSERT_EQ (w.world.alerts.getMessages(), std::vector<juce::String> { "FS file doesn't exist." });
    ASSERT_TRUE (p.executeButton().isEnabled());
    // Drops the box from loading, or the wait below would end at once on it.
    w.world.alerts.clear();

    p.executeButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! w.world.alerts.getBoxes().empty(); }));
    // Runs the loop a little longer, so that a second box or a late attempt to open a port would
    // show in the checks.
    pumpFor (20);

    EXPECT_EQ (w.world.alerts.getMessages(), std::vector<juce::String> { "Failed to load binary file." });
    EXPECT_TRUE (w.world.midi.getInputOpenRequests().empty());
    EXPECT_TRUE (w.world.midi.getOutputOpenRequests().empty());
    EXPECT_EQ (w.world.midi.getOpenInputCount(), 0);
    EXPECT_EQ (w.world.midi.getOpenOutputCount(), 0);
    EXPECT_FALSE (panel.isThreadRunning());
    EXPECT_TRUE (p.executeButton().isEnabled());
    EXPECT_TRUE (p.exitButton().isEnabled());
    EXPECT_TRUE (p.rescanButton().isEnabled());
}
