#include "midi/CardOutput.h"

#include "midi/AlsaRawMidiOutput.h"
#include "midi/RawMidiRoute.h"

#include <alsa/asoundlib.h>

// The build picks this file for Linux; the routes below read the identifiers
// of JUCE's ALSA backend ("client-port"), so JUCE's MIDI must be ALSA's too.
#if ! JUCE_ALSA
#error "midi/CardOutputAlsa.cpp needs JUCE's ALSA backend (JUCE_ALSA=1)"
#endif

namespace
{
std::optional<RawMidiAddress> rawOutputFor (const juce::String& identifier)
{
    const auto port = sequencerAddressFromIdentifier (identifier.toStdString());
    return port ? findCardRawMidiOutput (*port) : std::nullopt;
}

// A machine without a MIDI sequencer makes the ALSA library print a line to
// stderr on every device scan; the user sees empty lists, which say the same.
// A release build keeps stderr quiet (JUCE does this for its audio devices,
// not for MIDI); a debug build lets the library speak.
[[maybe_unused]] void dropAlsaMessage (const char*, int, const char*, int, const char*, ...) {}
} // namespace

std::optional<std::string> findCardOutput (const juce::String& identifier)
{
    if (const auto raw = rawOutputFor (identifier))
        return "raw " + raw->deviceName();
    return std::nullopt;
}

// It is never opened through the sequencer as well: the sequencer's bridge
// would hold the same output and the raw device would be busy.
CardOutput openCardOutput (const juce::String& identifier, DeviceCloser& closer)
{
    const auto raw = rawOutputFor (identifier);
    if (! raw)
        return {};

    CardOutput card;
    card.isCardPort = true;
    card.address = raw;
    card.port = openRawMidiOutput (*raw, closer, &card.whyNot);
    return card;
}

juce::String describeMidiRoute (const juce::String& inputIdentifier, const juce::String& outputIdentifier,
                                const std::optional<RawMidiAddress>& cardOutput)
{
    return describeAlsaRoute (snd_asoundlib_version(), inputIdentifier.toStdString(), outputIdentifier.toStdString(),
                              cardOutput);
}

void quietMidiLibrary()
{
#if ! JUCE_DEBUG
    static const bool quiet = []
    {
        snd_lib_error_set_handler (&dropAlsaMessage);
        return true;
    }();
    juce::ignoreUnused (quiet);
#endif
}
