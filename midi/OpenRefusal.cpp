/*
 * Puts a busy device into plain words and passes other refusals through unchanged.
 */
#include "midi/OpenRefusal.h"

#include <cerrno>

juce::String inUseByAnotherProgram (const juce::String& systemWords)
{
    return "in use by another program (" + systemWords + ")";
}

juce::String rawMidiOpenRefusal (int error, const juce::String& systemWords)
{
    // ALSA returns errno values negated, hence the minus.
    return error == -EBUSY ? inUseByAnotherProgram (systemWords) : systemWords;
}
