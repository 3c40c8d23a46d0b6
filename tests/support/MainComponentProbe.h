#pragma once

#include "ui/MainComponent.h"

// Tests read and drive the panel's private state through this one friend.
struct MainComponentProbe
{
    MainComponent& panel;

    juce::ComboBox& inputBox() { return *panel.inputDeviceBox; }
    juce::ComboBox& outputBox() { return *panel.outputDeviceBox; }
    juce::TextButton& executeButton() { return *panel.executeButton; }
    juce::TextButton& exitButton() { return *panel.exitButton; }
    juce::TextButton& rescanButton() { return *panel.rescanButton; }
    QuietProgressBar& progressBar() { return *panel.progressBar; }
    juce::Label& progressLabel() { return *panel.progressLabel; }

    bool imagesOk() const { return panel.bootImageOk && panel.fsImageOk && panel.mainImageOk; }
    bool bootImageOk() const { return panel.bootImageOk; }
    bool fsImageOk() const { return panel.fsImageOk; }
    bool mainImageOk() const { return panel.mainImageOk; }
    void setImageOk (bool boot, bool fs, bool main)
    {
        panel.bootImageOk = boot;
        panel.fsImageOk = fs;
        panel.mainImageOk = main;
    }
    const juce::MemoryBlock& bootImage() const { return panel.bootImage; }
    const juce::MemoryBlock& fsImage() const { return panel.fsImage; }
    const juce::MemoryBlock& mainImage() const { return panel.mainImage; }
    int totalImageBytes() const { return panel.totalImageBytes; }
    int bytesWritten() const { return panel.bytesWritten; }
    double progressValue() const { return panel.progressValue; }

    bool hasInput() const { return panel.midiInput != nullptr; }
    bool hasOutput() const { return panel.midiOutput != nullptr; }

    int replyStatus() const { return panel.replyStatus.load(); }
    void setReplyStatus (int v) { panel.replyStatus = v; }
    const ReplyLedger& replyLedger() const { return panel.replyLedger; }
    int replyCount() const { return panel.replyLedger.replies(); }
    int failedReplyCount() const { return panel.replyLedger.failedReplies(); }
    // As "Execute" leaves it: for tests that run several steps by hand, each
    // as if it were the first of a run.
    void resetReplyCounts() { panel.replyLedger.reset(); }
    int deviceCode() const { return panel.deviceCode.load(); }
    void setDeviceCode (int v) { panel.deviceCode = v; }
    int resultCode() const { return panel.resultCode; }
    unsigned char* sendBuffer() { return panel.sendBuffer.get(); }
    juce::Array<_RomProcess, juce::DummyCriticalSection, 8>& romProcessList() { return panel.romProcessList; }

    // Puts other images in place of the loaded ones, as a successful load of
    // them would leave the panel: for runs with small images of known layout.
    void setImages (const juce::MemoryBlock& boot, const juce::MemoryBlock& fs, const juce::MemoryBlock& main)
    {
        panel.bootImage = boot;
        panel.fsImage = fs;
        panel.mainImage = main;
        panel.totalImageBytes = (int) (boot.getSize() + fs.getSize() + main.getSize());
        setImageOk (true, true, true);
        panel.progressLabel->setText (juce::String::formatted ("0/%d", panel.totalImageBytes),
                                      juce::dontSendNotification);
    }

    // Opens the given device ports as "Execute" would, without starting a run:
    // for tests of the input callback and the exchange.
    void setPorts (std::unique_ptr<MidiInputPort> in, std::unique_ptr<MidiOutputPort> out)
    {
        panel.midiInput = std::move (in);
        panel.midiOutput = std::move (out);
        panel.listeningSource = panel.midiInput != nullptr ? panel.midiInput->getSourceIdentity() : nullptr;
    }
};
