#pragma once

#include "update/RunRecord.h"

// A run record read back as the tests check it: its lines, and those that
// begin with one word ("Step ", "Resend ").
inline juce::StringArray recordFileLines (const juce::File& record)
{
    return juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
}

inline juce::StringArray linesStartingWith (const juce::StringArray& lines, const juce::String& start)
{
    juce::StringArray found;
    for (const auto& line : lines)
        if (line.startsWith (start))
            found.add (line);
    return found;
}
