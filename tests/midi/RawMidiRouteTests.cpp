// Which output ports are written through a card's raw MIDI device, and which
// subdevice: a wrong answer either cuts every code packet (a card's port left on
// the sequencer) or writes the pedal's bytes to another device.

#include "midi/RawMidiRoute.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
// Two tables of cases pin down the steps from a port to the raw device name that is opened. The
// first turns a sequencer identifier into client and port numbers, or into nothing when the text
// is malformed. The second takes the card number, the port's name and the card's subdevices and
// expects either one address or none. A last test fixes how such an address is spelled as a device
// name.
struct IdentifierCase
{
    const char* identifier;
    std::optional<SequencerAddress> expected;
};

class SequencerIdentifier : public ::testing::TestWithParam<IdentifierCase>
{
};

TEST_P (SequencerIdentifier, ReadsClientAndPort)
{
    const auto& c = GetParam();
    const auto address = sequencerAddressFromIdentifier (c.identifier);
    // ASSERT and not EXPECT: when just one side holds a value the test must stop here, since the
    // lines below dereference both.
    ASSERT_EQ (address.has_value(), c.expected.has_value()) << c.identifier;
    if (address)
    {
        EXPECT_EQ (address->client, c.expected->client) << c.identifier;
        EXPECT_EQ (address->port, c.expected->port) << c.identifier;
    }
}

// Just two numbers joined by one dash are accepted, so "128-3" gives client 128, port 3. A missing
// half, a third part, a letter or a leading space gives no address, not a partial one.
INSTANTIATE_TEST_SUITE_P (
    Identifiers, SequencerIdentifier,
    ::testing::Values (IdentifierCase { "24-0", SequencerAddress { 24, 0 } },
                       IdentifierCase { "128-3", SequencerAddress { 128, 3 } },
                       IdentifierCase { "20-32", SequencerAddress { 20, 32 } }, IdentifierCase { "", std::nullopt },
                       IdentifierCase { "24", std::nullopt }, IdentifierCase { "24-", std::nullopt },
                       IdentifierCase { "-0", std::nullopt }, IdentifierCase { "24-0-1", std::nullopt },
                       IdentifierCase { "a-0", std::nullopt }, IdentifierCase { " 24-0", std::nullopt }));

struct RouteCase
{
    const char* what;
    // The card that owns the port's client, or -1 for a client that belongs to no card, such as an
    // application.
    int clientCard;
    std::string portName;
    std::vector<RawMidiSubdevice> cardOutputs;
    std::optional<RawMidiAddress> expected;
};

class CardPortRoute : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P (CardPortRoute, ChoosesTheSubdeviceNamedLikeThePort)
{
    const auto& c = GetParam();
    const auto route = rawMidiOutputForPort (c.clientCard, c.portName, c.cardOutputs);
    ASSERT_EQ (route.has_value(), c.expected.has_value()) << c.what;
    if (route)
    {
        // Compared as device names, so card, device and subdevice are all checked in one string.
        EXPECT_EQ (route->deviceName(), c.expected->deviceName()) << c.what;
    }
}

const std::vector<RawMidiSubdevice> twoPortInterface {
    { 0, 0, "Interface MIDI 1" },
    { 0, 1, "Interface MIDI 2" },
};

// A route needs exactly one subdevice with the port's name. "Interface MIDI 2" on card 3 matches
// the entry { 0, 1 } and gives { 3, 0, 1 }. Two subdevices called "Twin" give none, as either
// could be the wrong one, and an empty name never counts as a match, even with an equally empty
// one.
INSTANTIATE_TEST_SUITE_P (
    Ports, CardPortRoute,
    ::testing::Values (
        RouteCase { "the USB-MIDI pedal",
                    2,
                    "Virtual Pedal USB MIDI 1",
                    { { 0, 0, "Virtual Pedal USB MIDI 1" } },
                    RawMidiAddress { 2, 0, 0 } },
        RouteCase { "the second port of a card", 3, "Interface MIDI 2", twoPortInterface, RawMidiAddress { 3, 0, 1 } },
        RouteCase { "a port on the card's second device",
                    1,
                    "Synth Out",
                    { { 0, 0, "Keys Out" }, { 1, 0, "Synth Out" } },
                    RawMidiAddress { 1, 1, 0 } },
        RouteCase { "an application's port, even with a card's name", -1, "Interface MIDI 1", twoPortInterface,
                    std::nullopt },
        RouteCase { "a card's own sequencer client (virtual MIDI)",
                    1,
                    "VirMIDI 1-0",
                    { { 0, 0, "" }, { 0, 1, "" } },
                    std::nullopt },
        RouteCase {
            "a name shared by two subdevices", 2, "Twin", { { 0, 0, "Twin" }, { 1, 0, "Twin" } }, std::nullopt },
        RouteCase { "an unnamed port beside unnamed subdevices", 2, "", { { 0, 0, "" } }, std::nullopt },
        RouteCase { "a card without outputs", 2, "Virtual Pedal USB MIDI 1", {}, std::nullopt }));

TEST (RawMidiAddress, IsOpenedByCardDeviceAndSubdevice)
{
    EXPECT_EQ ((RawMidiAddress { 2, 0, 1 }).deviceName(), "hw:2,0,1");
    EXPECT_EQ ((RawMidiAddress { 10, 3, 15 }).deviceName(), "hw:10,3,15");
    EXPECT_EQ ((RawMidiAddress { 10, 3, 15 }).devicePath(), "/dev/snd/midiC10D3");
}

// The record's MIDI line says which way the run's messages took: a helper
// tells a card's port written through its raw device from one on the
// sequencer by it, and finds the device file another program may hold.
TEST (AlsaRoute, NamesTheSequencerPortsAndTheCardsRawDevice)
{
    struct Case
    {
        const char* input;
        const char* output;
        std::optional<RawMidiAddress> card;
        const char* line;
    };
    const Case cases[] = {
        { "24-0", "24-0", RawMidiAddress { 2, 0, 0 },
          "ALSA library 1.2.8; input through the sequencer, port 24:0; output through the card's raw MIDI device "
          "hw:2,0,0 (/dev/snd/midiC2D0)" },
        { "128-0", "129-1", std::nullopt,
          "ALSA library 1.2.8; input through the sequencer, port 128:0; output through the sequencer, port 129:1" },
        // The input did not open: the output was never tried.
        { "24-0", "", std::nullopt, "ALSA library 1.2.8; input through the sequencer, port 24:0" },
        // An identifier of another form is written as it is.
        { "odd", "24-1", std::nullopt,
          "ALSA library 1.2.8; input through the sequencer, port odd; output through the sequencer, port 24:1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeAlsaRoute ("1.2.8", c.input, c.output, c.card), c.line);
}
} // namespace
