/*
 * Enumerates winmm's MIDI devices and turns a position in a displayed list into a device id to
 * open. The two name getters store the listing they return, and an open looks the chosen name up
 * there, then in a fresh enumeration. The lock covers just those stored listings. Refusals the
 * ports note gather in one shared report until taken.
 */
#include "midi/WinMmMidiSystem.h"

#include "midi/OpenRefusal.h"
#include "midi/WinMmPorts.h"

WinMmMidiSystem::WinMmMidiSystem (const WinMmApi& a)
    : api (a)
    , report (std::make_unique<WinMmReport>())
{
}

// Defaulted here, where WinMmReport is complete: the header merely declares it, and unique_ptr
// could not delete it there.
WinMmMidiSystem::~WinMmMidiSystem() = default;

// Name and id are added together or not at all, so the two lists stay parallel. With ids 0, 1, 2
// and 1 unreadable, ids becomes {0, 2} and position 1 means id 2.
WinMmMidiSystem::Listing WinMmMidiSystem::listDevices (bool inputs) const
{
    Listing listing;
    const auto count = inputs ? api.midiInGetNumDevs() : api.midiOutGetNumDevs();

    for (UINT id = 0; id < count; ++id)
    {
        // szPname is at most 31 characters and its terminator, as winmm cuts it.
        juce::String name;
        if (inputs)
        {
            MIDIINCAPSW caps {};
            if (api.midiInGetDevCapsW (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
                continue;
            name = juce::String (caps.szPname, (size_t) MAXPNAMELEN);
        }
        else
        {
            MIDIOUTCAPSW caps {};
            if (api.midiOutGetDevCapsW (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
                continue;
            name = juce::String (caps.szPname, (size_t) MAXPNAMELEN);
        }
        listing.names.add (name);
        listing.ids.push_back (id);
    }

    // Two devices of one name are told apart as JUCE tells them apart.
    listing.names.appendNumbersToDuplicates (false, false, juce::CharPointer_UTF8 ("-"), juce::CharPointer_UTF8 (""));
    return listing;
}

juce::StringArray WinMmMidiSystem::getInputDeviceNames()
{
    // Enumerated before locking, so no driver call runs under the lock.
    auto listing = listDevices (true);
    const std::lock_guard<std::mutex> guard (lock);
    lastInputs = std::move (listing);
    return lastInputs.names;
}

juce::StringArray WinMmMidiSystem::getOutputDeviceNames()
{
    auto listing = listDevices (false);
    const std::lock_guard<std::mutex> guard (lock);
    lastOutputs = std::move (listing);
    return lastOutputs.names;
}

// If the user saw A, B and picks 1 after A was unplugged, B is found at fresh position 0 and that
// entry's id is returned.
long long WinMmMidiSystem::idForOpening (bool inputs, int index)
{
    const auto fresh = listDevices (inputs);

    juce::String name;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto& seen = inputs ? lastInputs : lastOutputs;
        // Never listed: the position counts in the fresh list.
        name = seen.names.isEmpty() ? fresh.names[index] : seen.names[index];
    }

    // An index out of range reads as an empty name, which must not match a nameless device.
    const int found = name.isEmpty() ? -1 : fresh.names.indexOf (name);
    return found < 0 ? -1 : (long long) fresh.ids[(size_t) found];
}

std::unique_ptr<MidiInputPort> WinMmMidiSystem::openInput (int index, juce::MidiInputCallback* callback,
                                                           juce::String* whyNot)
{
    const auto id = idForOpening (true, index);
    if (id < 0)
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }
    return openWinMmInput (api, *report, (UINT) id, callback, whyNot);
}

std::unique_ptr<MidiOutputPort> WinMmMidiSystem::openOutput (int index, juce::String* whyNot)
{
    const auto id = idForOpening (false, index);
    // Tested before the cast: (UINT) -1 is MIDI_MAPPER, which would ask winmm for the mapper.
    if (id < 0)
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }
    return openWinMmOutput (api, *report, (UINT) id, whyNot);
}

// Which driver serves a port winmm does not tell; the registry's list of MIDI
// drivers is the same for every port.
juce::String WinMmMidiSystem::describeStack (int, int) { return describeWinMmStack (api.readStackFacts()); }

juce::StringArray WinMmMidiSystem::takeReports() { return report->take(); }
