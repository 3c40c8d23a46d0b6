#include "ui/MainComponent.h"

#include "ui/PanelControls.h"
#include "ui/PanelLayout.h"
#include "ui/PanelTexts.h"

namespace
{
// One item per device, id = device index + 1, so that the selected item's
// index is the device index; the first device is chosen.
void fillDeviceList (juce::ComboBox& box, const juce::StringArray& names)
{
    for (int i = 0; i < names.size(); ++i)
        box.addItem (names[i], i + 1);
    box.setSelectedId (1);
}

juce::Rectangle<int> toRectangle (PanelLayout::Bounds b) { return { b.x, b.y, b.width, b.height }; }

juce::MessageBoxIconType iconOf (BoxIcon icon)
{
    return icon == BoxIcon::warning ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon;
}
} // namespace

// Shows the bar and the counter on the message thread while a run writes.
// The worker only publishes its count (bytesToShow) and says that it moved;
// the progress is fetched from there every 50 ms rather than pushed by the
// worker under the message-manager lock after every packet. So the window
// paints at most 20 times a second during a write, only the bar and the
// counter, and only when they change. When a tick finds nothing new (a wait
// for a reply, a box), the follower stops until the worker's next packet wakes
// it, so that a waiting updater does not wake its message thread for nothing.
class MainComponent::ProgressFollower final : private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit ProgressFollower (MainComponent& p)
        : panel (p)
    {
    }

    ~ProgressFollower() override
    {
        cancelPendingUpdate();
        stopTimer();
    }

    // Message thread, when a run starts: asleep until the first packet.
    void begin() { sleeping = true; }

    // Worker thread, after publishing a new count.
    void progressMoved()
    {
        if (sleeping.exchange (false))
            triggerAsyncUpdate();
    }

    // Message thread, at the end of the run: the last count, and no more ticks.
    void end()
    {
        sleeping = false;
        cancelPendingUpdate();
        stopTimer();
        panel.showProgress();
    }

private:
    void handleAsyncUpdate() override
    {
        panel.showProgress();
        startTimer (50);
    }

    void timerCallback() override
    {
        if (panel.showProgress())
            return;

        stopTimer();
        sleeping = true;

        // A packet acknowledged between the look above and the sleep found the
        // follower awake and did not wake it: look once more.
        if (panel.bytesToShow.load() != panel.bytesShown && sleeping.exchange (false))
            startTimer (50);
    }

    MainComponent& panel;
    std::atomic<bool> sleeping { false };
};

MainComponent::MainComponent()
    : MainComponent (UpdaterServices::product(), AlertPresenter::product())
{
}

MainComponent::MainComponent (const UpdaterServices& s, AlertPresenter& b)
    : MainComponent (s, b, loadFirmwareImages (s.images))
{
}

MainComponent::MainComponent (const UpdaterServices& s, AlertPresenter& b, FirmwareImages images)
    : UpdateEngine (s, std::move (images))
    , boxes (b)
{
    // The engine has loaded the images; a box for each that failed comes
    // before any widget exists, and so before the window is shown.
    for (const auto& problem : getImageProblems())
        showBox (BoxIcon::warning, problem);

    inputDeviceNames = services.midi.getInputDeviceNames();
    // Each control's title is what a screen reader announces it by: the
    // buttons' are their texts, the lists' and the bar's are set here.
    inputDeviceBox = new DeviceList ("Input Device");
    inputDeviceBox->setTitle (PanelTexts::inputTitle);
    addAndMakeVisible (inputDeviceBox);
    auto* inputLabel = new juce::Label (juce::String(), PanelTexts::inputLabel);
    inputLabel->attachToComponent (inputDeviceBox, true);
    fillDeviceList (*inputDeviceBox, inputDeviceNames);
    inputDeviceBox->addListener (this);
    inputDeviceBox->setColour (juce::ComboBox::buttonColourId, juce::Colours::grey);

    outputDeviceNames = services.midi.getOutputDeviceNames();
    outputDeviceBox = new DeviceList ("Output Device");
    outputDeviceBox->setTitle (PanelTexts::outputTitle);
    addAndMakeVisible (outputDeviceBox);
    auto* outputLabel = new juce::Label (juce::String(), PanelTexts::outputLabel);
    outputLabel->attachToComponent (outputDeviceBox, true);
    fillDeviceList (*outputDeviceBox, outputDeviceNames);
    outputDeviceBox->addListener (this);
    outputDeviceBox->setColour (juce::ComboBox::buttonColourId, juce::Colours::grey);

    executeButton = new PanelButton (PanelTexts::executeButton);
    addAndMakeVisible (executeButton);
    executeButton->addListener (this);
    if (outputDeviceNames.isEmpty() || inputDeviceNames.isEmpty())
        executeButton->setEnabled (false);
    executeButton->setColour (juce::TextButton::buttonColourId, juce::Colours::grey);

    exitButton = new PanelButton (PanelTexts::exitButton);
    addAndMakeVisible (exitButton);
    exitButton->addListener (this);
    exitButton->setColour (juce::TextButton::buttonColourId, juce::Colours::grey);

    rescanButton = new PanelButton (PanelTexts::rescanButton);
    addAndMakeVisible (rescanButton);
    rescanButton->addListener (this);
    rescanButton->setColour (juce::TextButton::buttonColourId, juce::Colours::grey);

    progressValue = 0.0;
    progressBar = new QuietProgressBar (progressValue);
    progressBar->setTitle (PanelTexts::progressTitle);
    addAndMakeVisible (progressBar);
    progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colours::silver);
    progressBar->setColour (juce::ProgressBar::foregroundColourId, juce::Colours::blue);
    progressBar->setLookAndFeel (&progressLookAndFeel);

    progressLabel =
        new juce::Label (juce::String(), juce::String::formatted (PanelTexts::counterFormat, 0, getTotalImageBytes()));
    addAndMakeVisible (progressLabel);
    progressLabel->setJustificationType (juce::Justification::centredRight);
    progressFollower = std::make_unique<ProgressFollower> (*this);

    // Tab and Shift+Tab go round the enabled controls in reading order (the
    // framework skips disabled ones); the labels, the bar and the counter take
    // no focus. The panel is no focus container of its own: the window's
    // default focus then finds its controls, and the window has nothing else
    // that takes the focus, so Tab stays among them.
    int focusOrder = 0;
    for (auto* control : std::initializer_list<juce::Component*> { inputDeviceBox, outputDeviceBox, rescanButton,
                                                                   executeButton, exitButton })
        control->setExplicitFocusOrder (++focusOrder);

    setSize (PanelLayout::width, PanelLayout::height);
}

MainComponent::~MainComponent()
{
    // The worker goes first, as the window's close asks (see
    // stopRunAndClosePorts): it uses the devices, the buffer and the widgets.
    stopRunAndClosePorts();
    progressFollower.reset();

    progressBar->setLookAndFeel (nullptr);
    deleteAllChildren();
}

void MainComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colours::lightgrey); }

void MainComponent::resized()
{
    // A fixed layout: the window is not resizable.
    inputDeviceBox->setBounds (toRectangle (PanelLayout::inputList));
    outputDeviceBox->setBounds (toRectangle (PanelLayout::outputList));
    executeButton->setBounds (toRectangle (PanelLayout::executeButton));
    exitButton->setBounds (toRectangle (PanelLayout::exitButton));
    rescanButton->setBounds (toRectangle (PanelLayout::rescanButton));
    progressBar->setBounds (toRectangle (PanelLayout::progressBar));
    progressLabel->setBounds (toRectangle (PanelLayout::progressCounter));
}

void MainComponent::comboBoxChanged (juce::ComboBox*)
{
    // "Execute" reads the choice when it is pressed.
    repaint();
}

void MainComponent::updateMIDIDeviceList()
{
    inputDeviceNames.clear();
    outputDeviceNames.clear();
    inputDeviceBox->clear (juce::dontSendNotification);
    outputDeviceBox->clear (juce::dontSendNotification);

    inputDeviceNames = services.midi.getInputDeviceNames();
    fillDeviceList (*inputDeviceBox, inputDeviceNames);

    outputDeviceNames = services.midi.getOutputDeviceNames();
    fillDeviceList (*outputDeviceBox, outputDeviceNames);
}

bool MainComponent::showProgress()
{
    const int written = bytesToShow.load();

    if (written == bytesShown)
        return false;

    bytesShown = written;
    progressValue = (double) written / (double) getTotalImageBytes();
    progressBar->showValue (progressValue);
    progressLabel->setText (juce::String::formatted (PanelTexts::counterFormat, written, getTotalImageBytes()),
                            juce::sendNotification);
    return true;
}

void MainComponent::progressMoved (int bytes)
{
    bytesToShow.store (bytes);
    progressFollower->progressMoved();
}

void MainComponent::showFinalProgress() { progressFollower->end(); }

void MainComponent::showBox (BoxIcon icon, const juce::String& text)
{
    // From the worker the presenter waits for the message thread to show the
    // box, and gives way to the exit request as the engine needs.
    boxes.showMessageBox (iconOf (icon), boxTitle (icon), text, PanelTexts::boxButton);
}

void MainComponent::runConcluded (RunOutcome)
{
    // Whatever the ending, "Exit" alone comes back: one start of the
    // application performs at most one update.
    //
    // The lock is taken for this thread, so that it gives up when the panel is
    // being destroyed and the message thread is waiting for us.
    const juce::MessageManagerLock mml (this);

    if (mml.lockWasGained())
    {
        showFinalProgress();
        exitButton->setEnabled (true);

        // The focus was let go as the controls were disabled at the start:
        // on "Exit", a keyboard user can quit at once.
        if (exitButton->isShowing())
            exitButton->grabKeyboardFocus();
    }
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == exitButton)
    {
        juce::JUCEApplication::quit();
    }
    else if (button == executeButton)
    {
        if (! imagesLoaded())
        {
            showBox (BoxIcon::warning, imagesNotLoadedText);
            return;
        }

        const int input = inputDeviceBox->getSelectedItemIndex();
        const int output = outputDeviceBox->getSelectedItemIndex();
        const auto refusal = openPorts (input, inputDeviceNames[input], output, outputDeviceNames[output]);

        if (refusal.isNotEmpty())
        {
            showBox (BoxIcon::warning, refusal);
            return;
        }

        executeButton->setEnabled (false);
        exitButton->setEnabled (false);
        rescanButton->setEnabled (false);
        inputDeviceBox->setEnabled (false);
        outputDeviceBox->setEnabled (false);

        bytesToShow = 0;
        progressFollower->begin();
        startThread();
    }
    else if (button == rescanButton)
    {
        updateMIDIDeviceList();
        executeButton->setEnabled (! outputDeviceNames.isEmpty() && ! inputDeviceNames.isEmpty());
    }
}
