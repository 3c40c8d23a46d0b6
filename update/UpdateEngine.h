#pragma once

#include "ui/UpdaterServices.h"
#include "update/ReplyLedger.h"
#include "update/RomProcess.h"
#include "update/RunRecord.h"
#include "update/StepResults.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

// One firmware update, whoever asks for it: the images loaded and verified,
// the ports opened, the worker thread ("SysExThread") that runs the whole
// conversation, the MIDI input callback that decodes the replies, and the
// record of the run. The window (MainComponent) and the command line
// (app/CommandLine) both derive from it and add only what they show: the
// window its widgets, the command line its terminal output. Nothing here
// creates a window or any other GUI object, so the command line needs no
// display.
class UpdateEngine : public juce::Thread, public juce::MidiInputCallback
{
public:
    explicit UpdateEngine (const UpdaterServices& services);
    ~UpdateEngine() override;

    // Whether all three images loaded and verified; when not, their boxes
    // have been shown and no run may start ("Failed to load binary file.").
    bool imagesLoaded() const noexcept { return bootImageOk && mainImageOk && fsImageOk; }
    int getTotalImageBytes() const noexcept { return totalImageBytes; }

    // Opens the input (with this as its callback, started) and the output by
    // device index, as "Execute" does before a run; the names are what the
    // record calls them. Returns the box's text when a port cannot be opened
    // (nothing is open then), else an empty string: the run may be started
    // with startThread().
    juce::String openPorts (int inputIndex, const juce::String& inputName, int outputIndex,
                            const juce::String& outputName);

    // Stops the worker, if it runs, as the window's close does: asks it to
    // exit and waits; it is never killed (see the definition). Then writes
    // the record of the run it stopped and closes the ports. Every derived
    // class calls it first in its destructor, since the worker calls its
    // hooks.
    void stopRunAndClosePorts();

    // How the last run ended; RunOutcome::none while none has ended.
    RunOutcome getOutcome() const noexcept { return outcome.load(); }

    // juce::Thread: one whole update.
    void run() override;

    // juce::MidiInputCallback: decodes replies into replyStatus and deviceCode.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Command builders; both assemble a body in sendBuffer.
    void createRomEraseMessage (unsigned int romAddress, unsigned int romSize);
    int createCodePacketMessage (unsigned int romAddress, int length, unsigned char* data);

    // ROM procedure.
    void createRomProcessList();
    int romProcedure();
    int update_RomErase (unsigned int romAddress, unsigned int romSize);
    int update_RomWrite (unsigned int romAddress, unsigned int romSize, unsigned char* data, unsigned int dataSize);

    // Sends one command and waits for its reply, an exit request or the poll
    // limit. A command the MIDI system could not send ends it at once
    // (lastSendFailure says why), one whose send the exit request cut short
    // ends it as the exit.
    ExchangeEnding exchange (const unsigned char* bytes, int length, int pollLimit);
    // The pause before a code packet whose send failed goes again; false when
    // the exit request came during it.
    bool pauseAfterFailedSend();

    // Waits until the reply ledger's settling rule is met (see ReplyLedger):
    // reply, unmatched, or exit when the thread is asked to stop first.
    ExchangeEnding settleReplies (ReplyLedger::Settling rule);
    // Sends a four-byte vendor command built from its template; after a reply
    // (or replies that cannot be matched) it sets resultCode from it.
    ExchangeEnding sendVendorCommand (const unsigned char* commandTemplate);

protected:
    // Worker thread, after every acknowledged packet: `bytes` of the images
    // are now acknowledged in the whole update.
    virtual void progressMoved (int bytes) = 0;
    // Worker thread, at every end of a run, after its record was written and
    // its last box was shown.
    virtual void runEnded() {}

    void showErrorBox (const juce::String& message);

    UpdaterServices services;

private:
    friend struct MainComponentProbe; // tests read and drive the state below

    // The steps of run(); every return is an end of the run.
    void runSteps();

    // The image-loading block of the constructor: BOOT, FS, MAIN.
    void loadFirmwareImages();
    // Ends a step that did not succeed, `ending` being how its last exchange
    // ended: with the step's error box, returning resultCode, or, once the
    // thread has been asked to exit, with no box, returning
    // StepResult::exitRequested (the panel's destructor then waits for the
    // worker on the message thread, which can show no box).
    int endFailedStep (Step step, ExchangeEnding ending);
    // Ends the run: the record is written, then the box (if any) is shown.
    void concludeRun (RunOutcome how, juce::MessageBoxIconType icon, const juce::String& text);
    // Writes the record into the services' folder, if there is one; a folder
    // that cannot be written costs one line on stderr and nothing else.
    void writeRecord();
    // The record's account of one step, from how its exchange ended.
    juce::String stepResultText (ExchangeEnding ending) const;

    std::unique_ptr<MidiInputPort> midiInput;
    std::unique_ptr<MidiOutputPort> midiOutput;
    // What the input callback compares its source with: the identity of
    // midiInput while it is open and started, else null. The MIDI thread reads
    // this copy and never midiInput itself, which the message thread replaces.
    std::atomic<const juce::MidiInput*> listeningSource { nullptr };
    int resultCode = 0;
    // Shared with the MIDI input thread: the callback stores deviceCode first,
    // then one final replyStatus per reply; the worker polls replyStatus.
    std::atomic<int> replyStatus { 0 };
    // Matches replies to commands by counting (see ReplyLedger): the input
    // callback stores each reply through it, the worker notes its sends and
    // asks it in every wait; "Execute" resets it.
    ReplyLedger replyLedger;
    int packetSize = 0;
    uint32_t chunkLength = 0;
    uint32_t writeOffset = 0;
    int totalImageBytes = 0;
    // The worker's own count of image bytes acknowledged in the whole update.
    int bytesWritten = 0;
    std::atomic<int> deviceCode { 0 };
    std::unique_ptr<unsigned char[]> sendBuffer;
    juce::MemoryBlock bootImage;
    juce::MemoryBlock mainImage;
    juce::MemoryBlock fsImage;
    juce::Array<_RomProcess, juce::DummyCriticalSection, 8> romProcessList;
    bool bootImageOk = true;
    bool mainImageOk = true;
    bool fsImageOk = true;

    // The record of the run: filled by the worker, written once at its end.
    RunRecord record;
    // When the latest command left, on the sleeper's clock: for round trips.
    int64_t lastSendMicros = 0;
    // The MIDI system's words for the latest send that failed.
    juce::String lastSendFailure;
    std::atomic<RunOutcome> outcome { RunOutcome::none };
    // A stopped run's record, complete and waiting for the thread that
    // stopped the run to write it once the worker has ended.
    std::atomic<bool> recordPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateEngine)
};
