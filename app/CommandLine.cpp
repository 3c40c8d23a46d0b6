#include "app/CommandLine.h"

#include "platform/Console.h"
#include "platform/TimerPeriod.h"
#include "update/RunRecordFormat.h"
#include "update/UpdateEngine.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <mutex>

namespace
{
constexpr const char* programName = "toskel-updater";

void printUsage (std::ostream& out, const juce::File& recordFolder)
{
    // The status numbers come from the ExitStatus constants, so the table follows a change there;
    // the wording beside them does not.
    out << "Usage: " << programName << "            opens the updater's window\n"
        << "       " << programName << " --list     lists the MIDI inputs and outputs, numbered\n"
        << "       " << programName << " --update --input PORT --output PORT\n"
        << "                            installs the firmware the updater carries, as the window's\n"
        << "                            \"Execute\" does, with the progress on standard output and\n"
        << "                            the text of every box on standard error\n"
        << "       " << programName << " --version  prints the updater's name and version\n"
        << "       " << programName << " --help     prints this\n"
        << "PORT is a port's name as --list prints it, a part of it that only one port's name\n"
        << "has (case ignored), or its number in --list. SIGINT (Ctrl+C) or SIGTERM stops an\n"
        << "update as closing the window does.\n"
        << "\n"
        << "Exit status:\n"
        << "  " << ExitStatus::completed << "    completed: \"Firmware update completed!\"\n"
        << "  " << ExitStatus::badUsage << "    bad usage: unknown arguments, or a PORT that names no port or several\n"
        << "  " << ExitStatus::imageFailure
        << "    image failure: an image is missing, unreadable or not the expected one\n"
        << "  " << ExitStatus::noAnswer << "    no answer: the pedal did not answer (\"Time out error(N)\")\n"
        << "  " << ExitStatus::refused
        << "    refused: a model that is not accepted, or a pedal not in its version-up mode\n"
        << "  " << ExitStatus::transferError
        << "    transfer error: the pedal reported a failure, or a port could not be opened\n"
        << "  " << ExitStatus::interrupted << "  interrupted: SIGINT or SIGTERM stopped the update\n";

    // A default-constructed File stands for no record folder, and the paragraph is then left out.
    if (recordFolder != juce::File())
        out << "\nEvery update leaves a record in " << recordFolder.getFullPathName() << " (the last "
            << RunRecord::recordsKept << " are kept).\n";
}

void printPorts (std::ostream& out, const char* heading, const juce::StringArray& names)
{
    out << heading << ":\n";
    if (names.isEmpty())
        out << "  (none)\n";
    // Numbered from 1, which choosePort undoes: the port shown as 1 is index 0.
    for (int i = 0; i < names.size(); ++i)
        out << "  " << (i + 1) << "  " << names[i] << "\n";
}

// Everything the command line writes while a run goes, from the watching
// thread (progress) and the worker (boxes): one lock, so that a box's line
// never lands inside the progress line.
class ConsoleWriter
{
public:
    explicit ConsoleWriter (CommandLineConsole& c)
        : console (c)
    {
    }

    // What the run has acknowledged so far, and of how many bytes: asked
    // before a box's line, so that the progress it follows is up to date.
    std::function<int()> acknowledged;
    // A plain int without the lock: runUpdate writes it before the worker starts, and afterwards
    // it is only read.
    int total = 0;

    void progress()
    {
        const std::lock_guard<std::mutex> l (lock);
        showProgress();
    }

    // One hold of the lock covers three steps: bring the progress up to date, end its line, write
    // the text. Without the second step a box on a terminal would continue the line that holds the
    // percentage.
    void errorLine (const juce::String& text)
    {
        const std::lock_guard<std::mutex> l (lock);
        showProgress();
        endProgressLine();
        console.err << text << std::endl;
    }

    void finish()
    {
        const std::lock_guard<std::mutex> l (lock);
        showProgress();
        endProgressLine();
    }

private:
    // Expects the caller to hold the lock; std::mutex is not recursive, so taking it again here
    // would hang or worse.
    void showProgress()
    {
        // Empty until runUpdate sets it, so image problems and refused ports are printed with no
        // progress line before them.
        if (! acknowledged)
            return;

        const int bytes = acknowledged();
        // Widened to 64 bits before the multiplication, since a 32-bit product would overflow
        // above 21,474,836 bytes. The division rounds down, so 999 of 1000 bytes is 99%, and 100%
        // waits for the last byte. A total of zero counts as 100% and is never divided by.
        const int percent = total > 0 ? (int) ((juce::int64) bytes * 100 / total) : 100;
        const auto text = juce::String::formatted ("%3d%% ", percent) + juce::String::formatted ("%d/%d", bytes, total);

        if (console.outIsTerminal)
        {
            // The carriage return writes over the same line, so only a changed text is worth
            // sending. After a box the old text still counts as shown, and the progress reappears
            // when the count next moves.
            if (text == shown)
                return;
            console.out << "\r" << text << std::flush;
            lineOpen = true;
        }
        else
        {
            // One line per percent: a log of a few hundred packets stays short.
            if (percent == shownPercent)
                return;
            console.out << text << std::endl;
        }
        shown = text;
        shownPercent = percent;
    }

    // Also called with the lock held. Only a terminal leaves a line open; the lines of a log end
    // themselves.
    void endProgressLine()
    {
        if (lineOpen)
            console.out << std::endl;
        lineOpen = false;
    }

    CommandLineConsole& console;
    std::mutex lock;
    juce::String shown;
    // No percentage is -1, so the first line, at 0%, is printed as well.
    int shownPercent = -1;
    bool lineOpen = false;
};

// The window's run without the window: the count of acknowledged bytes is
// kept for the watching thread to print, every box is one line on stderr (the
// run goes on at once, as if "OK" had been pressed), and the run's outcome
// gives the exit status.
class CommandLineRun final : public UpdateEngine
{
public:
    CommandLineRun (const UpdaterServices& services, ConsoleWriter& w)
        : UpdateEngine (services)
        , writer (w)
    {
    }
    // Stops the worker while this class still exists: once the base destructor runs, the overrides
    // and atomics that the worker uses are gone.
    ~CommandLineRun() override { stopRunAndClosePorts(); }

    // Read from both threads: by the watching loop, and by the worker when one of its boxes brings
    // the progress up to date.
    int acknowledgedBytes() const noexcept { return acknowledged.load(); }
    RunOutcome concludedAs() const noexcept { return concluded.load(); }

    // An error box as one line: the run's own, and those of the images and
    // the ports, which come before any run.
    void errorLine (const juce::String& text) { showBox (BoxIcon::warning, text); }

private:
    void progressMoved (int bytes) override { acknowledged.store (bytes); }

    void showBox (BoxIcon icon, const juce::String& text) override
    {
        const juce::String title (boxTitle (icon));
        writer.errorLine (title.isEmpty() ? text : title + ": " + text);
    }

    void runConcluded (RunOutcome how) override { concluded.store (how); }

    ConsoleWriter& writer;
    std::atomic<int> acknowledged { 0 };
    // Stays at none if the run never reports an end, which exitStatusOf does not count as
    // completed.
    std::atomic<RunOutcome> concluded { RunOutcome::none };
};

int runUpdate (const CommandLineRequest& request, const UpdaterServices& product, CommandLineConsole& console)
{
    ConsoleWriter writer (console);
    const auto inputs = product.midi.getInputDeviceNames();
    const auto outputs = product.midi.getOutputDeviceNames();

    // Nothing is opened, let alone sent, until both names are clear.
    juce::String error;
    const int input = choosePort (inputs, request.input, "input", error);
    const int output = input < 0 ? -1 : choosePort (outputs, request.output, "output", error);

    if (input < 0 || output < 0)
    {
        console.err << programName << ": " << error << "\n";
        printPorts (console.err, "MIDI inputs", inputs);
        printPorts (console.err, "MIDI outputs", outputs);
        return ExitStatus::badUsage;
    }

    const UpdaterServices lineServices {
        product.midi,       product.sleeper, product.images, product.recordFolder, RunRecordFormat::originCommandLine,
        product.machineHold
    };

    // The images are loaded and verified as the window does at its start.
    CommandLineRun run (lineServices, writer);
    for (const auto& problem : run.getImageProblems())
        run.errorLine (problem);
    if (! run.imagesLoaded())
        return ExitStatus::imageFailure;

    // A request that came while the images were checked (which takes a
    // moment) or the ports opened ends the program before the worker starts:
    // once started it would send the identity request and the version-up
    // command before its first look at the request.
    const auto stopsBeforeTheRun = [&]
    {
        if (! console.exitRequested || ! console.exitRequested())
            return false;
        writer.errorLine ("Interrupted before the update began: nothing was sent to the pedal.");
        return true;
    };
    if (stopsBeforeTheRun())
        return ExitStatus::interrupted;

    if (const auto refusal = run.openPorts (input, inputs[input], output, outputs[output]); refusal.isNotEmpty())
    {
        // The box's line as the window shows it, then which port and why:
        // usually another program holds it, which the user can end.
        run.errorLine (refusal);
        const auto& port = run.getPortRefusal();
        console.err << programName << ": " << (port.output ? "output " : "input ") << port.portName.quoted() << ": "
                    << port.reason << std::endl;
        return ExitStatus::transferError;
    }

    console.out << "Updating the pedal: input \"" << inputs[input] << "\", output \"" << outputs[output] << "\""
                << std::endl;
    writer.total = run.getTotalImageBytes();
    writer.acknowledged = [&run] { return run.acknowledgedBytes(); };
    if (stopsBeforeTheRun())
        return ExitStatus::interrupted;
    writer.progress();
    run.startThread();

    bool stopped = false;
    while (! run.waitForThreadToExit (20))
    {
        writer.progress();

        if (! stopped && console.exitRequested && console.exitRequested())
        {
            // As the window's close: the worker sees the request within one
            // pass of its wait, and is waited for, never killed.
            stopped = true;
            writer.errorLine ("Stopping the update (exit requested)...");
            run.stopRunAndClosePorts();
        }
    }

    writer.finish();

    const auto outcome = run.concludedAs();
    if (outcome == RunOutcome::interrupted)
        writer.errorLine ("Interrupted: the update was stopped before it completed; the pedal needs a whole "
                          "update again.");

    return exitStatusOf (outcome);
}
} // namespace

// Reads all arguments before judging them, so their order does not matter. Help wins over version,
// and both over the rest: "--list --update --help" is a plain help request. An unknown argument
// fails at once, even beside --help.
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments)
{
    ParsedCommandLine parsed;
    auto& request = parsed.request;
    bool list = false, update = false, help = false, version = false;
    bool haveInput = false, haveOutput = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--help" || argument == "-h")
            help = true;
        else if (argument == "--version")
            version = true;
        else if (argument == "--list")
            list = true;
        else if (argument == "--update")
            update = true;
        else if (argument == "--input" || argument == "--output")
        {
            const bool isInput = argument == "--input";
            if (isInput ? haveInput : haveOutput)
                return { {}, argument + " given twice" };
            // Checked before the index moves on, so the read below stays inside the list and an
            // empty port never reaches choosePort.
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return { {}, argument + " needs a port" };

            (isInput ? request.input : request.output) = arguments[++i];
            (isInput ? haveInput : haveOutput) = true;
        }
        else
            return { {}, "unknown argument \"" + argument + "\"" };
    }

    if (help)
    {
        request.action = CommandLineRequest::Action::help;
        return parsed;
    }
    if (version)
    {
        request.action = CommandLineRequest::Action::version;
        return parsed;
    }
    if (list && update)
        return { {}, "--list and --update exclude each other" };
    if (list)
    {
        if (haveInput || haveOutput)
            return { {}, "--input and --output belong to --update" };
        request.action = CommandLineRequest::Action::list;
        return parsed;
    }
    // Reached when no action was named; an empty argument list ends here too.
    if (! update)
        return { {}, "--input and --output need --update" };
    if (! haveInput || ! haveOutput)
        return { {}, "--update needs --input PORT and --output PORT" };

    request.action = CommandLineRequest::Action::update;
    return parsed;
}

int exitStatusOf (RunOutcome outcome)
{
    // Without a default label, a compiler that checks enum switches can point out an outcome added
    // later.
    switch (outcome)
    {
        case RunOutcome::completed: return ExitStatus::completed;
        case RunOutcome::imageFailure: return ExitStatus::imageFailure;
        case RunOutcome::noAnswer: return ExitStatus::noAnswer;
        case RunOutcome::refused: return ExitStatus::refused;
        case RunOutcome::transferError: return ExitStatus::transferError;
        case RunOutcome::interrupted: return ExitStatus::interrupted;
        case RunOutcome::none: break;
    }
    // A run that never ended cannot have completed.
    return ExitStatus::interrupted;
}

// Sorts the names into equal and merely containing ones, then tries equal name, number and part in
// that order. With "Pedal A" and "Pedal B", "Pedal A" gives 0, "2" gives 1, "l b" gives 1, and
// "pedal" gives -1 because it fits both.
int choosePort (const juce::StringArray& names, const juce::String& wanted, const char* direction, juce::String& error)
{
    const auto kind = juce::String (direction);

    juce::Array<int> exact, partial;
    for (int i = 0; i < names.size(); ++i)
    {
        if (names[i] == wanted)
            exact.add (i);
        else if (names[i].containsIgnoreCase (wanted))
            partial.add (i);
    }

    if (exact.size() == 1)
        return exact[0];
    // Ports with the same name cannot be told apart by it, so only the number is left.
    if (exact.size() > 1)
    {
        error = "\"" + wanted + "\" is the name of " + juce::String (exact.size()) + " " + kind
                + " ports; choose one by its number";
        return -1;
    }

    // Digits alone are settled here and never tried as part of a name: with three ports, "7" fails
    // even if one name contains a 7.
    if (wanted.containsOnly ("0123456789"))
    {
        const int number = wanted.getIntValue();
        if (number >= 1 && number <= names.size())
            return number - 1;
        error = "there is no " + kind + " port number " + wanted;
        return -1;
    }

    if (partial.size() == 1)
        return partial[0];

    error = partial.isEmpty() ? "no " + kind + " port is named \"" + wanted + "\""
                              : "\"" + wanted + "\" names " + juce::String (partial.size()) + " " + kind
                                    + " ports; give more of the name, or the number";
    return -1;
}

int runCommandLine (const juce::StringArray& arguments, const UpdaterServices& services, CommandLineConsole& console)
{
    const auto parsed = parseCommandLine (arguments);

    // Bad arguments end here, before any MIDI device is asked for.
    if (parsed.error.isNotEmpty())
    {
        console.err << programName << ": " << parsed.error << "\n"
                    << "Try \"" << programName << " --help\".\n";
        return ExitStatus::badUsage;
    }

    switch (parsed.request.action)
    {
        case CommandLineRequest::Action::help: printUsage (console.out, services.recordFolder); return 0;
        case CommandLineRequest::Action::version:
            console.out << JUCE_APPLICATION_NAME_STRING << " " << JUCE_APPLICATION_VERSION_STRING << "\n";
            return 0;
        case CommandLineRequest::Action::list:
            printPorts (console.out, "MIDI inputs", services.midi.getInputDeviceNames());
            printPorts (console.out, "MIDI outputs", services.midi.getOutputDeviceNames());
            return 0;
        case CommandLineRequest::Action::update: break;
    }

    return runUpdate (parsed.request, services, console);
}

int runProductCommandLine (const juce::StringArray& arguments)
{
    attachToParentConsole();

    // JUCE's message manager, which its MIDI devices may ask for, and no
    // window or other GUI object: no display is needed.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juce;
    // The worker's 1 ms pauses, as for the window.
    const ScopedMillisecondTimer millisecondTimer;

    installExitRequestHandlers();

    CommandLineConsole console { standardOutput(), standardError(), standardOutputIsTerminal(), &exitRequestReceived };
    return runCommandLine (arguments, UpdaterServices::product(), console);
}
