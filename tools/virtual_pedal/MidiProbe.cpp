// toskel-midi-probe: looks at the MIDI system through JUCE's backend, as the
// updater does.
//
//   toskel-midi-probe list input|output
//       the device names of the updater's lists, in their order, one a line
//   toskel-midi-probe burst OUTPUT-NAME COUNT SIZE
//       COUNT SysEx messages of SIZE bytes, back to back, to the output named
//   toskel-midi-probe routes
//       each output with the way the updater writes to it: a sound card's own
//       output where the platform has one (Linux: its raw MIDI subdevice,
//       "raw hw:C,D,S") or JUCE's output; on Windows always its own winmm port
//   toskel-midi-probe send OUTPUT-NAME COUNT SIZE
//       the same through the updater's own output (on Linux JuceMidiSystem,
//       which writes a sound card's port through the card's raw MIDI device;
//       on Windows WinMmMidiSystem)
//
// The burst shows what a sequencer client's input pool holds when its reader
// lags: a message that finds the pool full is refused, and JUCE's
// sendMessageNow() does not say so.

#include "midi/CardOutput.h"
#include "midi/MidiSystem.h"

#if JUCE_WINDOWS
#include "midi/WinMmApi.h"
#include "midi/WinMmMidiSystem.h"
#endif

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
int usage()
{
    std::fprintf (stderr, "usage: toskel-midi-probe list input|output\n"
                          "       toskel-midi-probe burst OUTPUT-NAME COUNT SIZE\n"
                          "       toskel-midi-probe routes\n"
                          "       toskel-midi-probe send OUTPUT-NAME COUNT SIZE\n");
    return 2;
}

// The MIDI system the updater itself uses on this platform.
std::unique_ptr<MidiSystem> updaterMidi()
{
#if JUCE_WINDOWS
    return std::make_unique<WinMmMidiSystem> (systemWinMm());
#else
    return std::make_unique<JuceMidiSystem>();
#endif
}

int list (const char* kind)
{
    const bool inputs = std::strcmp (kind, "input") == 0;
    if (! inputs && std::strcmp (kind, "output") != 0)
        return usage();

    auto midi = updaterMidi();
    for (const auto& name : inputs ? midi->getInputDeviceNames() : midi->getOutputDeviceNames())
        std::printf ("%s\n", name.toRawUTF8());
    return 0;
}

// The same decision as the updater's output (JuceMidiSystem::openOutput).
int routes()
{
#if JUCE_WINDOWS
    for (const auto& name : updaterMidi()->getOutputDeviceNames())
        std::printf ("%s: winmm\n", name.toRawUTF8());
#else
    for (const auto& device : juce::MidiOutput::getAvailableDevices())
    {
        const auto card = findCardOutput (device.identifier);
        std::printf ("%s (%s): %s\n", device.name.toRawUTF8(), device.identifier.toRawUTF8(),
                     card ? card->c_str() : "JUCE");
    }
#endif
    return 0;
}

// A non-commercial SysEx message, different for every `m`.
juce::MidiMessage testMessage (int m, int size)
{
    std::vector<juce::uint8> body ((size_t) size - 2);
    body[0] = 0x7D;
    for (size_t i = 1; i < body.size(); ++i)
        body[i] = (juce::uint8) ((i + (size_t) m) & 0x7F);
    return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
}

int burst (const juce::String& name, int count, int size)
{
    if (count <= 0 || size < 3)
        return usage();

    std::unique_ptr<juce::MidiOutput> output;
    for (const auto& device : juce::MidiOutput::getAvailableDevices())
        if (output == nullptr && device.name == name)
            output = juce::MidiOutput::openDevice (device.identifier);

    if (output == nullptr)
    {
        std::fprintf (stderr, "no MIDI output named \"%s\"\n", name.toRawUTF8());
        return 1;
    }

    for (int m = 0; m < count; ++m)
        output->sendMessageNow (testMessage (m, size));

    std::printf ("sent %d messages of %d bytes to \"%s\"\n", count, size, name.toRawUTF8());
    return 0;
}

int send (const juce::String& name, int count, int size)
{
    if (count <= 0 || size < 3)
        return usage();

    auto midi = updaterMidi();
    const int index = midi->getOutputDeviceNames().indexOf (name);
    juce::String whyNot = "no output has that name";
    auto output = index >= 0 ? midi->openOutput (index, &whyNot) : nullptr;
    if (output == nullptr)
    {
        std::fprintf (stderr, "cannot open the MIDI output named \"%s\": %s\n", name.toRawUTF8(), whyNot.toRawUTF8());
        return 1;
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    int failed = 0;
    juce::String lastReason;
    for (int m = 0; m < count; ++m)
        if (const auto result = output->sendMessageNow (testMessage (m, size));
            result.kind == MidiSendResult::Kind::failed)
        {
            ++failed;
            lastReason = result.reason;
        }

    std::printf ("sent %d messages of %d bytes to \"%s\" through the updater's output in %.0f ms\n", count, size,
                 name.toRawUTF8(), juce::Time::getMillisecondCounterHiRes() - start);
    if (failed > 0)
        std::printf ("%d of them failed, the last with: %s\n", failed, lastReason.toRawUTF8());
    return failed > 0 ? 1 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "list") == 0)
        return list (argv[2]);
    if (argc == 5 && std::strcmp (argv[1], "burst") == 0)
        return burst (argv[2], std::atoi (argv[3]), std::atoi (argv[4]));
    if (argc == 2 && std::strcmp (argv[1], "routes") == 0)
        return routes();
    if (argc == 5 && std::strcmp (argv[1], "send") == 0)
        return send (argv[2], std::atoi (argv[3]), std::atoi (argv[4]));
    return usage();
}
