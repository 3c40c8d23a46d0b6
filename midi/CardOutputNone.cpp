#include "midi/CardOutput.h"

// No sound card's port is written around the MIDI system here: on Windows the
// updater's own WinMM ports hand every message to the driver whole and wait
// for it (midi/WinMmMidiSystem.h), and the API prints nothing of its own.

std::optional<std::string> findCardOutput (const juce::String&) { return std::nullopt; }

CardOutput openCardOutput (const juce::String&, DeviceCloser&) { return {}; }

juce::String describeMidiRoute (const juce::String&, const juce::String&, const std::optional<RawMidiAddress>&)
{
    return {};
}

void quietMidiLibrary() {}
