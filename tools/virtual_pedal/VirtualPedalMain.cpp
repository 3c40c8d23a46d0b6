// toskel-virtual-pedal: the simulation's pedal model (flash, faults, link
// model, capture) behind a real ALSA sequencer port, so that the shipped
// updater can update it through the kernel's MIDI system exactly as it would
// update the pedal on a USB cable. Never part of the updater itself.

#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"
#include "tools/virtual_pedal/AlsaRawMidiPort.h"
#include "tools/virtual_pedal/AlsaSeqPort.h"
#include "tools/virtual_pedal/PedalOptions.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

namespace
{
const char* const portName = "Virtual Pedal (simulation)";
// A raw MIDI device's input buffer: a 4,700-byte code packet that arrives at
// a USB-MIDI gadget's high speed overruns the kernel's default 4,096 bytes
// before a reader on a busy machine gets to it.
constexpr size_t rawMidiInputBufferBytes = 1 << 16;

// The pedal model answers through a virtual MIDI input; this callback is that
// input's far end and puts every answer on the sequencer port.
class ReplyForwarder final : public juce::MidiInputCallback
{
public:
    void setPort (PedalPort* p) noexcept { port = p; }

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        if (auto* p = port.load())
            p->send ({ message.getRawData(), message.getRawData() + message.getRawDataSize() });
    }

private:
    std::atomic<PedalPort*> port { nullptr };
};

// Written beside and then renamed, so that a reader never sees half a file.
bool writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    const auto temporary = path + ".part";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        if (! out)
            return false;
    }
    return std::rename (temporary.c_str(), path.c_str()) == 0;
}

bool writeOutputs (const PedalOptions& options, const VirtualPedal& pedal, const char* why)
{
    bool ok = true;

    if (! options.flashFile.empty())
        ok = writeFile (options.flashFile, pedal.getFlash()) && ok;
    if (! options.captureFile.empty())
        ok = writeFile (options.captureFile, pedal.getCapture()) && ok;

    if (! options.flashFile.empty() || ! options.captureFile.empty())
        std::printf ("%s flash and capture (%s)\n", ok ? "wrote" : "could not write", why);
    std::fflush (stdout);
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    PedalOptions options;
    if (const auto status = readToolCommandLine (options, options.portOptions(), argc, argv, printPedalUsage))
        return *status;

    // The signals are taken by sigtimedwait() below; every thread started
    // from here on inherits the mask, so none of them is interrupted.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGUSR1);
    sigaddset (&signals, SIGUSR2);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    VirtualMidiSystem midi;
    midi.setInputDevices ({ portName });
    midi.setOutputDevices ({ portName });

    VirtualPedal pedal (midi, 0, VirtualPedal::TimeBase::realTime);
    options.applyTo (pedal);

    ReplyForwarder forwarder;
    auto replies = midi.openInput (0, &forwarder);
    replies->start();

    const auto toPedal = [&pedal] (std::vector<uint8_t> message)
    { pedal.messageFromHost (0, juce::MidiMessage (message.data(), (int) message.size())); };
    std::unique_ptr<PedalPort> port;
    if (options.rawMidiDevice.empty())
    {
        auto seqPort = std::make_unique<AlsaSeqPort> (portName, options.inputPoolCells, toPedal);
        seqPort->setReadDelayMillis (options.readDelayMillis);
        port = std::move (seqPort);
    }
    else
    {
        port = std::make_unique<AlsaRawMidiPort> (options.rawMidiDevice, rawMidiInputBufferBytes, toPedal);
    }

    if (! port->isOpen())
    {
        std::fprintf (stderr, "toskel-virtual-pedal: %s\n", port->error().c_str());
        return 1;
    }

    forwarder.setPort (port.get());

    std::printf ("%s ready: %s\n", portName, port->whereText().c_str());
    std::fflush (stdout);

    bool wroteAfterProcessed = false;
    int reportedPackets = 0;
    const timespec tick { 0, 50 * 1000 * 1000 };

    for (;;)
    {
        const int signal = sigtimedwait (&signals, nullptr, &tick);

        if (signal == SIGINT || signal == SIGTERM)
            break;

        if (signal == SIGUSR1)
            writeOutputs (options, pedal, "on request");

        // The count at once, without the capture's cost: a script that times
        // the updater's stop asks for it as the stop is asked for.
        if (signal == SIGUSR2)
        {
            std::printf ("code packets so far: %d\n", pedal.getCodePacketCount());
            std::fflush (stdout);
        }

        if (! wroteAfterProcessed && pedal.wasProcessed())
        {
            wroteAfterProcessed = true;
            writeOutputs (options, pedal, "after processed");
        }

        // Coarse progress, so that a script can act in the middle of a write.
        const int packets = pedal.getCodePacketCount();
        if (packets / 25 != reportedPackets / 25 || (reportedPackets == 0 && packets > 0))
        {
            std::printf ("code packets received: %d\n", packets);
            std::fflush (stdout);
        }
        reportedPackets = packets;
    }

    forwarder.setPort (nullptr);
    const bool written = writeOutputs (options, pedal, "on exit");
    std::printf ("received %d messages (%d code packets, %d resends), largest %zu bytes; %s\n",
                 pedal.getReceivedCount(), pedal.getCodePacketCount(), pedal.getResendCount(), port->largestMessage(),
                 port->countsText().c_str());
    std::fflush (stdout);

    return written ? 0 : 1;
}
