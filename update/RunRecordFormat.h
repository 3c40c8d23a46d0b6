#pragma once

// The words that mark each kind of line of a run's record (update/RunRecord.h)
// and the record files' names. Programs read records back by these: the build
// writes them into product-facts.json (tools/ProductFacts.cpp) for the guest
// driver, which reads the records its runs leave. Free of JUCE for that.
//
// Every time in a record is local time with its offset from UTC, as ISO 8601
// writes it: "2026-12-18T14:05:09.120+01:00" on the Started line,
// "14:05:09.371+01:00" on the lines of the run. A time holds no space, so a
// line's words after its time are found by the first space.
namespace RunRecordFormat
{
constexpr const char* filePrefix = "update-";
constexpr const char* fileSuffix = ".txt";
// The records' folder under the state folder on Linux; on Windows it is the
// application's name under %LOCALAPPDATA%.
constexpr const char* linuxFolder = "toskel-updater";

// The first line: "<application name> <version>, update record".
constexpr const char* titleEnd = ", update record";

// "Firmware: <the release the updater installs>", the product's name.
constexpr const char* firmware = "Firmware: ";

// "System: <system>"; on Linux "System: <os-release's PRETTY_NAME>, kernel
// <release>, <64-bit or 32-bit>", elsewhere the system's name and "(64-bit)"
// where it is.
constexpr const char* system = "System: ";
constexpr const char* kernel = ", kernel ";

// "Started: <date and time> from the <origin>"
constexpr const char* started = "Started: ";
constexpr const char* fromThe = " from the ";
constexpr const char* originWindow = "window";
constexpr const char* originCommandLine = "command line";
constexpr const char* originPage = "web page";

constexpr const char* input = "Input: ";
constexpr const char* output = "Output: ";

// "MIDI: <the way the run's messages took>", where the MIDI system names it
// (midi/MidiSystem.h, describeStack). On Linux: "MIDI: ALSA library
// <version>; input through the sequencer, port <client:port>; output through
// the card's raw MIDI device hw:<card>,<device>,<subdevice>
// (/dev/snd/midiC<card>D<device>)", or "output through the sequencer, port
// <client:port>" for a port that is no sound card's. On Windows: the WinMM
// stack behind the ports.
constexpr const char* midi = "MIDI: ";

// "Code packets: <image bytes> image bytes, <bytes> bytes on the wire", and
// where the output delivers only shorter messages whole, "; the output
// delivers messages of at most <n> bytes whole".
constexpr const char* codePackets = "Code packets: ";
constexpr const char* outputLimit = "; the output delivers messages of at most ";

// "Image <BOOT|FS|MAIN>: <bytes> bytes, MD5 <digest>"
constexpr const char* image = "Image ";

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

// The identity step's result names the model as the identity reply carries
// it, the first byte of its device family code: "ok, model code 0x2A", or
// "model code 0x33 not accepted".
constexpr const char* modelCode = "model code 0x";
constexpr const char* modelNotAccepted = " not accepted";

// "Identity reply: <every byte of it in hex, F0 to F7>": the first identity
// reply of the run, with the pedal's own revision bytes, which the run does
// not act on. Only the first maxIdentityBytes bytes of a longer one are
// written, followed by " (first <n> of <size> bytes)".
constexpr const char* identityReply = "Identity reply: ";
constexpr int maxIdentityBytes = 64;

// "Held awake: <the hold>", or "Held awake: no: <why not>".
constexpr const char* heldAwake = "Held awake: ";
constexpr const char* heldAwakeNot = "no: ";

// "MIDI system: <call>: <the system's words>": a refusal no step waited
// for (a buffer queued again, an input stopped, a reset at the close).
constexpr const char* midiReport = "MIDI system: ";

// "Resend <time> code packet at <address> (<bytes> bytes), send <n>"
constexpr const char* resend = "Resend ";
// "Send failed <time> code packet at <address> (<bytes> bytes), send <n>: <reason>"
constexpr const char* sendFailed = "Send failed ";

// The closing lines, in this order: the resends, the failed sends where
// there were any, the longest round trip and the ending.
constexpr const char* resends = "Resends: ";
constexpr const char* failedSends = "Failed sends: ";
// "Longest round trip: <ms> ms", or "Longest round trip: none measured".
constexpr const char* longestRoundTrip = "Longest round trip: ";
// The last line: "Ending: <outcome>" or "Ending: <outcome>: <box text>",
// the outcome one of these.
constexpr const char* ending = "Ending: ";
constexpr const char* outcomeCompleted = "completed";
constexpr const char* outcomeImageFailure = "image failure";
constexpr const char* outcomeNoAnswer = "no answer";
constexpr const char* outcomeRefused = "refused";
constexpr const char* outcomeTransferError = "transfer error";
constexpr const char* outcomeInterrupted = "interrupted";
constexpr const char* outcomeNotEnded = "not ended"; // a record written before its run ended
} // namespace RunRecordFormat
