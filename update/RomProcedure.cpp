#include "ui/MainComponent.h"

#include "firmware/DeviceFirmData.h"
#include "sysex/SysExMessages.h"

// The ROM procedure: erase the three flash regions and write the three images,
// in six fixed steps, on the worker thread. Every command goes through the
// exchange; a failing step shows its own box and ends the procedure.

void MainComponent::createRomProcessList()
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

int MainComponent::romProcedure()
{
    for (int i = 0; i < romProcessList.size(); ++i)
    {
        const auto step = romProcessList[i];
        const int result = step.processType == 0
                               ? update_RomErase (step.romAddress, step.romSize)
                               : update_RomWrite (step.romAddress, step.romSize, step.data, step.dataSize);

        if (result != 0)
            return -1;
    }

    return 0;
}

int MainComponent::update_RomErase (unsigned int romAddress, unsigned int romSize)
{
    createRomEraseMessage (romAddress, romSize);

    // On an exit request resultCode goes back unchanged, usually 0, so the
    // procedure may go on to the next step. That is safe: every step and the
    // run test the request again before they send or show anything, so
    // nothing more leaves and no box appears. The write step does the same.
    if (threadShouldExit())
        return resultCode;

    // Sent once: an erase is never repeated, whatever the ending.
    const auto ending = exchange (sendBuffer.get(), VendorCommand::eraseBodyLength, commandPollLimit);

    if (ending == ExchangeEnding::timeout)
    {
        showRunErrorBox (failureText (Step::erase, Failure::timeout));
        return resultCode;
    }

    resultCode = stepResult (ending, replyStatus.load(), true);

    if (resultCode == StepResult::success)
        return resultCode;

    showRunErrorBox (
        failureText (Step::erase, ending == ExchangeEnding::unmatched ? Failure::unmatched : failureOf (resultCode)));

    return resultCode;
}

int MainComponent::update_RomWrite (unsigned int romAddress, unsigned int /*romSize*/, unsigned char* data,
                                    unsigned int dataSize)
{
    // The region's size is not consulted: the step writes exactly the image.
    writeOffset = 0;

    do
    {
        if (threadShouldExit())
            return resultCode;

        const auto packetAddress = romAddress + writeOffset;
        chunkLength = dataSize - writeOffset < (uint32_t) packetSize ? dataSize - writeOffset : (uint32_t) packetSize;
        auto* packetData = data + writeOffset;

        // Silence is answered by sending the same packet again; a reply with a
        // failing status never is.
        auto ending = ExchangeEnding::timeout;
        int attempt = 0;

        for (;; ++attempt)
        {
            const int length = createCodePacketMessage (packetAddress, (int) chunkLength, packetData);
            ending = exchange (sendBuffer.get(), length, packetPollLimit);

            if (ending != ExchangeEnding::timeout)
                break;

            if (attempt == maxPacketResends)
            {
                showRunErrorBox (failureText (Step::codePacket, Failure::timeout));
                return resultCode;
            }

            // An exit request that came during the last pause of the wait must
            // not let another copy of the packet leave.
            if (threadShouldExit())
                return resultCode;
        }

        resultCode = stepResult (ending, replyStatus.load(), true);

        // The answers still owed to earlier sends of a resent packet are
        // waited for before the next command leaves, so that none of them is
        // taken for the next command's (see ReplyLedger).
        if (resultCode == StepResult::success && replyLedger.owed() > 0)
        {
            ending = settleReplies (ReplyLedger::Settling::untilNothingOwed);

            // An exit request ends the step as an exit during a wait does.
            if (ending != ExchangeEnding::reply)
                resultCode = StepResult::otherFailure;
        }

        if (resultCode == StepResult::success)
        {
            writeOffset += chunkLength;
            bytesWritten += (int) chunkLength;
        }
        else if (! threadShouldExit())
        {
            showErrorBox (failureText (Step::codePacket, ending == ExchangeEnding::unmatched ? Failure::unmatched
                                                                                             : failureOf (resultCode)));
            return resultCode;
        }

        // Shown by the panel on the message thread (see bytesToShow).
        publishProgress (bytesWritten);
    } while (writeOffset < dataSize);

    return resultCode;
}
