#pragma once

#include "update/StepResults.h"

#include <juce_core/juce_core.h>

// The record of one update, for whoever helps a pedal owner afterwards: what
// ran where (the updater's version and the firmware it installs, the system,
// the two ports and the way the messages took, each image's size and digest),
// each step with its start time and result, the pedal's identity reply byte
// for byte, every resend with its packet, the longest round trip measured and
// the ending with its text. Its lines are marked as update/RunRecordFormat.h
// says. Plain text, one file per run, named by the date and time the run
// began; the newest recordsKept are kept.
//
// Begun by UpdateEngine::openPorts before the worker starts (and written
// there when a port does not open), then filled by the update worker only, and
// read once the run has ended.
class RunRecord final
{
public:
    static constexpr int recordsKept = 20;

    // A new record: `origin` says which way in started the run.
    void begin (const juce::String& origin, const juce::String& inputName, const juce::String& outputName);
    void addImage (const juce::String& name, const juce::MemoryBlock& image);
    void stepStarted (const juce::String& step);
    void stepEnded (const juce::String& result);
    void resend (uint32_t packetAddress, uint32_t packetBytes, int sendNumber);
    // A send of a code packet that the MIDI system failed, in its own words.
    void sendFailed (uint32_t packetAddress, uint32_t packetBytes, int sendNumber, const juce::String& reason);
    // A line on the MIDI system behind the ports, where it names one.
    void midiStack (const juce::String& description);
    // The code packets' size, and the output's limit that chose it (0: none).
    void codePackets (int imageBytes, size_t largestWholeMessage);
    // The identity reply's first `kept` bytes of its `size`.
    void identityReply (const unsigned char* bytes, int kept, int size);
    // What the MIDI system refused or reported where nothing waited for its
    // answer (MidiSystem::takeReports), one line.
    void midiReport (const juce::String& line);
    // Which hold kept the machine awake for the run, or why none did.
    void machineHold (const juce::String& description);
    // The port (the output's when `output`, else the input's) that the MIDI
    // system would not open, and its reason.
    void portRefused (bool output, const juce::String& name, const juce::String& reason);
    void roundTrip (int64_t micros);
    void end (RunOutcome outcome, const juce::String& text);

    juce::String getText() const;
    juce::Time getStartTime() const noexcept { return started; }

    // Writes `text` as a new file in `folder` (made when missing), named by
    // `started`, then deletes all but the newest recordsKept records there.
    // Returns the file written, or an error message (and no file) when the
    // folder cannot be written.
    struct Written
    {
        juce::File file;
        juce::String error;
    };
    static Written write (const juce::File& folder, const juce::String& text, juce::Time started);

    // Where the product keeps its records: $XDG_STATE_HOME/toskel-updater/,
    // else ~/.local/state/toskel-updater/; on Windows the application's name
    // under %LOCALAPPDATA%.
    static juce::File defaultFolder();

    // The records in `folder`, oldest first.
    static juce::Array<juce::File> findRecords (const juce::File& folder);

    static const char* outcomeName (RunOutcome outcome);
    // An offset from UTC as the record writes it: "+01:00", "-03:30", "+00:00".
    static juce::String utcOffset (int seconds);
    // A flash address as the record writes it: 0x and six hex digits.
    static juce::String hexAddress (uint32_t address);

private:
    juce::String stamp() const;
    void add (const juce::String& line) { lines.add (line); }

    juce::Time started;
    juce::StringArray lines;
    juce::String openStep;
    int64_t longestRoundTripMicros = -1;
    int resends = 0;
    int failedSends = 0;
    RunOutcome ending = RunOutcome::none;
    juce::String endingText;
};
