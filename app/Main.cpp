#include "app/CommandLine.h"
#include "app/UpdaterApplication.h"
#include "platform/Console.h"

// Started with no arguments, the updater is the window and nothing else, as
// START_JUCE_APPLICATION would make it; with arguments it is the command line
// (app/CommandLine.h), which creates no window.

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new JUCEHelloWorldApplication(); }

#if JUCE_WINDOWS
int __stdcall WinMain (struct HINSTANCE__*, struct HINSTANCE__*, char*, int)
{
    const auto arguments = commandLineArguments (0, nullptr);
    if (! arguments.isEmpty())
        return runProductCommandLine (arguments);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main();
}
#else
int main (int argc, char* argv[])
{
    if (argc > 1)
        return runProductCommandLine (commandLineArguments (argc, argv));

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
#endif
