#pragma once

// The words that mark each kind of line of a run's record (update/RunRecord.h)
// and the record files' names. Programs read records back by these: the build
// writes them into product-facts.json (tools/ProductFacts.cpp) for the guest
// driver, which reads the records its runs leave. Free of JUCE for that.
namespace RunRecordFormat
{
constexpr const char* filePrefix = "update-";
constexpr const char* fileSuffix = ".txt";
// The records' folder under the state folder on Linux; on Windows it is the
// application's name under %LOCALAPPDATA%.
constexpr const char* linuxFolder = "toskel-updater";

// "Started: <date> <time> from the <origin>"
constexpr const char* started = "Started: ";
constexpr const char* fromThe = " from the ";
constexpr const char* originWindow = "window";
constexpr const char* originCommandLine = "command line";

constexpr const char* input = "Input: ";
constexpr const char* output = "Output: ";

// A port that could not be opened, which ends the run before its first step:
// "Open MIDI In \"<name>\": <the MIDI system's reason>", likewise "Open MIDI Out".
constexpr const char* openInput = "Open MIDI In ";
constexpr const char* openOutput = "Open MIDI Out ";

// "Step <time> <step>: started", then "Step <time> <step>: <result>", the
// result beginning with stepOk when the step succeeded.
constexpr const char* step = "Step ";
constexpr const char* resultSeparator = ": ";
constexpr const char* stepStarted = "started";
constexpr const char* stepOk = "ok";

// "Held awake: <the hold>", or "Held awake: no: <why not>".
constexpr const char* heldAwake = "Held awake: ";
constexpr const char* heldAwakeNot = "no: ";

// "MIDI system: <call>: <the system's words>": a refusal no step waited
// for (a buffer queued again, an input stopped, a reset at the close).
constexpr const char* midiReport = "MIDI system: ";

constexpr const char* resend = "Resend ";
constexpr const char* resends = "Resends: ";
// The last line: "Ending: <outcome>" or "Ending: <outcome>: <text>".
constexpr const char* ending = "Ending: ";
} // namespace RunRecordFormat
