#pragma once

#include <juce_core/juce_core.h>

// What a run's record says of the computer it ran on, for whoever helps the
// pedal's owner afterwards.
struct SystemFacts
{
    // On Linux the distribution as os-release names it (PRETTY_NAME), empty
    // without one; in WebAssembly "WebAssembly"; elsewhere the system's name as
    // JUCE gives it.
    juce::String name;
    // On Linux the kernel's release (uname -r); empty elsewhere.
    juce::String kernel;
    bool is64Bit = false;
};

SystemFacts readSystemFacts();

// The PRETTY_NAME of an os-release file's text, its quotes and escapes
// undone as os-release(5) writes them; empty when the text has none.
juce::String osReleasePrettyName (const juce::String& osReleaseText);
