#pragma once

#include "firmware/FirmwareImages.h"
#include "update/FirstIdentityReply.h"
#include "update/ReplyLedger.h"
#include "update/RomProcess.h"
#include "update/RunRecord.h"
#include "update/StepResults.h"
#include "update/UpdaterServices.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

// The two kinds of box an update asks its owner to show: an error, titled
// "ERROR", and the completion, untitled. Each has the one button "OK".
enum class BoxIcon
{
    warning,
    information
};

constexpr const char* boxTitle (BoxIcon icon) { return icon == BoxIcon::warning ? errorBoxTitle : ""; }

// One firmware update, whoever asks for it: the images loaded and verified,
// the ports opened, the worker thread ("SysExThread") that runs the whole
// conversation, the MIDI input callback that decodes the replies, and the
// record of the run. The window (ui/MainComponent) and the command line
// (app/CommandLine) both derive from it and add only what they show: the
// window its widgets and modal boxes, the command line its terminal lines and
// exit status. It tells them through its own hooks (progressMoved, showBox,
// runConcluded) and needs nothing of theirs, so the command line needs no
// display and nothing here includes a GUI header.
//
// Where to read one update: run() (update/UpdateRun.cpp), the ROM procedure
// (update/RomProcedure.cpp), how steps and runs end (update/RunEnding.cpp),
// the exchange and the command builders (update/Exchange.cpp), the reply
// input on the MIDI thread (update/ReplyInput.cpp).
class UpdateEngine : public juce::Thread, public juce::MidiInputCallback
{
public:
    // Loads and verifies the three images (firmware/FirmwareImages.h) from
    // services.images; shows nothing: the owner tells of getImageProblems().
    explicit UpdateEngine (const UpdaterServices& services);
    ~UpdateEngine() override;

    // Whether all three images loaded and verified; when not, no run may
    // start ("Failed to load binary file.").
    bool imagesLoaded() const noexcept { return bootImageOk && mainImageOk && fsImageOk; }
    int getTotalImageBytes() const noexcept { return totalImageBytes; }
    // What the user must be told of the images that failed, one error box
    // each, in loading order, before anything else is shown.
    const juce::StringArray& getImageProblems() const noexcept { return imageProblems; }

    // Opens the input (with this as its callback, started) and the output by
    // device index, as "Execute" does before a run; the names are what the
    // record calls them. Returns the error box's text when a port cannot be
    // opened (nothing is open then), else an empty string: the run may be
    // started with startThread().
    //
    // A port that cannot be opened ends a run that never started: its record
    // is written at once, naming the port and the MIDI system's reason, and
    // getOutcome() says RunOutcome::transferError; runConcluded is not
    // called, since nothing ran and the owner's controls stay as they were.
    // getPortRefusal() tells the owner which port and why.
    juce::String openPorts (int inputIndex, const juce::String& inputName, int outputIndex,
                            const juce::String& outputName);

    // The port the last openPorts could not open, for an owner that says more
    // than the box does (the command line).
    struct PortRefusal
    {
        bool output = false;   // the output, else the input
        juce::String portName; // as openPorts was given it
        juce::String reason;   // the MIDI system's words (midi/OpenRefusal.h)
    };
    // Empty (no reason) while the last openPorts opened both ports.
    const PortRefusal& getPortRefusal() const noexcept { return portRefusal; }

    // Stops the worker, if it runs, as the window's close does: asks it to
    // exit and waits; it is never killed (see the definition). Then writes
    // the record of the run it stopped and closes the ports. Every derived
    // class calls it first in its destructor, since the worker calls its
    // hooks.
    void stopRunAndClosePorts();

    // How the last run ended; RunOutcome::none while none has ended.
    RunOutcome getOutcome() const noexcept { return outcome.load(); }

    // Whether a run is writing the pedal now: from just before its first
    // command until it ends, however it ends (the box that ends it is not
    // part of it). While it is, the machine is held awake and the window
    // declines a request from the system to end the session. Any thread.
    bool isRunUnderway() const noexcept { return underway.load(); }

    // juce::Thread: one whole update.
    void run() override;

    // juce::MidiInputCallback: decodes replies into replyStatus and deviceCode.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

protected:
    // Over images loaded already, as loadFirmwareImages leaves them: for an
    // owner that brings images of its own (tests of the conversation with
    // small images of known layout).
    UpdateEngine (const UpdaterServices& services, FirmwareImages images);

    // What the engine tells its owner, all on the worker thread.
    //
    // After every acknowledged packet: `bytes` of the images are now
    // acknowledged in the whole update. Called once per packet, so it must
    // not wait for another thread.
    virtual void progressMoved (int bytes) = 0;
    // The box that ends a run, once its record is written; returns when the
    // user has dismissed it. Once the thread has been asked to exit no box is
    // asked for, and one already up must give way to that request: whoever
    // stops the run is then waiting for the worker.
    virtual void showBox (BoxIcon icon, const juce::String& text) = 0;
    // At every end of a run, after its box: how it ended.
    virtual void runConcluded (RunOutcome outcome) = 0;

    // The conversation, for the run itself and for a subclass that drives
    // single steps (the tests of the conversation).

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

    // The record of the latest run as far as it has got, for an owner that
    // keeps it while the run goes (the page, whose tab may close mid-run):
    // read on the worker (in a hook), or on the owner's thread while no
    // worker runs, since only the worker fills it.
    const RunRecord& getRecord() const noexcept { return record; }

    UpdaterServices services;

    // The image bytes of one code packet over an output that delivers
    // messages of at most `largestWholeMessage` bytes whole (0: any): the
    // product's packet size, or the largest half, quarter... of it that fits.
    static int codePacketImageBytes (int productPacketSize, size_t largestWholeMessage);

private:
    friend struct UpdateEngineProbe; // tests read and set the reply state below

    // The steps of run(); every return is an end of the run.
    void runSteps();
    // Around the steps, on the worker: the machine held awake (as far as the
    // services' hold can), and the record told how; released at the run's end.
    void holdTheMachine();
    void releaseTheMachine();

    // The pause before a code packet whose send failed goes again; false when
    // the exit request came during it.
    bool pauseAfterFailedSend();
    // Waits until the reply ledger's settling rule is met (see ReplyLedger):
    // reply, unmatched, or exit when the thread is asked to stop first.
    ExchangeEnding settleReplies (ReplyLedger::Settling rule);
    // Waits until the input has handed on every reply that had reached it
    // (MidiInputPort::awaitDelivery), or the exit request.
    MidiInputPort::Delivery awaitInputDelivery();
    // Sends a four-byte vendor command built from its template; after a reply
    // (or replies that cannot be matched) it sets resultCode from it.
    ExchangeEnding sendVendorCommand (const unsigned char* commandTemplate);

    // Ends a step that did not succeed, `ending` being how its last exchange
    // ended: with the step's error box, returning resultCode, or, once the
    // thread has been asked to exit, with no box, returning
    // StepResult::exitRequested (whoever stops the run then waits for the
    // worker and can show no box).
    int endFailedStep (Step step, ExchangeEnding ending);
    // Ends the run: the record is written, then the box (if `text` is not
    // empty) is shown: the completion's for a completed run, else an error's.
    void concludeRun (RunOutcome how, const juce::String& text);
    // Begins the record of a run over these ports, as openPorts does for
    // every run, begun or refused.
    void beginRecord (int inputIndex, const juce::String& inputName, int outputIndex, const juce::String& outputName);
    // Ends openPorts for a port that did not open, the record begun: the
    // refusal kept and recorded, the record written, the outcome set; returns
    // the box's text.
    juce::String refusePort (bool output, const juce::String& portName, const juce::String& reason);
    // Writes the record into the services' folder, if there is one; a folder
    // that cannot be written costs one line on stderr and nothing else.
    void writeRecord();
    // Stops and closes both ports; what the MIDI system refused as they
    // closed goes into the latest run's record, written again.
    void closePorts();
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
    // asks it in every wait; openPorts resets it.
    ReplyLedger replyLedger;
    // The run's first identity reply, kept by the input callback for the
    // record; openPorts resets it before the input starts.
    FirstIdentityReply firstIdentityReply;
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
    juce::StringArray imageProblems;

    // The record of the run: filled by the worker, written at its end (and
    // again when closing its ports brought more to say).
    RunRecord record;
    // Where it was written; empty before that.
    juce::File lastRecordFile;
    // When the latest command left, on the sleeper's clock: for round trips.
    int64_t lastSendMicros = 0;
    // The MIDI system's words for the latest send that failed.
    juce::String lastSendFailure;
    // Set by openPorts, on its owner's thread, before any worker runs.
    PortRefusal portRefusal;
    std::atomic<RunOutcome> outcome { RunOutcome::none };
    std::atomic<bool> underway { false };
    // A stopped run's record, complete and waiting for the thread that
    // stopped the run to write it once the worker has ended.
    std::atomic<bool> recordPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateEngine)
};
