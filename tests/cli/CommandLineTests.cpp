#include "app/CommandLine.h"
#include "firmware/DeviceFirmData.h"
#include "platform/Console.h"
#include "platform/JuceImagePlatform.h"
#include "sim/PedalPollSleeper.h"
#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"
#include "support/RecordLines.h"
#include "update/RunRecord.h"
#include "update/RunRecordFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>

namespace
{
constexpr int resendPacket = 3; // the boot image's third packet, at 0x002000

// The command line over the virtual MIDI system, with the virtual pedal behind
// the first input and output, the shipped images and a record folder of the
// test's own; the pedal's clock paces the waits, so a run takes no real time
// beyond the work.
struct CommandLineWorld
{
    VirtualMidiSystem midi;
    VirtualPedal pedal { midi, 0, VirtualPedal::TimeBase::pollClock };
    PedalPollSleeper pause { pedal };
    JuceImagePlatform images;
    juce::TemporaryFile recordsHolder { "records" };
    juce::File records = recordsHolder.getFile();
    std::ostringstream out, err;
    CommandLineConsole console { out, err, false, {} };

    CommandLineWorld()
    {
        midi.setInputDevices ({ "Virtual Pedal", "Keyboard", "Keyboard Two" });
        midi.setOutputDevices ({ "Virtual Pedal", "Synth" });
    }

    ~CommandLineWorld() { records.deleteRecursively(); }

    int run (const juce::StringArray& arguments, ImagePlatform* otherImages = nullptr)
    {
        const UpdaterServices services { midi, pause, otherImages != nullptr ? *otherImages : images, records };
        return runCommandLine (arguments, services, console);
    }

    int update() { return run ({ "--update", "--input", "Virtual Pedal", "--output", "1" }); }

    bool nothingSent() const
    {
        return midi.getInputOpenRequests().empty() && midi.getOutputOpenRequests().empty()
               && pedal.getReceived().empty();
    }

    juce::StringArray recordLines()
    {
        const auto files = RunRecord::findRecords (records);
        return files.size() == 1 ? recordFileLines (files[0]) : juce::StringArray();
    }
};

TEST (CommandLineArguments, ParsesRequestsAndRefusesBadUsage)
{
    using Action = CommandLineRequest::Action;
    struct Case
    {
        juce::StringArray arguments;
        bool valid;
        Action action;
        const char *input, *output;
    };
    constexpr auto bad = Action::help; // not looked at
    const Case cases[] = {
        { { "--help" }, true, Action::help, "", "" },
        { { "--list", "--help" }, true, Action::help, "", "" },
        { { "--list" }, true, Action::list, "", "" },
        { { "--version" }, true, Action::version, "", "" },
        { { "--update", "--input", "Pedal", "--output", "2" }, true, Action::update, "Pedal", "2" },
        { { "--output", "B", "--input", "A", "--update" }, true, Action::update, "A", "B" },
        { {}, false, bad, "", "" },
        { { "--list", "--update" }, false, bad, "", "" },
        { { "--list", "--input", "A" }, false, bad, "", "" },
        { { "--update", "--input", "A" }, false, bad, "", "" },
        { { "--update", "--input", "A", "--output" }, false, bad, "", "" },
        { { "--update", "--input", "A", "--input", "B", "--output", "C" }, false, bad, "", "" },
        { { "--input", "A", "--output", "B" }, false, bad, "", "" },
        { { "--update", "--input", "A", "--output", "B", "extra" }, false, bad, "", "" },
        { { "-x" }, false, bad, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto parsed = parseCommandLine (c.arguments);
        EXPECT_EQ (parsed.error.isEmpty(), c.valid) << parsed.error;
        if (! c.valid)
            continue;
        EXPECT_EQ (parsed.request.action, c.action);
        EXPECT_EQ (parsed.request.input, juce::String (c.input));
        EXPECT_EQ (parsed.request.output, juce::String (c.output));
    }
}

TEST (CommandLineArguments, ChoosesAPortByNameNumberOrTheOnePartThatFits)
{
    const juce::StringArray names {
        "Virtual Pedal USB MIDI 1", "Virtual Pedal (simulation)", "Midi Through Port-0", "Twin", "Twin", "2"
    };
    const std::pair<const char*, int> cases[] = {
        { "Virtual Pedal USB MIDI 1", 0 }, // the whole name
        { "through", 2 },                  // the one name that holds it, any case
        { "2", 5 },                        // a name before a number
        { "1", 0 },                        // numbers count from 1, as --list prints them
        { "Virtual Pedal", -1 },           // two names hold it
        { "Twin", -1 },                    // two ports of that very name
        { "7", -1 },                       // no such number
        { "Guitar", -1 },                  // nothing holds it
    };

    for (const auto& [wanted, expected] : cases)
    {
        juce::String error;
        EXPECT_EQ (choosePort (names, wanted, "input", error), expected) << wanted;
        EXPECT_EQ (error.isEmpty(), expected >= 0) << wanted << ": " << error;
    }
}

TEST (CommandLine, ListsThePortsAsTheWindowsListsShowThem)
{
    CommandLineWorld world;
    EXPECT_EQ (world.run ({ "--list" }), ExitStatus::completed);
    EXPECT_EQ (world.out.str(), "MIDI inputs:\n  1  Virtual Pedal\n  2  Keyboard\n  3  Keyboard Two\n"
                                "MIDI outputs:\n  1  Virtual Pedal\n  2  Synth\n");
    EXPECT_TRUE (world.nothingSent());
}

TEST (CommandLine, APortNamedUnclearlyIsBadUsageAndNothingIsSent)
{
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "--update", "--input", "Guitar", "--output", "1" }, "no input port is named \"Guitar\"" },
        { { "--update", "--input", "keyboard", "--output", "1" }, "\"keyboard\" names 2 input ports" },
        { { "--update", "--input", "1", "--output", "3" }, "there is no output port number 3" },
        { { "--update", "--input", "1" }, "--update needs --input PORT and --output PORT" },
    };

    for (const auto& [arguments, message] : cases)
    {
        CommandLineWorld world;
        SCOPED_TRACE (arguments.joinIntoString (" "));
        EXPECT_EQ (world.run (arguments), ExitStatus::badUsage);
        EXPECT_NE (world.err.str().find (message), std::string::npos) << world.err.str();
        EXPECT_TRUE (world.nothingSent());
        EXPECT_TRUE (RunRecord::findRecords (world.records).isEmpty());
    }

    // The ports are listed with the error, so that the user can choose.
    CommandLineWorld world;
    world.run ({ "--update", "--input", "Guitar", "--output", "1" });
    EXPECT_NE (world.err.str().find ("  2  Keyboard\n"), std::string::npos) << world.err.str();
}

TEST (CommandLine, AnImageThatFailsEndsBeforeAnythingIsSent)
{
    CommandLineWorld world;
    juce::TemporaryFile emptyFolder;
    ASSERT_TRUE (emptyFolder.getFile().createDirectory());
    JuceImagePlatform noImages (emptyFolder.getFile());

    EXPECT_EQ (world.run ({ "--update", "--input", "1", "--output", "1" }, &noImages), ExitStatus::imageFailure);
    EXPECT_EQ (world.err.str(),
               "ERROR: Boot file doesn't exist.\nERROR: FS file doesn't exist.\nERROR: Main file doesn't exist.\n");
    EXPECT_TRUE (world.nothingSent());
    emptyFolder.getFile().deleteRecursively();
}

// A port's name is what the user typed, letters beyond ASCII included: the
// program's own arguments read as they come (UTF-8 on Linux, the wide
// command line on Windows), and the name matched and printed whole.
TEST (CommandLine, APortNamedBeyondAsciiIsFoundAsTyped)
{
    const juce::String pedalName = juce::String::fromUTF8 (u8"Pédale Ω ペダル");
    const std::pair<const char*, const char*> typed[] = {
        { u8"Pédale Ω ペダル", "the whole name" },
        { u8"dale Ω", "a part only it has" },
    };

    for (const auto& [bytes, what] : typed)
    {
        SCOPED_TRACE (what);
        CommandLineWorld world;
        world.midi.setInputDevices ({ pedalName, juce::String::fromUTF8 (u8"Pédale") });
        world.midi.setOutputDevices ({ pedalName });

#if JUCE_WINDOWS
        // As Windows keeps it: one wide string.
        const auto commandLine =
            "toskel-updater.exe --update --input \"" + juce::String::fromUTF8 (bytes) + "\" --output 1";
        const auto arguments = splitWindowsCommandLine (commandLine.toWideCharPointer());
#else
        // As the system hands them to main(): bytes.
        const char* const argv[] = { "toskel-updater", "--update", "--input", bytes, "--output", "1" };
        const auto arguments = commandLineArguments (6, argv);
#endif
        ASSERT_EQ (arguments.size(), 5) << arguments.joinIntoString ("|");

        EXPECT_EQ (world.run (arguments), ExitStatus::completed) << world.err.str();
        EXPECT_TRUE (world.pedal.wasProcessed());
        EXPECT_NE (world.out.str().find (std::string ("input \"") + pedalName.toRawUTF8() + "\""), std::string::npos)
            << world.out.str();
        EXPECT_TRUE (world.recordLines().contains (RunRecordFormat::input + pedalName));
    }
}

#if ! JUCE_WINDOWS
// The shipped program itself, started as a shell starts it: its arguments
// come as UTF-8 bytes. This machine's MIDI lists may be empty, so the port is
// one that is not there; the message must name it as typed.
TEST (CommandLineProgram, ReadsItsArgumentsAsUtf8AndPrintsItsVersion)
{
    // A debug build's JUCE prints a banner on stderr: the version is read
    // from stdout alone.
    const auto run = [] (const juce::StringArray& arguments, juce::String& output, int streams)
    {
        juce::ChildProcess program;
        juce::StringArray command { UPDATER_APP_PATH };
        command.addArray (arguments);
        if (! program.start (command, streams))
            return -1;
        output = juce::String::fromUTF8 (program.readAllProcessOutput().toRawUTF8());
        return program.waitForProcessToFinish (60000) ? (int) program.getExitCode() : -1;
    };

    juce::String output;
    const auto port = juce::String::fromUTF8 (u8"Pédale Ω");
    const auto both = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr;
    EXPECT_EQ (run ({ "--update", "--input", port, "--output", port }, output, both), ExitStatus::badUsage);
    EXPECT_TRUE (output.contains ("no input port is named \"" + port + "\"")) << output;

    EXPECT_EQ (run ({ "--version" }, output, juce::ChildProcess::wantStdOut), ExitStatus::completed);
    EXPECT_EQ (output, "Toskel Effector System Updater 1.0\n");
}
#endif

TEST (CommandLine, VersionPrintsTheUpdatersNameAndVersion)
{
    CommandLineWorld world;
    EXPECT_EQ (world.run ({ "--version" }), ExitStatus::completed);
    EXPECT_EQ (world.out.str(),
               std::string (JUCE_APPLICATION_NAME_STRING) + " " + JUCE_APPLICATION_VERSION_STRING + "\n");
    EXPECT_EQ (world.out.str(), "Toskel Effector System Updater 1.0\n");
    EXPECT_TRUE (world.nothingSent());
}

// A whole update of the shipped images with two acknowledgements dropped:
// the same conversation as the window's, the progress as plain lines, the
// box's text on stderr and the record read back.
TEST (CommandLine, CompletesAnUpdateAndRecordsItsStepsAndResends)
{
    CommandLineWorld world;
    VirtualPedal::Faults faults;
    faults.silentPacket = resendPacket;
    faults.silentSends = 2;
    world.pedal.setFaults (faults);

    ASSERT_EQ (world.update(), ExitStatus::completed) << world.err.str();
    EXPECT_EQ (world.err.str(), "Firmware update completed!\n");
    EXPECT_TRUE (world.pedal.wasProcessed());
    EXPECT_EQ (world.pedal.getResendCount(), 2);

    const auto flash = world.pedal.getFlash();
    const auto resources = JuceImagePlatform::applicationResourcesFolder();
    for (const auto& [address, name] :
         { std::pair<int, const char*> { DeviceFirmData::getBootRomDataAddress(), "BOOT.BIN" },
           { DeviceFirmData::getFSRomDataAddress(), "FS.BIN" },
           { DeviceFirmData::getMainRomDataAddress(), "MAIN.BIN" } })
    {
        juce::MemoryBlock image;
        ASSERT_TRUE (resources.getChildFile (name).loadFileAsData (image));
        EXPECT_EQ (0, std::memcmp (flash.data() + address, image.getData(), image.getSize())) << name;
    }

    // Plain lines, from nothing to the total twice; how many in between
    // depends on how often the watching thread looks.
    const auto progress = juce::StringArray::fromLines (juce::String (world.out.str()).trimEnd());
    EXPECT_TRUE (progress[0].startsWith ("Updating the pedal: input \"Virtual Pedal\", output \"Virtual Pedal\""));
    EXPECT_TRUE (progress[1].matchesWildcard ("  0% 0/*", false)) << progress[1];
    const auto total = progress[1].fromLastOccurrenceOf ("/", false, false);
    EXPECT_EQ (progress[progress.size() - 1], "100% " + total + "/" + total);
    EXPECT_EQ (world.out.str().find ('\r'), std::string::npos);

    const auto record = world.recordLines();
    ASSERT_FALSE (record.isEmpty()) << "one record expected";
    EXPECT_EQ (linesStartingWith (record, "Input: "), juce::StringArray ("Input: Virtual Pedal"));
    EXPECT_EQ (linesStartingWith (record, "Image ").size(), 3);
    EXPECT_TRUE (record.joinIntoString ("\n").contains ("from the command line"));

    // Every step, in the order of the conversation, each ended with "ok".
    juce::StringArray ended;
    for (const auto& line : linesStartingWith (record, "Step "))
        if (! line.endsWith (": started"))
            ended.add (line.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false));
    ASSERT_EQ (ended.size(), 9) << record.joinIntoString ("\n");
    const char* steps[] = { "identity request: ok", "version-up: ok",   "erase main region",
                            "erase boot region",    "write boot image", "erase FS region",
                            "write FS image",       "write main image", "processed: ok" };
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_TRUE (ended[i].startsWith (steps[i])) << ended[i];
        EXPECT_TRUE (ended[i].contains (": ok")) << ended[i];
    }

    EXPECT_EQ (linesStartingWith (record, "Resend ").size(), 2);
    EXPECT_TRUE (linesStartingWith (record, "Resend ")[0].endsWith ("code packet at 0x002000 (4096 bytes), send 2"));
    EXPECT_TRUE (linesStartingWith (record, "Resend ")[1].endsWith ("code packet at 0x002000 (4096 bytes), send 3"));
    EXPECT_EQ (linesStartingWith (record, "Resends: "), juce::StringArray ("Resends: 2"));
    EXPECT_TRUE (linesStartingWith (record, "Longest round trip: ")[0].endsWith (" ms"));
    EXPECT_EQ (record[record.size() - 1], "Ending: completed: Firmware update completed!");
}

// On a terminal the progress is one line, rewritten in place, that a box's
// line never lands inside.
TEST (CommandLine, OnATerminalTheProgressIsOneLineRewrittenInPlace)
{
    CommandLineWorld world;
    world.console.outIsTerminal = true;

    ASSERT_EQ (world.update(), ExitStatus::completed) << world.err.str();

    const auto text = juce::String (world.out.str());
    const auto progress = text.fromFirstOccurrenceOf ("\n", false, false);
    EXPECT_TRUE (progress.startsWith ("\r  0% 0/")) << progress.substring (0, 40);
    const auto total = progress.fromFirstOccurrenceOf ("0/", false, false).upToFirstOccurrenceOf ("\r", false, false);
    EXPECT_TRUE (progress.endsWith ("\r100% " + total + "/" + total + "\n")) << progress.getLastCharacters (40);
    EXPECT_EQ (progress.indexOfChar ('\n'), progress.length() - 1); // one line, ended once the run is over
    EXPECT_EQ (world.err.str(), "Firmware update completed!\n");
}

// Each kind of ending gives its exit status, its box's line and its record.
TEST (CommandLine, EachKindOfEndingHasItsExitStatus)
{
    using Kind = VirtualPedal::CommandKind;
    struct Case
    {
        const char* name;
        std::function<void (VirtualPedal&)> setUp;
        int status;
        const char* line;
        const char* ending;
    };
    const Case cases[] = {
        { "model not accepted", [] (VirtualPedal& p) { p.setModelCode (0x55); }, ExitStatus::refused,
          "ERROR: Illegal device connected.\n", "Ending: refused: Illegal device connected." },
        { "not in version-up mode", [] (VirtualPedal& p) { p.setVersionUpMode (false); }, ExitStatus::refused,
          "ERROR: Please set the Version-up mode.\n", "Ending: refused: Please set the Version-up mode." },
        { "no answer",
          [] (VirtualPedal& p)
          {
              VirtualPedal::Faults f;
              f.silentFrom = 2;
              p.setFaults (f);
          },
          ExitStatus::noAnswer, "ERROR: Time out error(2)\n", "Ending: no answer: Time out error(2)" },
        { "failure reported",
          [] (VirtualPedal& p)
          {
              VirtualPedal::Faults f;
              f.statusTarget = { Kind::erase, 1 };
              f.status = 255;
              p.setFaults (f);
          },
          ExitStatus::transferError, "ERROR: Transfer error occurred.\n",
          "Ending: transfer error: Transfer error occurred." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CommandLineWorld world;
        c.setUp (world.pedal);
        EXPECT_EQ (world.update(), c.status);
        EXPECT_EQ (world.err.str(), c.line);
        const auto record = world.recordLines();
        EXPECT_EQ (record[record.size() - 1], c.ending);
        EXPECT_FALSE (world.pedal.wasProcessed());
    }
}

// A port that another program holds: the box's line as the window shows it,
// then which port and why; the exit status of a transfer error, nothing sent,
// and a record of the run that never started.
TEST (CommandLine, APortThatDoesNotOpenIsNamedWithItsReasonAndRecorded)
{
    const juce::String busy = "in use by another program (Device or resource busy)";
    const struct
    {
        const char* name;
        bool inputFails;
        juce::String reason; // as the MIDI system gives it
        const char* stderrText;
        const char* recordLine;
    } cases[] = {
        { "busy input", true, busy,
          "ERROR: Can't open MIDI In device.\ntoskel-updater: input \"Virtual Pedal\": in use by another program "
          "(Device or resource busy)\n",
          "Open MIDI In \"Virtual Pedal\": in use by another program (Device or resource busy)" },
        { "busy output", false, busy,
          "ERROR: Can't open MIDI Out device.\ntoskel-updater: output \"Virtual Pedal\": in use by another program "
          "(Device or resource busy)\n",
          "Open MIDI Out \"Virtual Pedal\": in use by another program (Device or resource busy)" },
        // A system that gives no reason still leaves one to read.
        { "output, no reason given",
          false,
          {},
          "ERROR: Can't open MIDI Out device.\ntoskel-updater: output \"Virtual Pedal\": the MIDI system did not "
          "open it\n",
          "Open MIDI Out \"Virtual Pedal\": the MIDI system did not open it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CommandLineWorld world;
        world.midi.setInputOpenFails (0, c.inputFails, c.reason);
        world.midi.setOutputOpenFails (0, ! c.inputFails, c.reason);

        EXPECT_EQ (world.update(), ExitStatus::transferError);
        EXPECT_EQ (world.err.str(), c.stderrText);
        EXPECT_EQ (world.out.str(), "");
        EXPECT_TRUE (world.pedal.getReceived().empty());
        EXPECT_EQ (world.midi.getOpenInputCount(), 0);

        const auto record = world.recordLines();
        ASSERT_FALSE (record.isEmpty()) << "one record expected";
        EXPECT_TRUE (record.joinIntoString ("\n").contains ("from the command line"));
        EXPECT_EQ (linesStartingWith (record, "Input: "), juce::StringArray ("Input: Virtual Pedal"));
        EXPECT_EQ (linesStartingWith (record, "Output: "), juce::StringArray ("Output: Virtual Pedal"));
        EXPECT_EQ (linesStartingWith (record, "Open MIDI "), juce::StringArray (c.recordLine));
        EXPECT_EQ (record[record.size() - 1], c.inputFails ? "Ending: transfer error: Can't open MIDI In device."
                                                           : "Ending: transfer error: Can't open MIDI Out device.");
    }
}

// SIGINT or SIGTERM in the middle of the write, while the worker waits for a
// packet's answer: the worker sees the request as it sees the window's close;
// no box, no further packet, the interruption said and recorded. The request
// comes while the pedal keeps that answer back, so that no acknowledgement can
// let another packet leave between the request being seen and being passed on.
TEST (CommandLine, AnExitRequestMidWriteInterruptsTheRun)
{
    CommandLineWorld world;
    constexpr int waitingMessage = 7; // the boot image's third packet
    VirtualPedal::Faults faults;
    faults.silentFrom = waitingMessage;
    world.pedal.setFaults (faults);
    // Real 1 ms pauses, so that the packet's wait lasts about a second instead
    // of ending in a resend at once.
    world.pedal.setRealPauses (true);
    const auto newPackets = [&] { return world.pedal.getCodePacketCount() - world.pedal.getResendCount(); };
    std::atomic<int> packetsAtRequest { -1 };
    world.console.exitRequested = [&]
    {
        if (world.pedal.getReceivedCount() < waitingMessage)
            return false;
        int expected = -1;
        packetsAtRequest.compare_exchange_strong (expected, newPackets());
        return true;
    };

    EXPECT_EQ (world.update(), ExitStatus::interrupted);
    EXPECT_FALSE (world.pedal.wasProcessed());
    EXPECT_EQ (newPackets(), packetsAtRequest.load());
    EXPECT_EQ (world.err.str(),
               "Stopping the update (exit requested)...\nInterrupted: the update was stopped before it "
               "completed; the pedal needs a whole update again.\n");
    const auto record = world.recordLines();
    EXPECT_EQ (record[record.size() - 1], "Ending: interrupted");
    EXPECT_EQ (linesStartingWith (record, "Step ").joinIntoString ("\n").contains ("stopped by the exit request"), true)
        << record.joinIntoString ("\n");
}

// Ctrl+C while the images are checked, before the run starts: the program
// ends without starting the worker, so not even the identity request goes.
TEST (CommandLine, AnExitRequestBeforeTheRunStartsSendsNothing)
{
    CommandLineWorld world;
    world.console.exitRequested = [] { return true; };

    EXPECT_EQ (world.update(), ExitStatus::interrupted);
    EXPECT_TRUE (world.pedal.getReceived().empty());
    EXPECT_EQ (world.err.str(), "Interrupted before the update began: nothing was sent to the pedal.\n");
}

// A record folder that cannot be made never stops an update: the record is
// skipped with one line on stderr.
TEST (CommandLine, AnUnwritableRecordFolderSkipsTheRecordOnly)
{
    CommandLineWorld world;
    juce::TemporaryFile blocker;
    ASSERT_TRUE (blocker.getFile().replaceWithText ("a file where a folder would go"));
    world.records = blocker.getFile().getChildFile ("records");
    world.pedal.setModelCode (0x55); // a short run: the ending does not matter here

    testing::internal::CaptureStderr();
    EXPECT_EQ (world.update(), ExitStatus::refused);
    const auto stderrText = juce::String (testing::internal::GetCapturedStderr());

    EXPECT_EQ (juce::StringArray::fromLines (stderrText.trimEnd()).size(), 1) << stderrText;
    EXPECT_TRUE (stderrText.contains ("no record of this update was kept")) << stderrText;
    EXPECT_EQ (world.err.str(), "ERROR: Illegal device connected.\n");
    EXPECT_FALSE (world.records.exists());
}

#if ! JUCE_WINDOWS
// SIGTERM, as a service manager or `kill` sends it, is an exit request like
// Ctrl+C's SIGINT, and neither ends the process before the run has stopped.
TEST (CommandLineSignals, SigtermIsAnExitRequestAndDoesNotEndTheProcess)
{
    installExitRequestHandlers();
    ASSERT_FALSE (exitRequestReceived());
    std::raise (SIGTERM);
    EXPECT_TRUE (exitRequestReceived());
    std::signal (SIGTERM, SIG_DFL);
    std::signal (SIGINT, SIG_DFL);
}
#endif

TEST (RunRecords, TheNewestTwentyAreKept)
{
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    const juce::Time first (2026, 11, 17, 9, 0, 0, 0, true);

    for (int i = 0; i < 23; ++i)
    {
        const auto started = first + juce::RelativeTime::seconds (i * 61.5);
        const auto written = RunRecord::write (folder, "run " + juce::String (i) + "\n", started);
        ASSERT_TRUE (written.error.isEmpty()) << written.error;
        EXPECT_TRUE (written.file.getFileName().startsWith ("update-" + started.formatted ("%Y-%m-%d_%H-%M-%S")))
            << written.file.getFileName();
    }
    // Two runs begun in the same millisecond keep both records.
    RunRecord::write (folder, "run 23\n", first + juce::RelativeTime::seconds (22 * 61.5));

    const auto kept = RunRecord::findRecords (folder);
    ASSERT_EQ (kept.size(), RunRecord::recordsKept);
    EXPECT_EQ (kept[0].loadFileAsString(), "run 4\n");
    EXPECT_EQ (kept[kept.size() - 2].loadFileAsString(), "run 22\n");
    EXPECT_EQ (kept[kept.size() - 1].loadFileAsString(), "run 23\n");
    folder.deleteRecursively();
}

TEST (RunRecords, LiveInTheUsersStateFolder)
{
#if JUCE_WINDOWS
    EXPECT_TRUE (RunRecord::defaultFolder().getFullPathName().endsWith ("\\Toskel Effector System Updater"));
#else
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    setenv ("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ (RunRecord::defaultFolder(), juce::File ("/var/tmp/state/toskel-updater"));
    setenv ("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored
    EXPECT_EQ (RunRecord::defaultFolder(), home.getChildFile (".local/state/toskel-updater"));
    unsetenv ("XDG_STATE_HOME");
    EXPECT_EQ (RunRecord::defaultFolder(), home.getChildFile (".local/state/toskel-updater"));

    if (saved.isNotEmpty())
        setenv ("XDG_STATE_HOME", saved.toRawUTF8(), 1);
#endif
}
} // namespace
