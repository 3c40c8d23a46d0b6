#include "TestImagePlatform.h"
#include "support/PanelFixture.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

namespace
{
// Checks how the updater panel loads its three firmware images and what it does when some cannot
// be used. A case first spoils files in a temporary resources folder, then builds the panel over
// it, and the boxes, flags, blocks and byte total are compared with what the case expects. A
// separate test goes on to press the execute button with one image missing and expects a refusal
// before any port is opened. This array fixes the index used throughout: 0 is BOOT, 1 is FS, 2 is
// MAIN, and parallel arrays in the tests keep that order.
const char* const imageFiles[] = { "BOOT.BIN", "FS.BIN", "MAIN.BIN" };

// The panel built over a resources folder that starts as a copy of the shipped
// images, so that the pinned digests match until a case spoils a file.
struct ImagePanelWorld
{
    // Members are initialised in the order they are declared, and later ones are built from
    // earlier ones: platform needs the folder of resources, and services needs both world and
    // platform. Moving a line up would hand out an object that is not constructed yet.
    PanelWorld world;
    TemporaryResources resources;
    TestImagePlatform platform { resources.folder };
    UpdaterServices services { world.midi, world.alerts, world.sleeper, platform };
    juce::MemoryBlock shipped[3];

    ImagePanelWorld()
    {
        world.setDevices (1, 1);
        // The application's own folder is only read. The cases alter the copies under resources,
        // so one case cannot spoil the images for the next.
        const auto from = JuceImagePlatform::applicationResourcesFolder();
        for (int i = 0; i < 3; ++i)
        {
            from.getChildFile (imageFiles[i]).loadFileAsData (shipped[i]);
            resources.write (imageFiles[i], shipped[i]);
        }
    }
};

// One row of the table: how to spoil the world, and the boxes and flags expected afterwards. The
// messages are listed in the order the boxes must appear.
struct PanelCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need has to
    // come through the world they are given.
    void (*arrange) (ImagePanelWorld&);
    std::vector<juce::String> messages;
    bool bootOk, fsOk, mainOk;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PanelCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const PanelCase& c, std::ostream* os) { *os << c.name; }

class PanelImages : public ::testing::TestWithParam<PanelCase>
{
};

void removeImage (ImagePanelWorld& w, int i) { w.resources.file (imageFiles[i]).deleteFile(); }
} // namespace

// Every image is attempted in the order BOOT, FS, MAIN; each failure gives one
// box and clears its flag; the counter starts at the sum of what loaded.
TEST_P (PanelImages, LoadsEachImageAndReportsEachFailure)
{
    const auto& c = GetParam();
    ImagePanelWorld w;
    // Must run before the panel is constructed, because the images are loaded during construction
    // and the boxes are checked straight after it.
    c.arrange (w);

    MainComponent panel (w.services);
    MainComponentProbe p { panel };

    // Comparing whole vectors checks count and order as well as text: a duplicate box or a swapped
    // pair fails. For AllPresent both are empty, and the loop below has nothing to visit.
    EXPECT_EQ (w.world.alerts.getMessages(), c.messages);
    for (const auto& box : w.world.alerts.getBoxes())
    {
        EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (box.title, "ERROR");
        EXPECT_EQ (box.button, "OK");
    }

    const bool ok[] = { c.bootOk, c.fsOk, c.mainOk };
    const bool flags[] = { p.bootImageOk(), p.fsImageOk(), p.mainImageOk() };
    const juce::MemoryBlock* blocks[] = { &p.bootImage(), &p.fsImage(), &p.mainImage() };

    int expectedTotal = 0;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (imageFiles[i]);
        EXPECT_EQ (flags[i], ok[i]);
        // An image that failed must leave an empty block, so that no rejected bytes stay in the
        // panel behind a cleared flag.
        EXPECT_EQ (*blocks[i], ok[i] ? w.shipped[i] : juce::MemoryBlock());
        // Failed images add nothing. With FsMissing the total is the size of BOOT plus that of
        // MAIN, and with AllMissing it is 0, which makes the label "0/0".
        expectedTotal += ok[i] ? (int) w.shipped[i].getSize() : 0;
    }

    EXPECT_EQ (p.totalImageBytes(), expectedTotal);
    EXPECT_EQ (p.progressLabel().getText(), "0/" + juce::String (expectedTotal));
}

// The lambda at the end turns the case name into the test name, so names must be unique and hold
// only letters and digits. The prefix makes the suite Panel/PanelImages, which keeps it apart from
// the plain TEST further down that also uses PanelImages.
INSTANTIATE_TEST_SUITE_P (Panel, PanelImages,
                          ::testing::Values (PanelCase { "AllPresent", [] (ImagePanelWorld&) {}, {}, true, true, true },
                                             PanelCase { "BootMissing",
                                                         [] (ImagePanelWorld& w) { removeImage (w, 0); },
                                                         { "Boot file doesn't exist." },
                                                         false,
                                                         true,
                                                         true },
                                             PanelCase { "FsMissing",
                                                         [] (ImagePanelWorld& w) { removeImage (w, 1); },
                                                         { "FS file doesn't exist." },
                                                         true,
                                                         false,
                                                         true },
                                             PanelCase { "MainMissing",
                                                         [] (ImagePanelWorld& w) { removeImage (w, 2); },
                                                         { "Main file doesn't exist." },
                                                         true,
                                                         true,
                                                         false },
                                             PanelCase { "AllMissing",
                                                         [] (ImagePanelWorld& w)
                                                         {
                                                             for (int i = 0; i < 3; ++i)
                                                                 removeImage (w, i);
                                                         },
                                                         { "Boot file doesn't exist.", "FS file doesn't exist.",
                                                           "Main file doesn't exist." },
                                                         false,
                                                         false,
                                                         false },
                                             PanelCase { "FsOneByteChanged",
                                                         [] (ImagePanelWorld& w)
                                                         {
                                                             // Works on a copy, so shipped keeps the good bytes.
                                                             // Flipping the top bit of byte 1000 leaves the
                                                             // length unchanged, so the file exists, can be read
                                                             // and has the right size, and only its content gives
                                                             // it away. The FS image has to be longer than 1000
                                                             // bytes for this.
                                                             auto bytes = w.shipped[1];
                                                             static_cast<unsigned char*> (bytes.getData())[1000] ^=
                                                                 0x80;
                                                             w.resources.write ("FS.BIN", bytes);
                                                         },
                                                         { "Invalid FS file." },
                                                         true,
                                                         false,
                                                         true },
                                             PanelCase { "MainIsADirectory",
                                                         [] (ImagePanelWorld& w)
                                                         {
                                                             // The file has to go first, as a directory cannot be
                                                             // created where a file of that name stands. The path
                                                             // then exists but holds no image, hence "Invalid"
                                                             // and not "doesn't exist".
                                                             removeImage (w, 2);
                                                             w.resources.file ("MAIN.BIN").createDirectory();
                                                         },
                                                         { "Invalid Main file." },
                                                         true,
                                                         true,
                                                         false },
                                             // The whole read fails for every image: each opened, none could be read.
                                             PanelCase { "WholeReadsFail",
                                                         [] (ImagePanelWorld& w) { w.platform.wholeReadFails = true; },
                                                         { "Failed to load Boot file.", "Failed to load FS file.",
                                                           "Failed to load Main file." },
                                                         false,
                                                         false,
                                                         false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PanelImages, ExecuteWithAFailedImageShowsTheBoxAndOpensNothing)
{
    ImagePanelWorld w;
    removeImage (w, 1);
    MainComponent panel (w.services);
    MainComponentProbe p { panel };
    ASSERT_EQ (w.world.alerts.getMessages(), std::vector<juce::String> { "FS file doesn't exist." });
    // A failed image does not disable the button; the refusal comes at the click.
    ASSERT_TRUE (p.executeButton().isEnabled());
    // Drops the box from loading, otherwise the wait below would end at once on the old one.
    w.world.alerts.clear();

    // triggerClick posts the click to the message queue, so nothing happens until messages are
    // pumped.
    p.executeButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! w.world.alerts.getBoxes().empty(); }));
    // Pumps a little longer after the first box, so that a second box or a late port opening would
    // show before the checks that there is none.
    pumpFor (20);

    EXPECT_EQ (w.world.alerts.getMessages(), std::vector<juce::String> { "Failed to load binary file." });
    EXPECT_TRUE (w.world.midi.getInputOpenRequests().empty());
    EXPECT_TRUE (w.world.midi.getOutputOpenRequests().empty());
    EXPECT_FALSE (p.hasInput());
    EXPECT_FALSE (p.hasOutput());
    // The refusal must leave the panel as it was before the click: no port held, no thread started
    // and the buttons ready for another try.
    EXPECT_FALSE (panel.isThreadRunning());
    EXPECT_TRUE (p.executeButton().isEnabled());
    EXPECT_TRUE (p.exitButton().isEnabled());
    EXPECT_TRUE (p.rescanButton().isEnabled());
}
