// The Windows MIDI system's lists and its line for the run's record: the
// names and order of JUCE's Windows back end, each opening the device it
// names (not the one at its position among all devices), and the MIDI stack
// named as the registry names it.

#include "WinMmFakeDriver.h"
#include "midi/WinMmMidiSystem.h"

#include <gtest/gtest.h>

namespace
{
using Device = FakeWinMm::Device;

class NoInput final : public juce::MidiInputCallback
{
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
};

// A device whose capabilities cannot be read is left out, and two of one name
// are numbered as JUCE numbers them; the name a user picks opens that device.
TEST (WinMmMidiSystem, ListsAsJuceDidAndOpensTheDeviceNamed)
{
    FakeWinMm driver;
    driver.setDevices ({ { "Pedal" }, { "Broken", true }, { "Pedal" }, { "Synth" } },
                       { { "Synth" }, { "Broken", true }, { "Pedal" }, { "Pedal" }, { "Pedal" } });
    WinMmMidiSystem midi (driver.api());

    EXPECT_EQ (midi.getInputDeviceNames(), juce::StringArray ({ "Pedal", "Pedal-2", "Synth" }));
    EXPECT_EQ (midi.getOutputDeviceNames(), juce::StringArray ({ "Synth", "Pedal", "Pedal-2", "Pedal-3" }));

    NoInput callback;
    auto input = midi.openInput (1, &callback);
    ASSERT_NE (input, nullptr);
    EXPECT_EQ (driver.openedInputId(), 2);

    auto output = midi.openOutput (3);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (driver.openedOutputId(), 4);
    output.reset();

    // A device gone since the list was read moves the ids after it: the
    // name the user saw is found again.
    driver.setDevices ({ { "Pedal" }, { "Broken", true }, { "Pedal" }, { "Synth" } },
                       { { "Broken", true }, { "Pedal" }, { "Pedal" }, { "Pedal" } });
    output = midi.openOutput (3);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (driver.openedOutputId(), 3);
    output.reset();

    // One that is not there any more is not opened in its place, and the
    // user is told so.
    juce::String whyNot;
    EXPECT_EQ (midi.openOutput (0, &whyNot), nullptr);
    EXPECT_EQ (whyNot, "the device is no longer there");
}

// A device that another program holds (here: our own port, opened first)
// answers MMSYSERR_ALLOCATED; the user reads that it is in use, with winmm's
// own text for the error after it.
TEST (WinMmMidiSystem, ADeviceHeldElsewhereIsInUseByAnotherProgram)
{
    FakeWinMm driver;
    WinMmMidiSystem midi (driver.api());
    ASSERT_EQ (midi.getOutputDeviceNames(), juce::StringArray ("Pedal"));
    ASSERT_EQ (midi.getInputDeviceNames(), juce::StringArray ("Pedal"));

    const auto winmmWords = [] (auto getText)
    {
        wchar_t text[MAXERRORLENGTH] = {};
        EXPECT_EQ (getText (MMSYSERR_ALLOCATED, text, MAXERRORLENGTH), (MMRESULT) MMSYSERR_NOERROR);
        return juce::String (text).trim();
    };

    auto held = midi.openOutput (0);
    ASSERT_NE (held, nullptr);
    juce::String whyNot;
    EXPECT_EQ (midi.openOutput (0, &whyNot), nullptr);
    const auto outWords = winmmWords (&::midiOutGetErrorTextW);
    EXPECT_FALSE (outWords.isEmpty());
    EXPECT_EQ (whyNot, "in use by another program (" + outWords + ")");

    NoInput callback;
    auto heldInput = midi.openInput (0, &callback);
    ASSERT_NE (heldInput, nullptr);
    whyNot.clear();
    EXPECT_EQ (midi.openInput (0, &callback, &whyNot), nullptr);
    EXPECT_EQ (whyNot, "in use by another program (" + winmmWords (&::midiInGetErrorTextW) + ")");
}

struct StackCase
{
    const char* name;
    WinMmStackFacts facts;
    const char* line;
};

class WinMmStackLine : public ::testing::TestWithParam<StackCase>
{
};

TEST_P (WinMmStackLine, NamesTheDriversAndTheSystem)
{
    FakeWinMm driver;
    driver.setStackFacts (GetParam().facts);
    WinMmMidiSystem midi (driver.api());
    EXPECT_EQ (midi.describeStack (0, 0), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, WinMmStackLine,
    ::testing::Values (StackCase { "classic",
                                   { { "wdmaud.drv" }, "10.0 build 19045", {} },
                                   "winmm, driver wdmaud.drv (the classic stack); Windows 10.0 build 19045" },
                       StackCase { "midiServices",
                                   { { "wdmaud2.drv" }, "10.0 build 26100", {} },
                                   "winmm, driver wdmaud2.drv (Windows MIDI Services); Windows 10.0 build 26100" },
                       StackCase {
                           "both",
                           { { "wdmaud2.drv", "wdmaud.drv", "WDMAUD2.DRV" }, "10.0 build 26100", {} },
                           "winmm, drivers wdmaud2.drv (Windows MIDI Services), wdmaud.drv (the classic stack); "
                           "Windows 10.0 build 26100" },
                       StackCase { "anotherDriver",
                                   { { "winealsa.drv" }, "10.0 build 19045", "8.0" },
                                   "winmm, driver winealsa.drv; Windows 10.0 build 19045; Wine 8.0" },
                       StackCase { "noneRegistered",
                                   { {}, "6.1 build 7601", {} },
                                   "winmm, no MIDI driver named in the registry; Windows 6.1 build 7601" },
                       StackCase { "nothingKnown", { {}, {}, {} }, "winmm, no MIDI driver named in the registry" }),
    [] (const auto& info) { return std::string (info.param.name); });

// What this machine says of itself: RtlGetVersion's numbers, and under Wine
// Wine's version.
TEST (WinMmMidiSystem, ReadsTheSystemsVersion)
{
    const auto facts = systemWinMm().readStackFacts();
    EXPECT_TRUE (facts.windowsVersion.matchesWildcard ("*.* build *", false)
                 && facts.windowsVersion.getTrailingIntValue() > 0)
        << facts.windowsVersion;

    const bool underWine = GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr;
    EXPECT_EQ (facts.wineVersion.isNotEmpty(), underWine);
}
} // namespace
