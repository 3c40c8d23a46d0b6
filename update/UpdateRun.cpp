#include "ui/MainComponent.h"

#include "sysex/SysExMessages.h"

#include <cstring>

// The body of the worker thread "SysExThread": one whole update, from the
// identity request to the completion box. Every failure ends the run with one
// box; a request to exit ends it silently. Whatever the ending, "Exit" is
// enabled again and nothing else is: one start of the application performs at
// most one update.

namespace
{
// Poll limits, counted in pauses of the wait (1 ms each in the product).
constexpr int commandPollLimit = 30000;
} // namespace

void MainComponent::showRunErrorBox (const juce::String& message)
{
    if (! threadShouldExit())
        showErrorBox (message);
}

ExchangeEnding MainComponent::exchange (const unsigned char* bytes, int length, int pollLimit)
{
    // Both are reset before the command leaves, so that a reply arriving at
    // once is never wiped out.
    resultCode = -1;
    replyStatus.store (-1);

    midiOutput->sendMessageNow (juce::MidiMessage::createSysExMessage (bytes, length));

    for (int sleeps = 0;;)
    {
        if (replyStatus.load() != -1)
            return ExchangeEnding::reply;

        if (threadShouldExit())
            return ExchangeEnding::exit;

        services.sleeper.sleepOnePoll();

        // After the last pause the status is not looked at again: the wait
        // ends as a timeout even when a reply came during that pause.
        if (++sleeps >= pollLimit)
            return ExchangeEnding::timeout;
    }
}

void MainComponent::run()
{
    // Status mapping of the version-up and processed steps, tested in the
    // order 11, 255, 0; anything else (an exit ending's -1 included) is 100.
    const auto mapStatus = [] (int status)
    {
        if (status == 11)
            return 2;
        if (status == 255)
            return 1;
        if (status == 0)
            return 0;
        return 100;
    };

    // Copies a four-byte vendor template to sendBuffer and puts the accepted
    // model code into its device-code byte.
    const auto prepareVendorCommand = [this] (const unsigned char* commandTemplate)
    {
        std::memcpy (sendBuffer.get(), commandTemplate, 4);
        sendBuffer[VendorCommand::deviceCodeOffset] = (unsigned char) (deviceCode.load() & 0xFF);
    };

    // The four steps; every return is an end of the run.
    [&]
    {
        // 1. Identify: the template as it stands, with no device code.
        if (threadShouldExit())
            return;

        const auto identity = exchange (exd_id, (int) sizeof (exd_id), commandPollLimit);

        if (identity == ExchangeEnding::timeout)
        {
            showRunErrorBox ("Time out error(1)");
            return;
        }

        if (replyStatus.load() != 0)
        {
            showRunErrorBox ("Illegal device connected.");
            return;
        }

        // 2. Version-up.
        if (threadShouldExit())
            return;

        prepareVendorCommand (exd_versionup);

        if (exchange (sendBuffer.get(), 4, commandPollLimit) == ExchangeEnding::timeout)
        {
            showRunErrorBox ("Time out error(2)");
            return;
        }

        resultCode = mapStatus (replyStatus.load());

        if (resultCode == 2)
        {
            showRunErrorBox ("Please set the Version-up mode.");
            return;
        }

        if (resultCode != 0)
        {
            showRunErrorBox ("Transfer error occurred.");
            return;
        }

        // 3. ROM procedure: a failing step has shown its own box.
        if (threadShouldExit())
            return;

        createRomProcessList();

        if (romProcedure() != 0)
            return;

        // 4. Processed.
        if (threadShouldExit())
            return;

        prepareVendorCommand (exd_processed);

        if (exchange (sendBuffer.get(), 4, commandPollLimit) == ExchangeEnding::timeout)
        {
            showRunErrorBox ("Time out error(5)");
            return;
        }

        resultCode = mapStatus (replyStatus.load());

        if (resultCode != 0)
        {
            showRunErrorBox ("Transfer error occurred.");
            return;
        }

        if (! threadShouldExit())
            services.alerts.showMessageBox (juce::MessageBoxIconType::InfoIcon, {}, "Firmware update completed!", "OK");
    }();

    // The lock is taken for this thread, so that it gives up when the panel is
    // being destroyed and the message thread is waiting for us.
    const juce::MessageManagerLock mml (this);

    if (mml.lockWasGained())
        exitButton->setEnabled (true);
}
