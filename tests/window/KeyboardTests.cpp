// The window driven by keys alone: the product's window on the display, the
// panel over the virtual pedal, and keys typed through the X server's test
// extension (xdotool), so that they arrive as a keyboard's do: at the window
// that has the X server's focus, through the framework's key dispatch and Tab
// handling.

#include "app/UpdaterApplication.h"
#include "support/MainComponentProbe.h"
#include "support/PanelFixture.h"
#include "support/PedalWorld.h"
#include "support/Pump.h"
#include "support/RecordingAlerts.h"
#include "ui/ClassicLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
bool haveDisplay() { return std::getenv ("DISPLAY") != nullptr; }

// Types `keys` (xdotool's names: "Tab", "shift+Tab", "alt+Down", "space")
// into whatever window has the X server's focus; true once the X server has
// sent them on. They are handled when the message loop next runs.
bool type (const juce::String& keys) { return std::system (("xdotool key " + keys).toRawUTF8()) == 0; }

// The controls, named as the panel names them.
const juce::String input = "Input Device", output = "Output Device", rescan = "Rescan Device", execute = "Execute",
                   exitControl = "Exit";

// The product's window around a panel over the virtual pedal (the small test
// images), in the application's look, with the panel's boxes recorded unless
// a test shows them for real.
class KeyboardWindow : public ::testing::Test
{
protected:
    ClassicLookAndFeel look;
    RecordingAlerts alerts;
    std::unique_ptr<PedalWorld> world;
    MainComponent* panel = nullptr;
    std::unique_ptr<HelloWorldWindow> window;

    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "needs an X display (the test command provides Xvfb)";

        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        // The pointer away from the window and the lists' menus: a menu
        // highlights the item under it.
        ASSERT_EQ (std::system ("xdotool mousemove 0 0"), 0);
    }

    void TearDown() override
    {
        window.reset(); // the worker goes before the pedal and the MIDI system
        world.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void open (const juce::StringArray& inputs, const juce::StringArray& outputs, AlertPresenter* boxes = nullptr)
    {
        world = std::make_unique<PedalWorld> (inputs, outputs);
        auto content =
            std::make_unique<MainComponent> (world->services, boxes != nullptr ? *boxes : alerts, TestImages::small());
        panel = content.get();
        window = std::make_unique<HelloWorldWindow> (std::move (content));
        ASSERT_TRUE (pumpUntil ([this] { return window->isShowing() && window->getPeer() != nullptr; }));
        pumpFor (300); // mapped, focused and painted
    }

    MainComponentProbe probe() { return { *panel }; }

    // The focused component's name: a control's, the window's title, or
    // "nothing".
    static juce::String focused()
    {
        auto* c = juce::Component::getCurrentlyFocusedComponent();
        return c == nullptr ? juce::String ("nothing") : c->getName();
    }

    // Runs the message loop until the focus is on `control`.
    static bool focusComesTo (const juce::String& control)
    {
        return pumpUntil ([&] { return focused() == control; });
    }

    // Types `keys` and runs the message loop until the focus is on `control`.
    static bool typeUntilFocused (const juce::String& keys, const juce::String& control)
    {
        return type (keys) && focusComesTo (control);
    }

    static bool menuIsOpen()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) == nullptr
               && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    }

    // Opens the focused list with `openKeys`, moves `downs` items down in its
    // menu and chooses with Return.
    void chooseWithKeys (juce::ComboBox& list, const juce::String& openKeys, int downs)
    {
        ASSERT_TRUE (type (openKeys));
        ASSERT_TRUE (pumpUntil (menuIsOpen)) << openKeys << " did not open " << list.getName();
        for (int i = 0; i < downs; ++i)
            ASSERT_TRUE (type ("Down"));
        ASSERT_TRUE (type ("Return"));
        ASSERT_TRUE (
            pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }))
            << "Return did not close " << list.getName();
        pumpFor (20); // the choice is told to the listeners asynchronously
    }
};
} // namespace

// Two inputs and two outputs, the pedal second of each: the focus starts on
// the input list; Return opens it, Down and Return choose the pedal; Tab to
// the output list, Alt+Down opens it, Down and Return; Tab to "Execute" and
// space starts the update; once it has completed, "Exit" has the focus and
// space presses it.
TEST_F (KeyboardWindow, AWholeUpdateChosenAndStartedWithKeysAlone)
{
    ASSERT_NO_FATAL_FAILURE (open ({ "Other In", "Pedal" }, { "Other Out", "Pedal" }));
    auto p = probe();
    bool exitPressed = false;
    p.exitButton().removeListener (panel); // it would quit the test program
    p.exitButton().onClick = [&] { exitPressed = true; };

    ASSERT_TRUE (focusComesTo (input)) << "when the window opens the focus is on " << focused();
    ASSERT_NO_FATAL_FAILURE (chooseWithKeys (p.inputBox(), "Return", 1));
    EXPECT_EQ (p.inputBox().getText(), "Pedal");
    EXPECT_EQ (focused(), input) << "after the menu closed";

    ASSERT_TRUE (typeUntilFocused ("Tab", output)) << "the focus is on " << focused();
    ASSERT_NO_FATAL_FAILURE (chooseWithKeys (p.outputBox(), "alt+Down", 1));
    EXPECT_EQ (p.outputBox().getText(), "Pedal");

    ASSERT_TRUE (typeUntilFocused ("Tab", rescan)) << "the focus is on " << focused();
    ASSERT_TRUE (typeUntilFocused ("Tab", execute)) << "the focus is on " << focused();
    ASSERT_TRUE (type ("space"));
    ASSERT_TRUE (pumpUntil ([&] { return panel->isThreadRunning() || ! alerts.getBoxes().empty(); }))
        << "space on Execute started nothing";
    ASSERT_TRUE (pumpUntil ([&] { return p.exitButton().isEnabled() && ! panel->isThreadRunning(); }, 300000));
    pumpFor (20);

    EXPECT_EQ (world->midi.getInputOpenRequests(), std::vector<int> { 1 });
    EXPECT_EQ (world->midi.getOutputOpenRequests(), std::vector<int> { 1 });
    EXPECT_TRUE (world->flashHolds (TestImages::small()));
    EXPECT_EQ (alerts.getMessages(), std::vector<juce::String> { "Firmware update completed!" });
    EXPECT_TRUE (p.onlyExitEnabled());
    EXPECT_TRUE (focusComesTo (exitControl)) << "after the run the focus is on " << focused();

    ASSERT_TRUE (type ("space"));
    EXPECT_TRUE (pumpUntil ([&] { return exitPressed; })) << "space on Exit did nothing";
}

// Each key that opens a list opens the focused one, and in its menu Down
// moves (round from the last item to the first) and Return chooses.
TEST_F (KeyboardWindow, ReturnSpaceAndAltDownEachOpenTheFocusedList)
{
    ASSERT_NO_FATAL_FAILURE (open ({ "In 1", "In 2" }, { "Out 1", "Out 2" }));
    auto p = probe();
    ASSERT_TRUE (focusComesTo (input)) << "when the window opens the focus is on " << focused();

    const std::pair<const char*, int> opensAndChooses[] = { { "Return", 2 }, { "space", 1 }, { "alt+Down", 2 } };
    for (const auto& [keys, chosenId] : opensAndChooses)
    {
        SCOPED_TRACE (keys);
        ASSERT_NO_FATAL_FAILURE (chooseWithKeys (p.inputBox(), keys, 1));
        EXPECT_EQ (p.inputBox().getSelectedId(), chosenId);
        EXPECT_EQ (focused(), input);
    }
}

namespace
{
// The controls Tab visits from the one that has the focus as the window
// opens, in order; Shift+Tab visits them backwards. Both go round.
struct FocusOrderCase
{
    const char* name;
    int inputs, outputs;
    std::vector<juce::String> order;
};

void PrintTo (const FocusOrderCase& c, std::ostream* os) { *os << c.name; }

class FocusOrder : public KeyboardWindow, public ::testing::WithParamInterface<FocusOrderCase>
{
};
} // namespace

TEST_P (FocusOrder, TabAndShiftTabGoRoundTheEnabledControlsInReadingOrder)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (open (PanelWorld::names ("In", c.inputs), PanelWorld::names ("Out", c.outputs)));
    EXPECT_EQ (probe().executeButton().isEnabled(), c.inputs > 0 && c.outputs > 0);

    const auto& order = c.order;
    const auto n = order.size();
    ASSERT_TRUE (focusComesTo (order[0])) << "when the window opens the focus is on " << focused();

    for (size_t step = 1; step <= n; ++step)
        ASSERT_TRUE (typeUntilFocused ("Tab", order[step % n]))
            << "Tab " << step << " should reach " << order[step % n] << "; the focus is on " << focused();

    for (size_t step = 1; step <= n; ++step)
        ASSERT_TRUE (typeUntilFocused ("shift+Tab", order[n - step]))
            << "Shift+Tab " << step << " should reach " << order[n - step] << "; the focus is on " << focused();
}

INSTANTIATE_TEST_SUITE_P (
    KeyboardWindow, FocusOrder,
    ::testing::Values (FocusOrderCase { "AllEnabled", 2, 2, { input, output, rescan, execute, exitControl } },
                       FocusOrderCase {
                           "ExecuteDisabledWithoutAnOutput", 1, 0, { input, output, rescan, exitControl } },
                       // An empty list is still enabled: it opens on "(no choices)".
                       FocusOrderCase { "EmptyLists", 0, 0, { input, output, rescan, exitControl } }),
    [] (const auto& info) { return std::string (info.param.name); });

// A box the panel shows while the window has the keys takes them: Return
// answers it, and the focus comes back to the control that opened it.
TEST_F (KeyboardWindow, ABoxFromThePanelTakesTheKeysAndGivesTheFocusBack)
{
    JuceAlertPresenter realBoxes;
    ASSERT_NO_FATAL_FAILURE (open ({ "Pedal" }, { "Pedal" }, &realBoxes));
    world->midi.setInputOpenFails (0, true);

    ASSERT_TRUE (focusComesTo (input)) << "when the window opens the focus is on " << focused();
    ASSERT_TRUE (typeUntilFocused ("Tab", output));
    ASSERT_TRUE (typeUntilFocused ("Tab", rescan));
    ASSERT_TRUE (typeUntilFocused ("Tab", execute));

    // The refusal's box runs its modal loop inside the click's handling; a
    // timer, which runs in that loop, looks at the box and types Return. A
    // box that Return left up is closed after two seconds, so that the test
    // fails rather than waits for ever.
    struct Answerer final : juce::Timer
    {
        juce::String title, focusedWhileUp;
        bool focusInTheBox = false, typed = false, closedByKey = false;
        int ticksUp = 0, ticksSinceTyped = 0;

        Answerer() { startTimer (20); }

        void timerCallback() override
        {
            auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            if (typed)
            {
                closedByKey = box == nullptr;
                if (box != nullptr && ++ticksSinceTyped < 100)
                    return;
                if (box != nullptr)
                    box->exitModalState (0);
                stopTimer();
                return;
            }
            // A person reads the box before answering it: up for about 200 ms,
            // with the X server's focus.
            if (box == nullptr || ++ticksUp < 10 || box->getPeer() == nullptr || ! box->getPeer()->isFocused())
                return;
            title = box->getName();
            auto* focus = juce::Component::getCurrentlyFocusedComponent();
            focusInTheBox = focus != nullptr && (focus == box || box->isParentOf (focus));
            focusedWhileUp = focused();
            typed = type ("Return");
        }
    } answerer;

    ASSERT_TRUE (type ("space"));
    ASSERT_TRUE (pumpUntil ([&] { return answerer.typed && ! answerer.isTimerRunning(); }, 10000)) << "no box came";
    EXPECT_TRUE (answerer.closedByKey) << "Return did not close the box";

    EXPECT_EQ (answerer.title, "ERROR");
    EXPECT_TRUE (answerer.focusInTheBox) << "while the box was up the focus was on " << answerer.focusedWhileUp;
    EXPECT_EQ (world->midi.getInputOpenRequests(), std::vector<int> { 0 });
    EXPECT_FALSE (panel->isThreadRunning());

    EXPECT_TRUE (focusComesTo (execute)) << "after the box the focus is on " << focused();
    EXPECT_TRUE (typeUntilFocused ("Tab", exitControl)) << "the panel's keys after the box: " << focused();
}

namespace
{
// Where a 2-pixel frame just inside a control's bounds runs: both rows of it
// at the middle of each side, in the control's coordinates.
std::vector<juce::Point<int>> frameSamples (juce::Rectangle<int> b)
{
    const int w = b.getWidth(), h = b.getHeight();
    return { { w / 2, 0 }, { w / 2, 1 }, { w / 2, h - 1 }, { w / 2, h - 2 },
             { 0, h / 2 }, { 1, h / 2 }, { w - 1, h / 2 }, { w - 2, h / 2 } };
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

// A picture of the window with the focus on each control in turn: the
// focused one, and only that one, is framed in the focus colour; the same
// pixels of each control are read in every picture, with the focus there and
// elsewhere.
TEST_F (KeyboardWindow, TheFocusedControlAloneIsFramed)
{
    ASSERT_NO_FATAL_FAILURE (open ({ "In 1", "In 2" }, { "Out 1", "Out 2" }));
    auto p = probe();
    const std::vector<std::pair<juce::String, juce::Component*>> controls = {
        { input, &p.inputBox() },        { output, &p.outputBox() },       { rescan, &p.rescanButton() },
        { execute, &p.executeButton() }, { exitControl, &p.exitButton() },
    };

    for (const auto& [name, control] : controls)
    {
        control->grabKeyboardFocus();
        ASSERT_TRUE (focusComesTo (name));
        pumpFor (50);
        const auto picture = window->createComponentSnapshot (window->getLocalBounds());

        const auto file = juce::File (UPDATER_BUILD_DIR)
                              .getChildFile ("screenshots/keyboard-focus-" + name.replaceCharacter (' ', '-') + ".png");
        ASSERT_TRUE (writePng (picture, file));
        std::printf ("the window with the focus on %s: %s\n", name.toRawUTF8(), file.getFullPathName().toRawUTF8());

        for (const auto& [otherName, other] : controls)
        {
            const auto bounds = window->getLocalArea (panel, other->getBounds());
            const auto samples = frameSamples (bounds);
            int framed = 0;
            for (const auto& at : samples)
                framed += picture.getPixelAt (bounds.getX() + at.x, bounds.getY() + at.y)
                          == ClassicLookAndFeel::focusOutlineColour;
            if (other == control)
                EXPECT_EQ (framed, (int) samples.size()) << name << " has the focus and is not framed all round";
            else
                EXPECT_EQ (framed, 0) << name << " has the focus, and " << otherName << " is framed too";
        }
    }
}
