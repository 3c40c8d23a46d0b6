// What a port that does not open is said to be: another program holding it
// (a DAW, the pedal's editor) is the cause a user can end at once, so it must
// be named as such and never lost among the system's other errors.

#include "midi/OpenRefusal.h"

#if JUCE_LINUX
#include "midi/AlsaRawMidiOutput.h"

#include <alsa/asoundlib.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{
TEST (RawMidiOpenRefusal, ABusyDeviceIsInUseByAnotherProgramAndOtherErrorsAreTheSystemsWords)
{
    const struct
    {
        int error;
        const char* systemWords;
        const char* reason;
    } cases[] = {
        { -EBUSY, "Device or resource busy", "in use by another program (Device or resource busy)" },
        { -ENOENT, "No such file or directory", "No such file or directory" },
        { -ENODEV, "No such device", "No such device" },
        { -EACCES, "Permission denied", "Permission denied" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (rawMidiOpenRefusal (c.error, c.systemWords), juce::String (c.reason)) << c.error;
}

#if JUCE_LINUX
// The raw device is opened without blocking, so that a busy one answers at
// once (a blocking open would hang the window until the other program let
// go); that answer, ALSA's -EBUSY, reaches the caller as a busy device.
struct OpenSeen
{
    std::string name;
    int mode = -1;
    bool forOutputOnly = false;
};
OpenSeen seen;

int busyOpen (snd_rawmidi_t** input, snd_rawmidi_t** output, const char* name, int mode)
{
    seen = { name, mode, input == nullptr && output != nullptr };
    return -EBUSY;
}

int goneOpen (snd_rawmidi_t**, snd_rawmidi_t**, const char*, int) { return -ENODEV; }

TEST (AlsaRawMidiOutput, ARefusedOpenSaysWhyInALSAsWords)
{
    DeviceCloser closer;
    const RawMidiAddress pedal { 2, 0, 1 };

    juce::String whyNot;
    EXPECT_EQ (openRawMidiOutput (pedal, closer, &whyNot, &busyOpen), nullptr);
    EXPECT_EQ (whyNot, juce::String ("in use by another program (Device or resource busy)"));
    EXPECT_EQ (seen.name, "hw:2,0,1");
    EXPECT_TRUE (seen.forOutputOnly);
    EXPECT_NE (seen.mode & SND_RAWMIDI_NONBLOCK, 0);

    EXPECT_EQ (openRawMidiOutput (pedal, closer, &whyNot, &goneOpen), nullptr);
    EXPECT_EQ (whyNot, juce::String ("No such device"));

    // A caller that does not ask why is not told.
    EXPECT_EQ (openRawMidiOutput (pedal, closer, nullptr, &busyOpen), nullptr);
}
#endif
} // namespace
