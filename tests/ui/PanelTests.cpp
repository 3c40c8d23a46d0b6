/*
 * Runs the real panel on a simulated set of MIDI devices and checks what a user would see and what
 * reaches the device layer. Each test builds a world, sets its devices, then constructs the panel,
 * since the panel fills its lists from the devices present at that moment. A probe reaches the
 * controls, clicks go through the message loop, and the world's recorders hold the open requests
 * and alert boxes that the tests compare. Runs that start go on in a worker thread, so tests
 * either pump the loop until it has ended or destroy the panel while it is busy.
 */
#include "platform/ThreadPollSleeper.h"
#include "support/PanelFixture.h"
#include "support/Pump.h"
#include "support/RecordLines.h"
#include "ui/ProgressBarLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Enabled states of the five controls, compared as one value so that a mismatch shows all of them
// at once. The tests fill it by position, so { false, true, false, false, false } means that only
// Exit is enabled; reordering the fields would silently change the meaning of every such list.
struct Controls
{
    bool execute, exit, rescan, input, output;
    bool operator== (const Controls& o) const
    {
        return execute == o.execute && exit == o.exit && rescan == o.rescan && input == o.input && output == o.output;
    }
};

// GoogleTest finds this by argument-dependent lookup when an expectation fails, so it has to stay
// in the same namespace as Controls.
std::ostream& operator<< (std::ostream& os, const Controls& c)
{
    return os << "execute=" << c.execute << " exit=" << c.exit << " rescan=" << c.rescan << " input=" << c.input
              << " output=" << c.output;
}

Controls controlsOf (MainComponentProbe& p)
{
    return { p.executeButton().isEnabled(), p.exitButton().isEnabled(), p.rescanButton().isEnabled(),
             p.inputBox().isEnabled(), p.outputBox().isEnabled() };
}

// Delivers the posted click before returning, so callers can check its effects at once. After
// Execute this covers opening the ports, but not the run itself, which needs its own wait.
void click (juce::Button& b)
{
    b.triggerClick(); // posted: nothing happens until the loop runs
    pumpFor (20);
}

std::vector<juce::String> itemsOf (juce::ComboBox& box)
{
    std::vector<juce::String> items;
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        // Ids start at 1 because a ComboBox uses 0 for "nothing selected". Tests rely on this
        // offset: id 2 stands for device index 1.
        EXPECT_EQ (box.getItemId (i), i + 1); // ids follow device order
        items.push_back (box.getItemText (i));
    }
    return items;
}

// Gives the names in the same container type as itemsOf, so the two compare directly; a count of 0
// gives an empty list.
std::vector<juce::String> expectedNames (const char* prefix, int count)
{
    std::vector<juce::String> v;
    for (const auto& n : PanelWorld::names (prefix, count))
        v.push_back (n);
    return v;
}
} // namespace

class PanelDeviceCounts : public ::testing::TestWithParam<std::pair<int, int>>
{
};

// Zero devices of a kind must give an empty list with id 0, otherwise the first item is chosen.
// For the pair { 0, 2 } the selected ids are 0 and 1 and Execute is off, while the other four
// controls stay enabled.
TEST_P (PanelDeviceCounts, ListsDevicesAndEnablesExecuteOnlyWithBothKinds)
{
    const auto [inputs, outputs] = GetParam();
    PanelWorld world;
    world.setDevices (inputs, outputs);
    MainComponent panel (world.services, world.alerts);
    MainComponentProbe p { panel };

    EXPECT_EQ (itemsOf (p.inputBox()), expectedNames ("In", inputs));
    EXPECT_EQ (itemsOf (p.outputBox()), expectedNames ("Out", outputs));
    EXPECT_EQ (p.inputBox().getSelectedId(), inputs > 0 ? 1 : 0);
    EXPECT_EQ (p.outputBox().getSelectedId(), outputs > 0 ? 1 : 0);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ (controlsOf (p), (Controls { inputs > 0 && outputs > 0, true, true, true, true }));
    EXPECT_TRUE (world.alerts.getBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P (ZeroOneTwo, PanelDeviceCounts,
                          ::testing::Values (std::pair { 0, 0 }, std::pair { 0, 1 }, std::pair { 0, 2 },
                                             std::pair { 1, 0 }, std::pair { 1, 1 }, std::pair { 1, 2 },
                                             std::pair { 2, 0 }, std::pair { 2, 1 }, std::pair { 2, 2 }));

TEST (Panel, RescanReselectsFirstDeviceAndReevaluatesExecute)
{
    PanelWorld world;
    world.setDevices (2, 2);
    MainComponent panel (world.services, world.alerts);
    MainComponentProbe p { panel };

    // Moves both lists off their first item, so that an id of 1 after the rescan proves a new
    // selection and not one left untouched.
    p.inputBox().setSelectedId (2);
    p.outputBox().setSelectedId (2);

    // All inputs gone: Execute off, the other controls stay usable.
    world.setDevices (0, 3);
    click (p.rescanButton());
    EXPECT_EQ (itemsOf (p.inputBox()), expectedNames ("In", 0));
    EXPECT_EQ (itemsOf (p.outputBox()), expectedNames ("Out", 3));
    EXPECT_EQ (p.outputBox().getSelectedId(), 1);
    EXPECT_EQ (controlsOf (p), (Controls { false, true, true, true, true }));

    // Devices back: Execute on, the first device of each list chosen again.
    world.setDevices (3, 2);
    // Id 2 also exists in the coming list of two outputs, so a rescan that merely kept a still
    // valid choice would fail the check for id 1.
    p.outputBox().setSelectedId (2);
    click (p.rescanButton());
    EXPECT_EQ (itemsOf (p.inputBox()), expectedNames ("In", 3));
    EXPECT_EQ (p.inputBox().getSelectedId(), 1);
    EXPECT_EQ (p.outputBox().getSelectedId(), 1);
    EXPECT_EQ (controlsOf (p), (Controls { true, true, true, true, true }));
    EXPECT_TRUE (world.alerts.getBoxes().empty());
}

TEST (Panel, ExecuteOpensTheDeviceIndexOfTheSelectedItemsAndLocksTheControls)
{
    PanelWorld world;
    world.setDevices (3, 3);
    MainComponent panel (world.services, world.alerts);
    MainComponentProbe p { panel };
    // Stops here if the images are missing, because Execute would then be refused before any port
    // is opened and the checks below would mislead.
    ASSERT_TRUE (panel.imagesLoaded()) << "the shipped images must load for this test";

    p.inputBox().setSelectedId (2);  // device index 1
    p.outputBox().setSelectedId (3); // device index 2
    click (p.executeButton());

    // The two choices differ, so mixing up input and output, or passing the item id instead of the
    // index, would show in these lists.
    EXPECT_EQ (world.midi.getInputOpenRequests(), std::vector<int> { 1 });
    EXPECT_EQ (world.midi.getOutputOpenRequests(), std::vector<int> { 2 });
    EXPECT_EQ (world.midi.getOpenInputCount(), 1);
    EXPECT_EQ (world.midi.getOpenOutputCount(), 1);

    // Nothing answers, so the run ends by its own time limit; then only
    // "Exit" comes back.
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.isThreadRunning(); }, 60000));
    // The thread has ended, but work it queued for the message loop may still be waiting; this
    // lets it arrive before the controls and boxes are checked.
    pumpFor (20);
    EXPECT_EQ (controlsOf (p), (Controls { false, true, false, false, false }));
    EXPECT_EQ (world.alerts.getMessages(), std::vector<juce::String> { "Time out error(1)" });
}

TEST (Panel, DestroyingThePanelDuringARunStopsTheWorkerAndClosesTheDevices)
{
    PanelWorld world;
    world.setDevices (1, 1);
    // Replaces the world's own sleeper so that the worker is still waiting when the panel goes out
    // of scope. It is declared before the panel and therefore outlives it.
    ThreadPollSleeper realPause; // the identity wait lasts 30 s unless stopped
    UpdaterServices services { world.midi, realPause, world.images };
    {
        MainComponent panel (services, world.alerts);
        MainComponentProbe p { panel };
        ASSERT_TRUE (panel.imagesLoaded());
        click (p.executeButton());
        // Without a live worker and an open input at this point, the checks after the scope would
        // pass without proving anything.
        EXPECT_TRUE (panel.isThreadRunning());
        EXPECT_EQ (world.midi.getOpenInputCount(), 1);
    }
    // Stopping a run by destroying the panel must not raise a box, and both ports must be closed
    // by the time the destructor has returned.
    EXPECT_TRUE (world.alerts.getBoxes().empty());
    EXPECT_EQ (world.midi.getOpenInputCount(), 0);
    EXPECT_EQ (world.midi.getOpenOutputCount(), 0);
}

namespace
{
// What the system says of a port that another program holds.
constexpr const char* busy = "in use by another program (Device or resource busy)";

// One way for Execute to be refused: the conditions to set up, then the expected box text, open
// requests and record line.
struct Refusal
{
    // Also becomes the suffix of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    bool imagesOk;
    bool inputFails;
    bool outputFails;
    const char* message;
    // Device indices expected in the open requests; an empty list means that no port of that kind
    // was even tried.
    std::vector<int> inputOpens;
    std::vector<int> outputOpens;
    // The record's line on the port that did not open; none: no record.
    const char* refusedPortLine;
};

std::ostream& operator<< (std::ostream& os, const Refusal& r) { return os << r.name; }
} // namespace

class ExecuteRefusals : public ::testing::TestWithParam<Refusal>
{
};

// The box and the controls are as they always were; a port that did not open
// also leaves a record of a run that never started, naming the port and why.
TEST_P (ExecuteRefusals, ShowOneBoxAndLeaveEverythingAsItWas)
{
    const auto& c = GetParam();
    PanelWorld world;
    world.setDevices (2, 2);
    world.midi.setInputOpenFails (0, c.inputFails, busy);
    world.midi.setOutputOpenFails (0, c.outputFails, busy);
    // Loaded here rather than by the panel, so that one image can be taken away before the set is
    // moved into the panel.
    auto images = loadFirmwareImages (world.images);
    ASSERT_TRUE (images.allLoaded());
    if (! c.imagesOk)
    {
        // As a load that did not find FS leaves them; its box is answered.
        images.fs.reset();
        images.fsOk = false;
        images.problems.add ("FS file doesn't exist.");
    }
    // Serves only to reserve a unique path. The records make it a directory, which the holder
    // cannot delete while it has content, hence the recursive delete at the end.
    juce::TemporaryFile recordsHolder ("records");
    const auto records = recordsHolder.getFile();
    UpdaterServices services { world.midi, world.sleeper, world.images, records };
    MainComponent panel (services, world.alerts, std::move (images));
    MainComponentProbe p { panel };
    // Drops anything reported during construction, so that the single box expected below can only
    // come from the click.
    world.alerts.clear();

    click (p.executeButton());

    const auto boxes = world.alerts.getBoxes();
    // Must be an ASSERT, since the lines below index the first box.
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (boxes[0].title, "ERROR");
    EXPECT_EQ (boxes[0].message, c.message);
    EXPECT_EQ (boxes[0].button, "OK");

    // Shows the order of the checks: images, then input, then output. A refused input leaves the
    // output untried, while a refused output comes after an input request.
    EXPECT_EQ (world.midi.getInputOpenRequests(), c.inputOpens);
    EXPECT_EQ (world.midi.getOutputOpenRequests(), c.outputOpens);
    // When the output fails, the input has already been opened, so a count of 0 proves that it was
    // closed again.
    EXPECT_EQ (world.midi.getOpenInputCount(), 0);
    EXPECT_EQ (world.midi.getOpenOutputCount(), 0);
    EXPECT_FALSE (panel.isThreadRunning());
    EXPECT_EQ (controlsOf (p), (Controls { true, true, true, true, true }));
    EXPECT_EQ (p.inputBox().getSelectedId(), 1);
    EXPECT_EQ (p.outputBox().getSelectedId(), 1);

    const auto files = RunRecord::findRecords (records);
    // Bad images are refused before any port is tried, and then there is neither a record nor an
    // outcome.
    if (c.refusedPortLine == nullptr)
    {
        EXPECT_TRUE (files.isEmpty());
        EXPECT_EQ (panel.getOutcome(), RunOutcome::none);
    }
    else
    {
        ASSERT_EQ (files.size(), 1);
        const auto lines = recordFileLines (files[0]);
        EXPECT_EQ (linesStartingWith (lines, "Input: "), juce::StringArray ("Input: In 1"));
        EXPECT_EQ (linesStartingWith (lines, "Output: "), juce::StringArray ("Output: Out 1"));
        EXPECT_TRUE (lines.joinIntoString ("\n").contains ("from the window"));
        EXPECT_EQ (linesStartingWith (lines, "Open MIDI "), juce::StringArray (c.refusedPortLine));
        // No step lines may appear, because the run never got as far as its first step.
        EXPECT_TRUE (linesStartingWith (lines, "Step ").isEmpty());
        // The ending is the last line and repeats the text of the box, for example "Ending:
        // transfer error: Can't open MIDI In device."
        EXPECT_EQ (lines[lines.size() - 1], "Ending: transfer error: " + juce::String (c.message));
        EXPECT_EQ (panel.getOutcome(), RunOutcome::transferError);
    }
    records.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (
    Panel, ExecuteRefusals,
    ::testing::Values (Refusal { "ImageFailed", false, false, false, "Failed to load binary file.", {}, {}, nullptr },
                       Refusal { "InputFails",
                                 true,
                                 true,
                                 false,
                                 "Can't open MIDI In device.",
                                 { 0 },
                                 {},
                                 "Open MIDI In \"In 1\": in use by another program (Device or resource busy)" },
                       Refusal { "OutputFails",
                                 true,
                                 false,
                                 true,
                                 "Can't open MIDI Out device.",
                                 { 0 },
                                 { 0 },
                                 "Open MIDI Out \"Out 1\": in use by another program (Device or resource busy)" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A refusal must not tie the panel to the failed device. The first press asks for index 0 and
// fails; after choosing id 2 the next press asks for index 1, which gives the requests { 0, 1 }.
TEST (Panel, AfterARefusedInputASecondPressTriesTheCurrentChoice)
{
    PanelWorld world;
    world.setDevices (2, 1);
    world.midi.setInputOpenFails (0, true);
    MainComponent panel (world.services, world.alerts);
    MainComponentProbe p { panel };
    ASSERT_TRUE (panel.imagesLoaded());

    click (p.executeButton());
    EXPECT_EQ (world.alerts.getMessages(), std::vector<juce::String> { "Can't open MIDI In device." });

    p.inputBox().setSelectedId (2);
    click (p.executeButton());
    EXPECT_EQ (world.midi.getInputOpenRequests(), (std::vector<int> { 0, 1 }));
    EXPECT_EQ (world.midi.getOpenInputCount(), 1);
    EXPECT_FALSE (p.executeButton().isEnabled());
    // Lets the run reach its own end before the panel and the world are destroyed.
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.isThreadRunning(); }, 60000));
}

TEST (Panel, LayoutColoursAndCounterAsDesigned)
{
    PanelWorld world;
    world.setDevices (1, 1);
    MainComponent panel (world.services, world.alerts);
    MainComponentProbe p { panel };

    EXPECT_EQ (panel.getWidth(), 500);
    EXPECT_EQ (panel.getHeight(), 210);

    // Rectangles are x, y, width, height within the panel. The lists and Rescan share a right
    // edge: 120 + 356 and 356 + 120 are both 476.
    const std::pair<juce::Component*, juce::Rectangle<int>> bounds[] = {
        { &p.inputBox(), { 120, 15, 356, 24 } },       { &p.outputBox(), { 120, 45, 356, 24 } },
        { &p.executeButton(), { 365, 170, 50, 24 } },  { &p.exitButton(), { 425, 170, 50, 24 } },
        { &p.rescanButton(), { 356, 75, 120, 24 } },   { &p.progressBar(), { 30, 130, 450, 24 } },
        { &p.progressLabel(), { 380, 103, 100, 24 } },
    };
    for (const auto& [component, expected] : bounds)
        EXPECT_EQ (component->getBounds(), expected) << component->getName();

    // The two attached labels end at the lists' left edge, as tall as the lists.
    const juce::StringArray labelTexts { "Input Device:", "Output Device:" };
    // Counted because the loop checks nothing when no label matches, and would then pass
    // unnoticed.
    int labelsFound = 0;
    for (auto* child : panel.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (labelTexts.contains (label->getText()))
            {
                ++labelsFound;
                EXPECT_EQ (label->getRight(), 120);
                EXPECT_EQ (label->getHeight(), 24);
            }
    EXPECT_EQ (labelsFound, 2);
    // The seven components in the table and the two attached labels; a newly added child has to be
    // counted here.
    EXPECT_EQ (panel.getNumChildComponents(), 9);

    EXPECT_EQ (p.inputBox().getName(), "Input Device");
    EXPECT_EQ (p.outputBox().getName(), "Output Device");
    EXPECT_EQ (p.executeButton().getButtonText(), "Execute");
    EXPECT_EQ (p.exitButton().getButtonText(), "Exit");
    EXPECT_EQ (p.rescanButton().getButtonText(), "Rescan Device");
    for (auto* b : { &p.executeButton(), &p.exitButton(), &p.rescanButton() })
        EXPECT_EQ (b->findColour (juce::TextButton::buttonColourId), juce::Colours::grey);
    EXPECT_EQ (p.inputBox().findColour (juce::ComboBox::buttonColourId), juce::Colours::grey);
    EXPECT_EQ (p.progressBar().findColour (juce::ProgressBar::backgroundColourId), juce::Colours::silver);
    EXPECT_EQ (p.progressBar().findColour (juce::ProgressBar::foregroundColourId), juce::Colours::blue);
    EXPECT_NE (dynamic_cast<ProgressBarLookAndFeel*> (&p.progressBar().getLookAndFeel()), nullptr);

    EXPECT_EQ (p.progressLabel().getText(), "0/" + juce::String (panel.getTotalImageBytes()));
    EXPECT_EQ (p.progressLabel().getJustificationType(), juce::Justification::centredRight);

    // Paints the panel into an image without a window, with pixels in panel coordinates. The
    // second point lies left of the bar, which starts at x = 30; the third lies inside it and is
    // silver because no progress is drawn at 0.
    const auto snapshot = panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (5, 5), juce::Colours::lightgrey);
    EXPECT_EQ (snapshot.getPixelAt (10, 140), juce::Colours::lightgrey);
    EXPECT_EQ (snapshot.getPixelAt (35, 135), juce::Colours::silver); // an empty bar
}
