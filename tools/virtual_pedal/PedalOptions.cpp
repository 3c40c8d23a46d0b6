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
           "  --read-delay-ms MS    wait MS before each read of the sequencer (a reader that lags)\n";
}

std::optional<PedalOptions> parsePedalOptions (int argc, char** argv)
{
    PedalOptions o;

    for (int i = 1; i < argc; ++i)
    {
        const auto read = readPedalOption (o, argc, argv, i);

        if (read == OptionRead::taken)
            continue;
        if (read == OptionRead::bad)
            return std::nullopt;

        const std::string option = argv[i];

        if ((option != "--input-pool" && option != "--read-delay-ms") || i + 1 >= argc)
            return std::nullopt;

        const auto n = parseNumber (argv[++i]);
        if (! n || *n > 100000 || (option == "--input-pool" && *n == 0))
            return std::nullopt;
        (option == "--input-pool" ? o.inputPoolCells : o.readDelayMillis) = (int) *n;
    }

    return o;
}
