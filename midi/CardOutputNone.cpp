#include "midi/CardOutput.h"

// Windows' MIDI API takes a long System Exclusive message whole (JUCE hands it
// over in one buffer and waits for the driver): JUCE's output is the way to
// every port, and the API prints nothing of its own.

std::optional<std::string> findCardOutput (const juce::String&) { return std::nullopt; }

CardOutput openCardOutput (const juce::String&, DeviceCloser&) { return {}; }

void quietMidiLibrary() {}
