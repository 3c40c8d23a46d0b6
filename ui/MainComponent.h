#pragma once

#include "ui/ProgressBarLookAndFeel.h"
#include "ui/QuietProgressBar.h"
#include "ui/UpdaterServices.h"
#include "update/ReplyLedger.h"
#include "update/RomProcess.h"
#include "update/StepResults.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The one panel of the updater, and the centre of the program: it is the
// panel the user sees, the update worker thread ("SysExThread"), the MIDI input
// callback, and the owner of all update state. Its operations live with their
// subsystems: construction, layout and buttons in ui/, the image loading in
// firmware/, the command builders and the input callback in sysex/, the run and
// the ROM procedure in update/.
class MainComponent final : public juce::Component,
                            public juce::Thread,
                            public juce::ComboBox::Listener,
                            public juce::Button::Listener,
                            public juce::MidiInputCallback
{
public:
    MainComponent();
    explicit MainComponent (const UpdaterServices& services);
    ~MainComponent() override;

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::ComboBox::Listener, juce::Button::Listener
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    void updateMIDIDeviceList();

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

    // Sends one command and waits for its reply, an exit request or the poll limit.
    ExchangeEnding exchange (const unsigned char* bytes, int length, int pollLimit);

    // Waits until the reply ledger's settling rule is met (see ReplyLedger):
    // reply, unmatched, or exit when the thread is asked to stop first.
    ExchangeEnding settleReplies (ReplyLedger::Settling rule);
    // Sends a four-byte vendor command built from its template; after a reply
    // (or replies that cannot be matched) it sets resultCode from it.
    ExchangeEnding sendVendorCommand (const unsigned char* commandTemplate);

private:
    friend struct MainComponentProbe; // tests read and drive the state below

    // The steps of run(); every return is an end of the run.
    void runSteps();

    // The image-loading block of the constructor: BOOT, FS, MAIN.
    void loadFirmwareImages();
    void showErrorBox (const juce::String& message);
    // Ends a step that did not succeed, `ending` being how its last exchange
    // ended: with the step's error box, returning resultCode, or, once the
    // thread has been asked to exit, with no box, returning
    // StepResult::exitRequested (the panel's destructor then waits for the
    // worker on the message thread, which can show no box).
    int endFailedStep (Step step, ExchangeEnding ending);
    // Message thread: shows bytesToShow in the bar and the counter when it
    // differs from what they show (true then); the final one also ends the
    // refreshing.
    bool showProgress();
    void showFinalProgress();
    // Worker: publishes the count of acknowledged bytes for the panel to show.
    void publishProgress (int bytes);

    UpdaterServices services;

    // Widgets are created with new, added as children and deleted together by
    // deleteAllChildren() in the destructor.
    juce::ComboBox* inputDeviceBox = nullptr;
    juce::ComboBox* outputDeviceBox = nullptr;
    juce::TextButton* executeButton = nullptr;
    juce::TextButton* exitButton = nullptr;
    juce::TextButton* rescanButton = nullptr;
    QuietProgressBar* progressBar = nullptr;
    std::unique_ptr<MidiInputPort> midiInput;
    std::unique_ptr<MidiOutputPort> midiOutput;
    // What the input callback compares its source with: the identity of
    // midiInput while it is open and started, else null. The MIDI thread reads
    // this copy and never midiInput itself, which the message thread replaces.
    std::atomic<const juce::MidiInput*> listeningSource { nullptr };
    // Bound to progressBar and shown by it when showProgress tells it; only
    // the message thread writes it (showProgress), from bytesToShow.
    double progressValue = 0.0;
    juce::StringArray inputDeviceNames;
    juce::StringArray outputDeviceNames;
    juce::Label* progressLabel = nullptr;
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
    // What the bar and the counter show, published by the worker after every
    // acknowledged packet and shown on the message thread by progressFollower
    // and once more at the end of the run. The worker does not take the
    // message-manager lock per packet: every take queues a message, and on a
    // slow machine a message thread that paints slower than packets are
    // acknowledged then never gets back to the window's own events, so a
    // click on the close button waits until the run is over.
    std::atomic<int> bytesToShow { 0 };
    // What the bar and the counter show now; message thread only.
    int bytesShown = 0;
    class ProgressFollower;
    std::unique_ptr<ProgressFollower> progressFollower;
    ProgressBarLookAndFeel progressLookAndFeel;
    std::atomic<int> deviceCode { 0 };
    std::unique_ptr<unsigned char[]> sendBuffer;
    juce::MemoryBlock bootImage;
    juce::MemoryBlock mainImage;
    juce::MemoryBlock fsImage;
    juce::Array<_RomProcess, juce::DummyCriticalSection, 8> romProcessList;
    bool bootImageOk = true;
    bool mainImageOk = true;
    bool fsImageOk = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
