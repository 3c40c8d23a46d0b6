// toskel-midi-probe: looks at the MIDI system through JUCE's backend, as the
// updater does.
//
//   toskel-midi-probe list input|output
//       the device names in the order of the updater's lists, one a line
//   toskel-midi-probe burst OUTPUT-NAME COUNT SIZE
//       COUNT SysEx messages of SIZE bytes, back to back, to the output named
//
// The burst shows what a sequencer client's input pool holds when its reader
// lags: a message that finds the pool full is refused, and JUCE's
// sendMessageNow() does not say so.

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
                          "       toskel-midi-probe burst OUTPUT-NAME COUNT SIZE\n");
    return 2;
}

int list (const char* kind)
{
    const bool inputs = std::strcmp (kind, "input") == 0;
    if (! inputs && std::strcmp (kind, "output") != 0)
        return usage();

    for (const auto& device : inputs ? juce::MidiInput::getAvailableDevices() : juce::MidiOutput::getAvailableDevices())
        std::printf ("%s\n", device.name.toRawUTF8());
    return 0;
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

    // A non-commercial SysEx body, different in every message.
    std::vector<juce::uint8> body ((size_t) size - 2);
    body[0] = 0x7D;
    for (int m = 0; m < count; ++m)
    {
        for (size_t i = 1; i < body.size(); ++i)
            body[i] = (juce::uint8) ((i + (size_t) m) & 0x7F);
        output->sendMessageNow (juce::MidiMessage::createSysExMessage (body.data(), (int) body.size()));
    }

    std::printf ("sent %d messages of %d bytes to \"%s\"\n", count, size, name.toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "list") == 0)
        return list (argv[2]);
    if (argc == 5 && std::strcmp (argv[1], "burst") == 0)
        return burst (argv[2], std::atoi (argv[3]), std::atoi (argv[4]));
    return usage();
}
