/*
 * Gathers the winmm functions into one table and puts into words what they and the system report.
 * Drivers and versions are first read into plain facts, which describeWinMmStack then words
 * without touching the system. The error helpers take the table as an argument, so the text comes
 * from whichever functions the caller works with. Two stores are shared between threads, each
 * under its own mutex: a report's counted lines, which take empties, and the process-wide parked
 * memory, which only grows.
 */
#include "midi/WinMmApi.h"

#include "midi/OpenRefusal.h"

#include <algorithm>
#include <mutex>

namespace
{
juce::String readDriversValue (HKEY key, const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    DWORD type = 0;
    // The size is in bytes: 260 wide characters are 520, less 2 for the last one, which stays zero
    // from the initialiser. A value that needs more than 518 bytes makes the query fail and reads
    // as empty.
    DWORD size = sizeof (value) - sizeof (wchar_t); // room for a terminator the registry may not store
    if (RegQueryValueExW (key, name, nullptr, &type, reinterpret_cast<BYTE*> (value), &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return juce::String (value).trim();
}

juce::StringArray readMidiDrivers()
{
    juce::StringArray drivers;
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", 0,
                       KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return drivers;

    // The names run "midi", "midi1" up to "midi9", with no "midi0". A missing or empty one is
    // skipped and does not end the search.
    for (int n = 0; n <= 9; ++n)
    {
        // Held in a variable so that the wide pointer passed on the next line stays valid during
        // the call.
        const auto name = n == 0 ? juce::String ("midi") : "midi" + juce::String (n);
        const auto value = readDriversValue (key, name.toWideCharPointer());
        if (value.isNotEmpty())
            drivers.add (value);
    }
    RegCloseKey (key);
    return drivers;
}

// A function that ntdll may or may not export; nullptr when it does not.
template <typename Function> Function ntdllFunction (const char* name)
{
    // GetModuleHandleW adds no reference, so there is nothing to release; ntdll stays loaded as
    // long as the process.
    auto* ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (ntdll, name)));
}

// GetVersionEx answers with the version the program's manifest claims to
// know; ntdll's RtlGetVersion with the real one.
juce::String readWindowsVersion()
{
    auto getVersion = ntdllFunction<LONG (WINAPI*) (OSVERSIONINFOW*)> ("RtlGetVersion");
    if (getVersion == nullptr)
        return {};

    OSVERSIONINFOW info {};
    // Has to be set before the call, as the size tells the function which structure it is filling.
    info.dwOSVersionInfoSize = sizeof (info);
    if (getVersion (&info) != 0)
        return {};
    // Version 10, 0 and build 19045 give "10.0 build 19045".
    return juce::String ((int) info.dwMajorVersion) + "." + juce::String ((int) info.dwMinorVersion) + " build "
           + juce::String ((int) info.dwBuildNumber);
}

// Wine's ntdll exports its version; Windows' does not.
juce::String readWineVersion()
{
    auto getVersion = ntdllFunction<const char*(CDECL*) ()> ("wine_get_version");
    if (getVersion == nullptr)
        return {};
    const char* version = getVersion();
    return version != nullptr ? juce::String (version) : juce::String();
}

WinMmStackFacts readSystemStackFacts() { return { readMidiDrivers(), readWindowsVersion(), readWineVersion() }; }

// The whole value must match, case aside; a name with a path in front, or an unknown driver, comes
// back as it stands.
juce::String describeDriver (const juce::String& file)
{
    if (file.equalsIgnoreCase ("wdmaud2.drv"))
        return file + " (Windows MIDI Services)";
    if (file.equalsIgnoreCase ("wdmaud.drv"))
        return file + " (the classic stack)";
    return file;
}

// Yields words in every case: a null function, a failed lookup or a blank text falls back to the
// number, so result 4 becomes "error 4".
template <typename GetText> juce::String errorWords (GetText getText, MMRESULT result)
{
    wchar_t text[MAXERRORLENGTH] = {};
    juce::String words;
    if (getText != nullptr && getText (result, text, MAXERRORLENGTH) == MMSYSERR_NOERROR)
        words = juce::String (text).trim();
    if (words.isEmpty())
        words = "error " + juce::String ((int) result);
    return words;
}

template <typename GetText> juce::String errorText (GetText getText, const char* call, MMRESULT result)
{
    return juce::String (call) + ": " + errorWords (getText, result);
}

// `blocks` keeps memory alive through shared ownership, while `headers` holds bare addresses for
// lookup and owns nothing. `lock` guards both.
struct ParkedMemory
{
    std::mutex lock;
    std::vector<std::shared_ptr<void>> blocks;
    std::vector<const MIDIHDR*> headers;
};

// Never destroyed: what it holds must outlive every driver thread, up to the
// process's very end.
ParkedMemory& parked()
{
    // Only the pointer is static, so no destructor runs at exit. The language makes its first
    // initialisation happen once even when threads race to it.
    static auto* memory = new ParkedMemory();
    return *memory;
}
} // namespace

const WinMmApi& systemWinMm()
{
    // Filled by position, so the order must follow the members of WinMmApi. Functions of the same
    // type, such as midiInStart and midiInStop, could be swapped without a compile error.
    static const WinMmApi api {
        &::midiOutGetNumDevs,    &::midiOutGetDevCapsW,     &::midiOutGetErrorTextW, &::midiOutOpen,    &::midiOutClose,
        &::midiOutPrepareHeader, &::midiOutUnprepareHeader, &::midiOutShortMsg,      &::midiOutLongMsg, &::midiOutReset,
        &::midiInGetNumDevs,     &::midiInGetDevCapsW,      &::midiInGetErrorTextW,  &::midiInOpen,     &::midiInClose,
        &::midiInPrepareHeader,  &::midiInUnprepareHeader,  &::midiInAddBuffer,      &::midiInStart,    &::midiInStop,
        &::midiInReset,          &readSystemStackFacts,
    };
    return api;
}

juce::String describeWinMmStack (const WinMmStackFacts& facts)
{
    // One driver may stand under several names ("midi" and "midi1").
    juce::StringArray drivers;
    // The comparison ignores case: "WDMAUD.DRV" after "wdmaud.drv" adds nothing, and the first
    // spelling is kept.
    for (const auto& driver : facts.midiDrivers)
        if (! drivers.contains (driver, true))
            drivers.add (driver);

    // Which of several drivers serves a given port winmm does not say: with
    // one it is that one, with several all are named.
    juce::String line = "winmm, ";
    if (drivers.isEmpty())
        line << "no MIDI driver named in the registry";
    else
    {
        juce::StringArray described;
        for (const auto& driver : drivers)
            described.add (describeDriver (driver));
        // Counted after duplicates are gone, so one driver under two names still reads "driver",
        // not "drivers".
        line << (drivers.size() == 1 ? "driver " : "drivers ") << described.joinIntoString (", ");
    }

    if (facts.windowsVersion.isNotEmpty())
        line << "; Windows " << facts.windowsVersion;
    if (facts.wineVersion.isNotEmpty())
        line << "; Wine " << facts.wineVersion;
    return line;
}

juce::String winMmOutError (const WinMmApi& api, const char* call, MMRESULT result)
{
    return errorText (api.midiOutGetErrorTextW, call, result);
}

juce::String winMmInError (const WinMmApi& api, const char* call, MMRESULT result)
{
    return errorText (api.midiInGetErrorTextW, call, result);
}

juce::String winMmOpenRefusal (const WinMmApi& api, bool input, const char* call, MMRESULT result)
{
    // Only this result is worded as a device in use, and there the call's name is left out. Any
    // other keeps it in front, as in "midiInOpen: " and the system's text.
    if (result == MMSYSERR_ALLOCATED)
        return inUseByAnotherProgram (input ? errorWords (api.midiInGetErrorTextW, result)
                                            : errorWords (api.midiOutGetErrorTextW, result));
    return input ? winMmInError (api, call, result) : winMmOutError (api, call, result);
}

// counts[i] belongs to lines[i], so the two must grow and be cleared together under the lock. A
// repeated line raises its count instead of taking more room, which keeps a report short when the
// same failure recurs.
void WinMmReport::add (const juce::String& line)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto index = lines.indexOf (line);
    if (index >= 0)
        ++counts[(size_t) index];
    else
    {
        lines.add (line);
        counts.push_back (1);
    }
}

juce::StringArray WinMmReport::take()
{
    const std::lock_guard<std::mutex> guard (lock);
    juce::StringArray taken;
    // A line added three times comes out once with " (3 times)" after it, a single one unchanged,
    // in the order they first appeared.
    for (int i = 0; i < lines.size(); ++i)
        taken.add (counts[(size_t) i] == 1 ? lines[i]
                                           : lines[i] + " (" + juce::String (counts[(size_t) i]) + " times)");
    // Cleared under the same lock as the copy, so a line added by another thread lands in this
    // take or the next, never in neither or both.
    lines.clear();
    counts.clear();
    return taken;
}

// Holds its share of the memory for the rest of the process, as nothing removes an entry. Block
// and headers go in under one lock, so a lookup on another thread finds all the headers of a call
// or none.
void parkWinMmMemory (std::shared_ptr<void> memory, std::vector<const MIDIHDR*> headers)
{
    auto& list = parked();
    const std::lock_guard<std::mutex> lock (list.lock);
    list.blocks.push_back (std::move (memory));
    list.headers.insert (list.headers.end(), headers.begin(), headers.end());
}

// Compares addresses and never reads through `header`, so the structure behind it need not be
// valid. The search is linear over every header parked so far.
bool isParkedWinMmHeader (const MIDIHDR* header)
{
    auto& list = parked();
    const std::lock_guard<std::mutex> lock (list.lock);
    return std::find (list.headers.begin(), list.headers.end(), header) != list.headers.end();
}
