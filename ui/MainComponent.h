#pragma once

#include "ui/AlertPresenter.h"
#include "ui/ProgressBarLookAndFeel.h"
#include "ui/QuietProgressBar.h"
#include "update/UpdateEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// The one panel of the updater: the device lists, the buttons, the bar and
// the counter around an update engine (update/UpdateEngine.h), which is the
// update worker thread ("SysExThread"), the MIDI input callback and the owner
// of all update state. The panel shows what the engine tells it: progress in
// the bar and the counter, its boxes as modal boxes. The command line runs the
// same engine without a panel.
class MainComponent final : public juce::Component,
                            public UpdateEngine,
                            public juce::ComboBox::Listener,
                            public juce::Button::Listener
{
public:
    MainComponent();
    // `boxes` shows every box of the panel, its own and the engine's. The
    // images are loaded from services.images, as the engine loads them.
    MainComponent (const UpdaterServices& services, AlertPresenter& boxes);
    // Over images loaded already (loadFirmwareImages), with a box for each
    // problem they had.
    MainComponent (const UpdaterServices& services, AlertPresenter& boxes, FirmwareImages images);
    ~MainComponent() override;

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::ComboBox::Listener, juce::Button::Listener
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    void updateMIDIDeviceList();

private:
    friend struct MainComponentProbe; // tests reach the widgets below

    // UpdateEngine, on the worker thread.
    void progressMoved (int bytes) override;
    void showBox (BoxIcon icon, const juce::String& text) override;
    void runConcluded (RunOutcome outcome) override;

    // Message thread: shows bytesToShow in the bar and the counter when it
    // differs from what they show (true then); the final one also ends the
    // refreshing.
    bool showProgress();
    void showFinalProgress();

    // Widgets are created with new, added as children and deleted together by
    // deleteAllChildren() in the destructor.
    juce::ComboBox* inputDeviceBox = nullptr;
    juce::ComboBox* outputDeviceBox = nullptr;
    juce::TextButton* executeButton = nullptr;
    juce::TextButton* exitButton = nullptr;
    juce::TextButton* rescanButton = nullptr;
    QuietProgressBar* progressBar = nullptr;
    // Bound to progressBar and shown by it when showProgress tells it; only
    // the message thread writes it (showProgress), from bytesToShow.
    double progressValue = 0.0;
    juce::StringArray inputDeviceNames;
    juce::StringArray outputDeviceNames;
    juce::Label* progressLabel = nullptr;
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
    AlertPresenter& boxes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
