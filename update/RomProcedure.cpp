#include "update/UpdateEngine.h"

#include "firmware/DeviceFirmData.h"
#include "sysex/SysExMessages.h"
#include "update/RunRecordFormat.h"

// The ROM procedure: erase the three flash regions and write the three images,
// in six fixed steps, on the worker thread. Every command goes through the
// exchange; a failing step shows its own box and ends the procedure.

namespace
{
// How the record names a region: by its address in the memory map.
juce::String regionName (unsigned int address)
{
    if (address == (unsigned int) DeviceFirmData::getBootRomDataAddress())
        return "boot";
    if (address == (unsigned int) DeviceFirmData::getFSRomDataAddress())
        return "FS";
    if (address == (unsigned int) DeviceFirmData::getMainRomDataAddress())
        return "main";
    return "unknown";
}
} // namespace

void UpdateEngine::createRomProcessList()
{
    romProcessList.clear();

    const auto erase = [this] (int address, int size) {
        romProcessList.add ({ 0, (uint32_t) address, (uint32_t) size, nullptr, 0 });
    };

    const auto write = [this] (int address, int size, juce::MemoryBlock& image)
    {
        romProcessList.add ({ 1, (uint32_t) address, (uint32_t) size, static_cast<unsigned char*> (image.getData()),
                              (uint32_t) image.getSize() });
    };

    // Main is erased first and written last; boot is erased and written before
    // FS is erased.
    erase (DeviceFirmData::getMainRomDataAddress(), DeviceFirmData::getMainRomDataSize());
    erase (DeviceFirmData::getBootRomDataAddress(), DeviceFirmData::getBootRomDataSize());
    write (DeviceFirmData::getBootRomDataAddress(), DeviceFirmData::getBootRomDataSize(), bootImage);
    erase (DeviceFirmData::getFSRomDataAddress(), DeviceFirmData::getFSRomDataSize());
    write (DeviceFirmData::getFSRomDataAddress(), DeviceFirmData::getFSRomDataSize(), fsImage);
    write (DeviceFirmData::getMainRomDataAddress(), DeviceFirmData::getMainRomDataSize(), mainImage);
}

int UpdateEngine::romProcedure()
{
    for (int i = 0; i < romProcessList.size(); ++i)
    {
        const auto step = romProcessList[i];
        const int result = step.processType == 0
                               ? update_RomErase (step.romAddress, step.romSize)
                               : update_RomWrite (step.romAddress, step.romSize, step.data, step.dataSize);

        if (result == StepResult::exitRequested)
            return StepResult::exitRequested;

        if (result != StepResult::success)
            return RomProcedureResult::failed;
    }

    return RomProcedureResult::success;
}

int UpdateEngine::update_RomErase (unsigned int romAddress, unsigned int romSize)
{
    createRomEraseMessage (romAddress, romSize);

    if (threadShouldExit())
        return StepResult::exitRequested;

    record.stepStarted ("erase " + regionName (romAddress) + " region (" + RunRecord::hexAddress (romAddress) + ", "
                        + juce::String (romSize) + " bytes)");

    // Sent once: an erase is never repeated, whatever the ending.
    const auto ending = exchange (sendBuffer.get(), VendorCommand::eraseBodyLength, commandPollLimit);

    // A timeout leaves resultCode at "none", as the exchange set it.
    if (ending == ExchangeEnding::reply || ending == ExchangeEnding::unmatched)
        resultCode = stepResult (ending, replyStatus.load(), true);

    record.stepEnded (stepResultText (ending));

    if (ending == ExchangeEnding::reply && resultCode == StepResult::success)
        return resultCode;

    return endFailedStep (Step::erase, ending);
}

int UpdateEngine::update_RomWrite (unsigned int romAddress, unsigned int /*romSize*/, unsigned char* data,
                                   unsigned int dataSize)
{
    // The region's size is not consulted: the step writes exactly the image.
    writeOffset = 0;

    record.stepStarted ("write " + regionName (romAddress) + " image at " + RunRecord::hexAddress (romAddress) + " ("
                        + juce::String (dataSize) + " bytes)");
    int packets = 0;
    const auto endStep = [&] (const juce::String& result)
    { record.stepEnded (result + ", " + juce::String (packets) + " packets acknowledged"); };

    do
    {
        if (threadShouldExit())
        {
            endStep (stepResultText (ExchangeEnding::exit));
            return StepResult::exitRequested;
        }

        const auto packetAddress = romAddress + writeOffset;
        chunkLength = dataSize - writeOffset < (uint32_t) packetSize ? dataSize - writeOffset : (uint32_t) packetSize;
        auto* packetData = data + writeOffset;

        // Silence is answered by sending the same packet again; a reply with a
        // failing status never is. A send the MIDI system failed counts as
        // one of the packet's sends and is followed by a short pause instead
        // of the wait for an answer that cannot come.
        auto ending = ExchangeEnding::timeout;

        for (int attempt = 0;; ++attempt)
        {
            if (attempt > 0)
                record.resend (packetAddress, chunkLength, attempt + 1);

            const int length = createCodePacketMessage (packetAddress, (int) chunkLength, packetData);
            ending = exchange (sendBuffer.get(), length, packetPollLimit);

            const bool sendFailed = ending == ExchangeEnding::sendFailed;
            if (sendFailed)
                record.sendFailed (packetAddress, chunkLength, attempt + 1, lastSendFailure);
            else if (ending != ExchangeEnding::timeout)
                break;

            // An exit request that came during the last pause of the wait must
            // not let another copy of the packet leave. A packet none of whose
            // sends was answered, whether they left or failed, ends as a
            // timeout: the pedal never acknowledged it.
            const bool exitDuringPause = sendFailed && attempt < maxPacketResends && ! pauseAfterFailedSend();
            if (attempt == maxPacketResends || exitDuringPause || threadShouldExit())
            {
                endStep (threadShouldExit() ? stepResultText (ExchangeEnding::exit)
                                            : "no answer to the packet at " + RunRecord::hexAddress (packetAddress));
                return endFailedStep (Step::codePacket, ExchangeEnding::timeout);
            }
        }

        if (ending != ExchangeEnding::exit)
            resultCode = stepResult (ending, replyStatus.load(), true);

        // The answers still owed to earlier sends of a resent packet are
        // waited for before the next command leaves, so that none of them is
        // taken for the next command's (see ReplyLedger).
        if (ending == ExchangeEnding::reply && resultCode == StepResult::success && replyLedger.owed() > 0)
        {
            ending = settleReplies (ReplyLedger::Settling::untilNothingOwed);

            if (ending == ExchangeEnding::unmatched)
                resultCode = StepResult::otherFailure;
        }

        if (ending != ExchangeEnding::reply || resultCode != StepResult::success)
        {
            endStep (stepResultText (ending) + " at the packet at " + RunRecord::hexAddress (packetAddress));
            return endFailedStep (Step::codePacket, ending);
        }

        writeOffset += chunkLength;
        bytesWritten += (int) chunkLength;
        ++packets;

        // Shown by whoever watches the run (see progressMoved).
        progressMoved (bytesWritten);
    } while (writeOffset < dataSize);

    endStep (RunRecordFormat::stepOk);
    return resultCode;
}
