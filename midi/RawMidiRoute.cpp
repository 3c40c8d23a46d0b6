/*
 * Works out names, addresses and routes from plain values, without asking or opening a device. The
 * matching rule yields a card address or nothing, and such an optional later picks between the
 * card's wording and the sequencer's in the route line.
 */
#include "midi/RawMidiRoute.h"

#include <cctype>

namespace
{
// A decimal number of at most nine digits, nothing else.
std::optional<int> parseNumber (const std::string& text)
{
    // Nine digits reach at most 999,999,999, which fits a 32-bit int, so the sum below cannot
    // overflow; ten digits could.
    if (text.empty() || text.size() > 9)
        return std::nullopt;

    int value = 0;
    for (const char c : text)
    {
        // The cast matters because isdigit is undefined for the negative values a signed char can
        // hold.
        if (! std::isdigit ((unsigned char) c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string sequencerPort (const std::string& identifier)
{
    // "24-0" becomes "24:0"; an identifier that does not parse is shown unchanged.
    const auto address = sequencerAddressFromIdentifier (identifier);
    return address ? std::to_string (address->client) + ":" + std::to_string (address->port) : identifier;
}
} // namespace

std::optional<SequencerAddress> sequencerAddressFromIdentifier (const std::string& identifier)
{
    // The first dash splits the text, so "24-0-1" leaves "0-1" as the port, which parseNumber
    // refuses, as it does the empty client of "-1".
    const auto dash = identifier.find ('-');
    if (dash == std::string::npos)
        return std::nullopt;

    const auto client = parseNumber (identifier.substr (0, dash));
    const auto port = parseNumber (identifier.substr (dash + 1));
    if (! client || ! port)
        return std::nullopt;

    return SequencerAddress { *client, *port };
}

std::string RawMidiAddress::deviceName() const
{
    return "hw:" + std::to_string (card) + "," + std::to_string (device) + "," + std::to_string (subdevice);
}

std::string RawMidiAddress::devicePath() const
{
    // The subdevice has no place in the path: card 1, device 0, subdevice 3 is "hw:1,0,3" but
    // "/dev/snd/midiC1D0".
    return "/dev/snd/midiC" + std::to_string (card) + "D" + std::to_string (device);
}

std::optional<RawMidiAddress> rawMidiOutputForPort (int clientCard, const std::string& portName,
                                                    const std::vector<RawMidiSubdevice>& cardOutputs)
{
    if (clientCard < 0 || portName.empty())
        return std::nullopt;

    std::optional<RawMidiAddress> found;
    for (const auto& output : cardOutputs)
    {
        if (output.name != portName)
            continue;
        // A second match makes the name ambiguous, so the first one is given up too.
        if (found)
            return std::nullopt;
        found = RawMidiAddress { clientCard, output.device, output.subdevice };
    }
    return found;
}

std::string describeAlsaRoute (const std::string& alsaLibraryVersion, const std::string& inputIdentifier,
                               const std::string& outputIdentifier, const std::optional<RawMidiAddress>& cardOutput)
{
    std::string line = "ALSA library " + alsaLibraryVersion;
    if (! inputIdentifier.empty())
        line += "; input through the sequencer, port " + sequencerPort (inputIdentifier);
    // Tested before the identifier, since both can be set for a card's port and the sequencer
    // would otherwise be named.
    if (cardOutput)
        line += "; output through the card's raw MIDI device " + cardOutput->deviceName() + " ("
                + cardOutput->devicePath() + ")";
    else if (! outputIdentifier.empty())
        line += "; output through the sequencer, port " + sequencerPort (outputIdentifier);
    return line;
}
