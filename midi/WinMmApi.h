#pragma once

// Windows only: what the updater's own WinMM ports (midi/WinMmMidiSystem.h)
// call, as one table of functions. The product fills it with winmm's own
// (systemWinMm()); the tests fill it with a driver of their own that can
// refuse, stall, hold buffers back and hand input over in pieces, which is
// what Windows' MIDI stacks do and what Wine's winmm never does.

#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the headers after it build on its types.
#include <windows.h>

#include <mmsystem.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

// What the run's record says of the MIDI stack: the drivers that the registry
// names for MIDI and the system's version.
struct WinMmStackFacts
{
    // The values "midi", "midi1" .. "midi9" of Drivers32, in that order, as
    // registered ("wdmaud.drv"); empty ones left out.
    juce::StringArray midiDrivers;
    // "10.0 build 19045"; empty when it could not be read.
    juce::String windowsVersion;
    // Wine's own version under Wine ("8.0"), else empty.
    juce::String wineVersion;
};

struct WinMmApi
{
    decltype (&::midiOutGetNumDevs) midiOutGetNumDevs;
    decltype (&::midiOutGetDevCapsW) midiOutGetDevCapsW;
    decltype (&::midiOutGetErrorTextW) midiOutGetErrorTextW;
    decltype (&::midiOutOpen) midiOutOpen;
    decltype (&::midiOutClose) midiOutClose;
    decltype (&::midiOutPrepareHeader) midiOutPrepareHeader;
    decltype (&::midiOutUnprepareHeader) midiOutUnprepareHeader;
    decltype (&::midiOutShortMsg) midiOutShortMsg;
    decltype (&::midiOutLongMsg) midiOutLongMsg;
    decltype (&::midiOutReset) midiOutReset;

    decltype (&::midiInGetNumDevs) midiInGetNumDevs;
    decltype (&::midiInGetDevCapsW) midiInGetDevCapsW;
    decltype (&::midiInGetErrorTextW) midiInGetErrorTextW;
    decltype (&::midiInOpen) midiInOpen;
    decltype (&::midiInClose) midiInClose;
    decltype (&::midiInPrepareHeader) midiInPrepareHeader;
    decltype (&::midiInUnprepareHeader) midiInUnprepareHeader;
    decltype (&::midiInAddBuffer) midiInAddBuffer;
    decltype (&::midiInStart) midiInStart;
    decltype (&::midiInStop) midiInStop;
    decltype (&::midiInReset) midiInReset;

    // The registry's MIDI drivers and the system's version.
    WinMmStackFacts (*readStackFacts)();
};

// winmm's own functions, and the facts read from this machine.
const WinMmApi& systemWinMm();

// The line of the run's record: "winmm, driver wdmaud.drv (the classic
// stack); Windows 10.0 build 19045", with Wine's version after it under Wine.
juce::String describeWinMmStack (const WinMmStackFacts& facts);

// "midiOutLongMsg: <the system's text for the error>".
juce::String winMmOutError (const WinMmApi& api, const char* call, MMRESULT result);
juce::String winMmInError (const WinMmApi& api, const char* call, MMRESULT result);

// Why midiOutOpen / midiInOpen (`call`) refused a device: a device that
// another program holds (MMSYSERR_ALLOCATED) is said so, the system's text in
// brackets; any other refusal as winMmOutError / winMmInError say it.
juce::String winMmOpenRefusal (const WinMmApi& api, bool input, const char* call, MMRESULT result);

// A header's flags as the driver leaves them: it sets them on its own thread
// while ours waits, so they are read as one atomic load.
inline DWORD winMmHeaderFlags (const MIDIHDR& header)
{
    return (DWORD) __atomic_load_n (&header.dwFlags, __ATOMIC_ACQUIRE);
}

// What the ports' calls refused, or the driver reported, while nobody was
// waiting for an answer (a buffer queued again, an input stopped, a reset at
// the close, a broken message dropped): one line each in winmm's own words
// ("midiInStop: <the system's text>"), the same line noted again counted,
// until the run's record takes them (MidiSystem::takeReports). Any thread.
class WinMmReport
{
public:
    void add (const juce::String& line);
    juce::StringArray take();

private:
    std::mutex lock;
    juce::StringArray lines;
    std::vector<int> counts;
};

// Memory that a driver may still own (midiOutUnprepareHeader or
// midiInUnprepareHeader kept answering MIDIERR_STILLPLAYING, or the device
// would not close): kept, on purpose, until the process ends. Freed or
// reused, the driver could still write into it or read from it; the few
// kilobytes a stuck driver costs are the cheaper fault.
void parkWinMmMemory (std::shared_ptr<void> memory, std::vector<const MIDIHDR*> headers);
// Whether this header is among the parked memory.
bool isParkedWinMmHeader (const MIDIHDR* header);
