#include "platform/SystemDescription.h"

#if JUCE_LINUX
#include <sys/utsname.h>
#endif

juce::String osReleasePrettyName (const juce::String& osReleaseText)
{
    const juce::String key ("PRETTY_NAME=");
    juce::String value;

    // The last assignment counts, as when a shell reads the file.
    for (const auto& line : juce::StringArray::fromLines (osReleaseText))
        if (line.startsWith (key))
            value = line.substring (key.length()).trim();

    if (! (value.startsWithChar ('"') || value.startsWithChar ('\'')))
        return value;

    // A quoted value: the quotes go, and within double quotes a backslash
    // keeps the character after it (\", \\, \$, \`).
    const auto quote = value[0];
    juce::String plain;
    for (int i = 1; i < value.length(); ++i)
    {
        const auto c = value[i];
        if (c == quote)
            break;
        if (c == '\\' && quote == '"' && i + 1 < value.length())
            plain += juce::String::charToString (value[++i]);
        else
            plain += juce::String::charToString (c);
    }
    return plain;
}

SystemFacts readSystemFacts()
{
    SystemFacts facts;
    facts.is64Bit = juce::SystemStats::isOperatingSystem64Bit();
#if JUCE_LINUX
    // The file's two places, in the order os-release(5) gives them.
    for (const auto* path : { "/etc/os-release", "/usr/lib/os-release" })
        if (const juce::File file (path); facts.name.isEmpty() && file.existsAsFile())
            facts.name = osReleasePrettyName (file.loadFileAsString());

    struct utsname names
    {
    };
    if (uname (&names) == 0)
        facts.kernel = names.release;
#elif JUCE_WASM
    // JUCE names no system here and takes wasm32 for 64-bit. The browser and
    // the computer under it are the page's to name (its MIDI line).
    facts.name = "WebAssembly";
    facts.is64Bit = sizeof (void*) == 8;
#else
    facts.name = juce::SystemStats::getOperatingSystemName();
#endif
    return facts;
}
