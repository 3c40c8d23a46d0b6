#include "update/UpdateEngine.h"

#include "firmware/DeviceFirmData.h"

#include <cstdio>

UpdateEngine::UpdateEngine (const UpdaterServices& s)
    : juce::Thread ("SysExThread")
    , services (s)
{
    sendBuffer.reset (new unsigned char[(size_t) DeviceFirmData::getSizeSendbuffer()]);
    packetSize = DeviceFirmData::getPacketSize();
    writeOffset = 0;
    totalImageBytes = 0;
    bytesWritten = 0;

    // May show up to three boxes, before the window builds any widget.
    loadFirmwareImages();
}

UpdateEngine::~UpdateEngine()
{
    // Derived classes have stopped the worker already; this is for the case
    // where construction failed half way.
    stopRunAndClosePorts();
    sendBuffer.reset();
}

void UpdateEngine::stopRunAndClosePorts()
{
    // The worker goes first: it uses the devices and the buffer. Every wait
    // of a run gives way to the exit request within a few milliseconds (a raw
    // MIDI write included), so it normally ends well inside the first wait.
    // It is never killed, as JUCE's stopThread would kill it once its wait ran
    // out: a thread killed inside ALSA, JUCE or the allocator leaves their
    // locks held, and the devices freed below would be freed under a send in
    // progress. A worker that outlasts the wait is stuck in a library call;
    // this goes on waiting for it, and says so, rather than free what it uses.
    if (isThreadRunning())
    {
        constexpr int stopWaitMs = sendCompletionLimitMs;
        constexpr int noticeEveryMs = 10000;
        signalThreadShouldExit();

        for (int waitedMs = 0, boundMs = stopWaitMs; ! waitForThreadToExit (boundMs); boundMs = noticeEveryMs)
        {
            waitedMs += boundMs;
            std::fprintf (stderr, "%s: the update worker has not stopped %d ms after it was asked to; waiting for it\n",
                          JUCE_APPLICATION_NAME_STRING, waitedMs);
        }
    }

    // The record of a run that was stopped is written here, by the thread
    // that stopped it, once the worker has ended: a slow disk then delays
    // neither the worker's stop nor its bound.
    if (recordPending.exchange (false))
        writeRecord();

    listeningSource = nullptr;
    if (midiInput != nullptr)
        midiInput->stop();
    midiInput.reset();
    midiOutput.reset();
}

juce::String UpdateEngine::openPorts (int inputIndex, const juce::String& inputName, int outputIndex,
                                      const juce::String& outputName)
{
    resultCode = 0;
    replyStatus = 0;
    replyLedger.reset();

    if (midiInput != nullptr)
    {
        listeningSource = nullptr;
        midiInput->stop();
        midiInput.reset();
    }

    midiInput = services.midi.openInput (inputIndex, this);

    if (midiInput == nullptr)
        return "Can't open MIDI In device.";

    listeningSource = midiInput->getSourceIdentity();
    midiInput->start();

    midiOutput.reset();
    midiOutput = services.midi.openOutput (outputIndex);

    // Every command of a run leaves through the output: without it no run
    // starts. The input just opened is closed again, so that the user may
    // choose again.
    if (midiOutput == nullptr)
    {
        listeningSource = nullptr;
        midiInput->stop();
        midiInput.reset();
        return "Can't open MIDI Out device.";
    }

    record.begin (services.origin, inputName, outputName);
    record.midiStack (services.midi.describeStack (inputIndex, outputIndex));
    record.addImage ("BOOT", bootImage);
    record.addImage ("FS", fsImage);
    record.addImage ("MAIN", mainImage);
    outcome = RunOutcome::none;
    return {};
}

void UpdateEngine::showErrorBox (const juce::String& message)
{
    services.alerts.showMessageBox (juce::MessageBoxIconType::WarningIcon, "ERROR", message, "OK");
}

void UpdateEngine::writeRecord()
{
    if (services.recordFolder == juce::File())
        return;

    const auto written = RunRecord::write (services.recordFolder, record.getText(), record.getStartTime());
    if (written.error.isNotEmpty())
        std::fprintf (stderr, "%s: no record of this update was kept: %s\n", JUCE_APPLICATION_NAME_STRING,
                      written.error.toRawUTF8());
}

void UpdateEngine::concludeRun (RunOutcome how, juce::MessageBoxIconType icon, const juce::String& text)
{
    record.end (how, text);
    outcome = how;

    // A run that was asked to stop is being waited for: its record is left to
    // the thread that waits (stopRunAndClosePorts). Any other is written now,
    // before its box: it is there even when nobody ever answers the box.
    if (how == RunOutcome::interrupted)
        recordPending = true;
    else
        writeRecord();

    if (text.isNotEmpty())
        services.alerts.showMessageBox (icon, icon == juce::MessageBoxIconType::InfoIcon ? juce::String() : "ERROR",
                                        text, "OK");
}
