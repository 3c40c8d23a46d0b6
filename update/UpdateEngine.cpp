#include "update/UpdateEngine.h"

#include "firmware/DeviceFirmData.h"
#include "midi/OpenRefusal.h"
#include "sysex/SysExMessages.h"

#include <cstdio>

// The engine's life around its runs: the images taken at construction, the
// ports opened before a run, and the stop that waits for the worker.

UpdateEngine::UpdateEngine (const UpdaterServices& s)
    : UpdateEngine (s, loadFirmwareImages (s.images))
{
}

UpdateEngine::UpdateEngine (const UpdaterServices& s, FirmwareImages images)
    : juce::Thread ("SysExThread")
    , services (s)
{
    sendBuffer.reset (new unsigned char[(size_t) DeviceFirmData::getSizeSendbuffer()]);
    packetSize = DeviceFirmData::getPacketSize();
    writeOffset = 0;
    bytesWritten = 0;

    bootImage = std::move (images.boot);
    fsImage = std::move (images.fs);
    mainImage = std::move (images.main);
    bootImageOk = images.bootOk;
    fsImageOk = images.fsOk;
    mainImageOk = images.mainOk;
    totalImageBytes = images.totalBytes;
    imageProblems = images.problems;
}

int UpdateEngine::codePacketImageBytes (int productPacketSize, size_t largestWholeMessage)
{
    return VendorCommand::codePacketImageBytes (productPacketSize, largestWholeMessage);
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

    closePorts();
}

void UpdateEngine::closePorts()
{
    listeningSource = nullptr;
    if (midiInput != nullptr)
        midiInput->stop();
    midiInput.reset();
    midiOutput.reset();

    // What the system refused as the ports closed (a stop, a reset) belongs
    // to the run that used them: its record is written again with it.
    const auto late = services.midi.takeReports();
    if (late.isEmpty())
        return;
    for (const auto& line : late)
        record.midiReport (line);
    if (lastRecordFile != juce::File())
        lastRecordFile.replaceWithText (record.getText(), false, false, "\n");
}

juce::String UpdateEngine::openPorts (int inputIndex, const juce::String& inputName, int outputIndex,
                                      const juce::String& outputName)
{
    resultCode = 0;
    replyStatus = 0;
    replyLedger.reset();
    portRefusal = {};

    // The ports of the last run, if still open, close with its record.
    closePorts();
    lastRecordFile = juce::File();
    firstIdentityReply.reset();

    juce::String whyNot;
    midiInput = services.midi.openInput (inputIndex, this, &whyNot);

    if (midiInput == nullptr)
    {
        beginRecord (inputIndex, inputName, outputIndex, outputName);
        return refusePort (false, inputName, whyNot);
    }

    // An input that opened but would not start would leave the run waiting
    // for replies that cannot come: refused now, with the system's reason.
    listeningSource = midiInput->getSourceIdentity();
    if (! midiInput->start())
    {
        listeningSource = nullptr;
        midiInput.reset();
        beginRecord (inputIndex, inputName, outputIndex, outputName);
        return refusePort (false, inputName, services.midi.takeReports().joinIntoString ("; "));
    }

    midiOutput.reset();
    midiOutput = services.midi.openOutput (outputIndex, &whyNot);

    // Every command of a run leaves through the output: without it no run
    // starts. The input just opened is closed again, so that the user may
    // choose again.
    if (midiOutput == nullptr)
    {
        listeningSource = nullptr;
        midiInput->stop();
        midiInput.reset();
        beginRecord (inputIndex, inputName, outputIndex, outputName);
        return refusePort (true, outputName, whyNot);
    }

    beginRecord (inputIndex, inputName, outputIndex, outputName);

    // The code packets as long as the output delivers whole.
    const auto largestWhole = midiOutput->largestWholeMessage();
    packetSize = codePacketImageBytes (DeviceFirmData::getPacketSize(), largestWhole);
    record.codePackets (packetSize, largestWhole);

    outcome = RunOutcome::none;
    return {};
}

void UpdateEngine::beginRecord (int inputIndex, const juce::String& inputName, int outputIndex,
                                const juce::String& outputName)
{
    record.begin (services.origin, inputName, outputName);
    record.midiStack (services.midi.describeStack (inputIndex, outputIndex));
    record.addImage ("BOOT", bootImage);
    record.addImage ("FS", fsImage);
    record.addImage ("MAIN", mainImage);
}

// The user is told the box alone, as ever; the record (and the command line)
// say which port and why, since the usual cause, another program holding the
// port, is one the user can end.
juce::String UpdateEngine::refusePort (bool output, const juce::String& portName, const juce::String& reason)
{
    // A system that gave no reason still leaves a line that says so.
    portRefusal = { output, portName, reason.isNotEmpty() ? reason : juce::String (midiSystemDidNotOpenIt) };
    const juce::String box = output ? openOutputText : openInputText;

    record.portRefused (output, portName, portRefusal.reason);
    for (const auto& line : services.midi.takeReports())
        record.midiReport (line);
    record.end (RunOutcome::transferError, box);
    outcome = RunOutcome::transferError;
    writeRecord();
    return box;
}
