#include "tools/virtual_pedal/PedalOptions.h"

#include <ostream>

void printPedalUsage (std::ostream& out)
{
    out << "Usage: toskel-virtual-pedal [options]\n"
           "A simulated Pelvaro pedal on the ALSA sequencer: one port named\n"
           "\"Virtual Pedal (simulation)\" that the updater lists as its input and output.\n"
           "It writes its flash and capture after a \"processed\" command, on SIGUSR1, and\n"
           "on SIGTERM or SIGINT, after which it exits. On SIGUSR2 it prints the number of\n"
           "code packets received so far.\n"
        << pedalSetupUsage
        << "  --input-pool CELLS    the sequencer input pool (default 2000; the kernel's default is 200)\n"
           "  --read-delay-ms MS    wait MS before each read of the sequencer (a reader that lags)\n"
           "  --raw-midi FILE       hold this raw MIDI device file (/dev/snd/midiC1D0) instead of\n"
           "                        a sequencer port: a USB-MIDI gadget's own end, which no\n"
           "                        sequencer client then sees\n";
}

std::vector<ToolOption> PedalOptions::portOptions()
{
    // A count up to 100000; a pool of no cells cannot take a message.
    const auto count = [] (int& target, bool zeroAllowed)
    {
        return [&target, zeroAllowed] (const std::string& value)
        {
            const auto n = parseNumber (value);
            if (! n || *n > 100000 || (! zeroAllowed && *n == 0))
                return false;
            target = (int) *n;
            return true;
        };
    };

    return { { "--input-pool", true, count (inputPoolCells, false) },
             { "--read-delay-ms", true, count (readDelayMillis, true) },
             { "--raw-midi", true,
               [this] (const std::string& value)
               {
                   rawMidiDevice = value;
                   return ! value.empty();
               } } };
}
