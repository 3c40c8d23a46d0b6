// The codecs and body assembly of the SysEx link, without a panel. Expected
// bytes come from the protocol's tables and worked examples; properties are
// checked against zlib's CRC-32 and the unpacker of the receiving side.

#include "firmware/ProductSettings.h"
#include "sysex/SysExCodec.h"
#include "sysex/SysExDecode.h"
#include "sysex/SysExMessages.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

constexpr unsigned char M = ProductSettings::manufacturerId;
// Unpacked bytes can hold any value, so for Convert78 the guard proves something only past the
// length or capacity being checked.
constexpr unsigned char guardByte = 0xA5; // never a packed byte: it has bit 7 set

// Joins the parts in order, so an expected body can be written one field per row and compared as a
// single run of bytes.
Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

// Takes one draw of the generator per byte and keeps its low eight bits. The generator comes by
// reference, so successive calls continue one sequence, and the fixed seeds in the tests make each
// run repeat the same data.
Bytes randomBytes (std::mt19937& rng, size_t n)
{
    Bytes b (n);
    for (auto& x : b)
        x = (unsigned char) rng();
    return b;
}

// zlib inverts the CRC register at the end; the XOR undoes that, leaving the value CalcCrc32 is
// expected to return. For empty data zlib gives 0, so this gives 0xFFFFFFFF.
uint32_t zlibJamCrc (const Bytes& data) { return (uint32_t) crc32 (0L, data.data(), (uInt) data.size()) ^ 0xFFFFFFFFu; }

// One header byte for each started group of seven: 7 bytes take 7 + 13 / 7 = 8, 8 bytes take 8 +
// 14 / 7 = 10, and 0 bytes take 0 because 6 / 7 rounds down.
int packedLengthFor (int n) { return n + (n + 6) / 7; }

// Packs into a buffer with a guard zone behind the room the packing needs.
Bytes packGuarded (Bytes input, int& result, bool& guardIntact)
{
    const int room = packedLengthFor ((int) input.size());
    Bytes out ((size_t) room + 64, guardByte);
    result = Convert87 (out.data(), input.data(), (int) input.size());
    guardIntact = true;
    // The scan starts at the reported length, not at the computed room, so a length reported too
    // short shows up as well: the packed bytes behind it differ from the guard. The clamp keeps a
    // negative result from turning into a huge index.
    for (size_t i = (size_t) std::max (result, 0); i < out.size(); ++i)
        guardIntact = guardIntact && out[i] == guardByte;
    // Cut to the reported length, so comparing the vector with the expected bytes checks content
    // and length together.
    out.resize ((size_t) std::max (result, 0));
    return out;
}
} // namespace

// ---------------------------------------------------------------- packing

struct PackExample
{
    // Becomes the suffix of the test's name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    const char* name;
    Bytes input, packed;
};

class PackExamples : public ::testing::TestWithParam<PackExample>
{
};

TEST_P (PackExamples, GiveTheTableBytes)
{
    const auto& c = GetParam();
    int result = 0;
    bool guardIntact = false;
    const auto out = packGuarded (c.input, result, guardIntact);
    EXPECT_EQ (result, (int) c.packed.size());
    EXPECT_EQ (out, c.packed);
    EXPECT_TRUE (guardIntact);
}

// Each group of up to seven bytes is preceded by a header holding their top bits, the first byte's
// in bit 6 down to the seventh's in bit 0. In AlternatingTopBits the bytes 0x81, 0x83, 0x85 and
// 0x87 stand at positions 1, 3, 5 and 7, giving 0x40 + 0x10 + 0x04 + 0x01 = 0x55; the eighth byte,
// 0x88, opens a new group as 0x40, 0x08.
INSTANTIATE_TEST_SUITE_P (
    Convert87, PackExamples,
    ::testing::Values (
        PackExample { "ThreeBytes", { 0x80, 0x01, 0x7F }, { 0x40, 0x00, 0x01, 0x7F } },
        PackExample { "EightFF", Bytes (8, 0xFF), { 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x40, 0x7F } },
        PackExample { "AlternatingTopBits",
                      { 0x81, 0x02, 0x83, 0x04, 0x85, 0x06, 0x87, 0x88 },
                      { 0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x40, 0x08 } },
        PackExample {
            "FourteenCounting",
            { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 },
            { 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D } },
        // A short last group leaves the header bits of its missing positions clear.
        PackExample { "LoneTopBit", { 0x80 }, { 0x40, 0x00 } },
        PackExample { "SeventhPositionTopBit", { 0, 0, 0, 0, 0, 0, 0x80 }, { 0x01, 0, 0, 0, 0, 0, 0, 0 } },
        PackExample { "Empty", {}, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Convert87, ReportsThePackedLengthAndWritesNothingForNoInput)
{
    // Zero and negative lengths must both report 0. The others sit at the group edges: 7 fills one
    // group, 8 starts a second, and 4096 is 585 full groups plus one byte, so 4096 + 586 = 4682.
    const struct
    {
        int length, packed;
    } cases[] = { { 0, 0 }, { 1, 2 }, { 7, 8 }, { 8, 10 }, { 4096, 4682 }, { -1, 0 }, { -4096, 0 } };

    Bytes input (4096, 0xFF);
    for (const auto& c : cases)
    {
        // Larger than the longest packing here, 4682 bytes, so the byte just past the reported
        // length always exists. For a packed length of 0 that is the first byte, which shows that
        // nothing was written.
        Bytes out (4700, guardByte);
        EXPECT_EQ (Convert87 (out.data(), input.data(), c.length), c.packed) << "length " << c.length;
        EXPECT_EQ (out[(size_t) c.packed], guardByte) << "length " << c.length;
    }
}

// Every length an update packet can describe, sampled: packing then unpacking
// gives the input back, every packed byte is a MIDI data byte and nothing is
// written past the reported length.
TEST (Convert87, PackThenUnpackIsTheIdentityOverPacketLengths)
{
    std::mt19937 rng (87);
    std::vector<int> lengths;
    for (int n = 0; n <= 300; ++n)
        lengths.push_back (n);
    // 97 leaves 6 when divided by 7, so successive samples walk through all seven sizes of the
    // last group.
    for (int n = 301; n < 16383; n += 97)
        lengths.push_back (n);
    // 4095 is exactly 585 full groups, and 4096 and 4097 leave one and two bytes over. 16383 is
    // the largest length two 7-bit groups can carry.
    for (int n : { 4095, 4096, 4097, 16377, 16382, 16383 })
        lengths.push_back (n);

    for (int n : lengths)
    {
        const auto input = randomBytes (rng, (size_t) n);
        int result = 0;
        bool guardIntact = false;
        const auto packed = packGuarded (input, result, guardIntact);

        // Assertions rather than expectations: the first bad length ends the test instead of
        // repeating the failure for hundreds of others.
        ASSERT_EQ (result, packedLengthFor (n)) << "length " << n;
        ASSERT_TRUE (guardIntact) << "length " << n;
        for (auto b : packed)
            ASSERT_LT (b, 0x80) << "length " << n;

        Bytes unpacked ((size_t) n + 16, guardByte);
        // The capacity is exactly n, so the unpacker must accept a destination with no room to
        // spare; the 16 guard bytes behind it catch a write past the end.
        ASSERT_EQ (Convert78 (unpacked.data(), n, packed.data(), result), n) << "length " << n;
        for (size_t i = (size_t) n; i < unpacked.size(); ++i)
            ASSERT_EQ (unpacked[i], guardByte) << "length " << n;
        unpacked.resize ((size_t) n);
        ASSERT_EQ (unpacked, input) << "length " << n;
    }
}

// ---------------------------------------------------------------- unpacking

TEST (Convert78, RejectsWhatNoPackingProduces)
{
    // Each entry breaks one rule of the packed form. In 0x41, 0x00 bit 6 belongs to the one data
    // byte present, but bit 0 claims a top bit for a seventh byte that is absent. The last entry
    // is well formed, but its three data bytes do not fit a capacity of 2.
    const struct
    {
        const char* name;
        Bytes packed;
        int capacity;
    } cases[] = {
        { "header bit 7", { 0x80, 0x01 }, 16 },
        { "header bit of a missing position", { 0x41, 0x00 }, 16 },
        { "header bit of a missing position in a 6-byte group", { 0x01, 1, 2, 3, 4, 5, 6 }, 16 },
        { "data byte with bit 7", { 0x00, 0x80 }, 16 },
        { "data byte with bit 7 in a later group", { 0, 1, 2, 3, 4, 5, 6, 7, 0x00, 0xF7 }, 16 },
        { "lone header", { 0x00 }, 16 },
        { "lone header after a full group", { 0, 1, 2, 3, 4, 5, 6, 7, 0x00 }, 16 },
        { "destination too small", { 0x00, 1, 2, 3 }, 2 },
    };

    for (const auto& c : cases)
    {
        Bytes out (16, guardByte);
        EXPECT_EQ (Convert78 (out.data(), c.capacity, c.packed.data(), (int) c.packed.size()), -1) << c.name;
        // After a refusal the bytes inside the capacity are left unchecked; only those beyond it
        // must be untouched. With a capacity of 16 there are none, so this loop does its work in
        // the case with capacity 2.
        for (size_t i = (size_t) c.capacity; i < out.size(); ++i)
            EXPECT_EQ (out[i], guardByte) << c.name;
    }

    unsigned char none = 0;
    // A negative length is an error, whereas a length of 0 is a valid packing of nothing, even
    // into a destination with no capacity.
    EXPECT_EQ (Convert78 (&none, 1, &none, -1), -1);
    EXPECT_EQ (Convert78 (&none, 0, &none, 0), 0);
}

TEST (Convert78, UnpackedLengthInvertsThePackedLength)
{
    for (int n = 0; n <= 16383; ++n)
        ASSERT_EQ (unpackedLength (packedLengthFor (n)), n);

    // Besides the negative length, these are all one more than a multiple of 8 (4689 = 586 * 8 +
    // 1): the last group would be a header with no data byte, which no input length produces.
    for (int bad : { -1, 1, 9, 17, 4689 })
        EXPECT_EQ (unpackedLength (bad), -1) << bad;
}

// ---------------------------------------------------------------- CRC-32

TEST (CalcCrc32, TableIsTheStandardReflectedTable)
{
    const z_crc_t* zlibTable = get_crc_table();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (CRC32_table[i], (uint32_t) zlibTable[i]) << "entry " << i;

    // Two entries are also pinned as literals, so the check does not rest on zlib's table alone.
    EXPECT_EQ (CRC32_table[1], 0x77073096u);
    EXPECT_EQ (CRC32_table[255], 0x2D02EF8Du);
}

TEST (CalcCrc32, GivesTheWorkedExamples)
{
    const struct
    {
        const char* name;
        std::string data;
        uint32_t crc;
    } cases[] = {
        { "no bytes", "", 0xFFFFFFFFu },
        { "80 01 7F", std::string ("\x80\x01\x7F", 3), 0x382A6081u },
        // Not the standard check value 0xCBF43926: there is no final inversion.
        { "check string", "123456789", 0x340BC6D9u },
    };

    for (const auto& c : cases)
    {
        // Converts each char to unsigned char, so 0x80 in the string arrives as the byte 0x80 even
        // where char is signed.
        Bytes data (c.data.begin(), c.data.end());
        EXPECT_EQ (CalcCrc32 (data.data(), (int) data.size()), c.crc) << c.name;
    }
}

TEST (CalcCrc32, MatchesZlibWithoutTheFinalInversion)
{
    std::mt19937 rng (32);
    for (int round = 0; round < 500; ++round)
    {
        const auto data = randomBytes (rng, rng() % 20000);
        // CalcCrc32 takes a pointer to non-const bytes, hence the cast. The lengths run from 0 to
        // 19999, so empty input can occur too.
        ASSERT_EQ (CalcCrc32 (const_cast<unsigned char*> (data.data()), (int) data.size()), zlibJamCrc (data))
            << "length " << data.size();
    }
}

// ---------------------------------------------------------------- number groups

TEST (NumberGroups, FiveGroupsLeastSignificantFirst)
{
    // Each group holds seven bits, lowest first. 0x12345678 gives 0x78 from bits 0-6, 0x2C from
    // bits 7-13, 0x51 from bits 14-20, 0x11 from bits 21-27 and 0x01 from bits 28-31. Only four
    // bits remain for the fifth group, so its largest value is 0x0F.
    const struct
    {
        uint32_t value;
        Bytes groups;
    } cases[] = {
        { 0, { 0, 0, 0, 0, 0 } },
        { 0x7F, { 0x7F, 0, 0, 0, 0 } },
        { 0x80, { 0, 0x01, 0, 0, 0 } },
        { 0x040000, { 0, 0, 0x10, 0, 0 } },
        { 0x12345678u, { 0x78, 0x2C, 0x51, 0x11, 0x01 } },
        { 0x0FFFFFFFu, { 0x7F, 0x7F, 0x7F, 0x7F, 0x00 } },
        { 0x10000000u, { 0, 0, 0, 0, 0x01 } },
        { 0xFFFFFFFFu, { 0x7F, 0x7F, 0x7F, 0x7F, 0x0F } },
    };

    for (const auto& c : cases)
    {
        // One byte more than the five groups need, to show that the writer stops after the fifth.
        Bytes out (6, guardByte);
        writeGroups5 (out.data(), c.value);
        EXPECT_EQ (Bytes (out.begin(), out.begin() + 5), c.groups) << std::hex << c.value;
        EXPECT_EQ (out[5], guardByte);

        uint32_t back = 0;
        EXPECT_TRUE (readGroups5 (c.groups.data(), back));
        EXPECT_EQ (back, c.value);
    }

    uint32_t ignored = 0;
    // Two ways to be no valid number: a group with bit 7 set, and a fifth group of 0x10, which
    // would need a 33rd bit.
    const Bytes topBit { 0x80, 0, 0, 0, 0 }, fifthTooLarge { 0, 0, 0, 0, 0x10 };
    EXPECT_FALSE (readGroups5 (topBit.data(), ignored));
    EXPECT_FALSE (readGroups5 (fifthTooLarge.data(), ignored));
}

TEST (NumberGroups, TwoGroupLength)
{
    // The value is the first group plus 128 times the second: 4096 is 0 + 128 * 0x20, and 16383 is
    // 127 + 128 * 127, the largest that fits.
    const struct
    {
        int value;
        Bytes groups;
    } cases[] = { { 0, { 0, 0 } },   { 3, { 3, 0 } },          { 127, { 0x7F, 0 } },
                  { 128, { 0, 1 } }, { 4096, { 0x00, 0x20 } }, { 16383, { 0x7F, 0x7F } } };

    for (const auto& c : cases)
    {
        Bytes out (3, guardByte);
        writeGroups2 (out.data(), c.value);
        EXPECT_EQ (Bytes (out.begin(), out.begin() + 2), c.groups) << c.value;
        EXPECT_EQ (out[2], guardByte);

        // Starts outside the valid range, so a reader that returns true without storing a value
        // fails even for 0.
        int back = -1;
        EXPECT_TRUE (readGroups2 (c.groups.data(), back));
        EXPECT_EQ (back, c.value);
    }

    int ignored = 0;
    const Bytes topBit { 0x00, 0x80 };
    EXPECT_FALSE (readGroups2 (topBit.data(), ignored));
}

// ---------------------------------------------------------------- templates and bodies

TEST (Templates, HoldTheFixedBytesOfEachMessage)
{
    // Each template is compared over its whole sizeof, so an added or dropped byte fails too. The
    // third byte is 0 in the templates that begin with the manufacturer's ID; the assembled bodies
    // below carry the caller's second argument there. The ten trailing zeros of the erase template
    // are the places of the address and size groups.
    EXPECT_EQ (Bytes (exd_id, exd_id + sizeof (exd_id)), (Bytes { 0x7E, 0x00, 0x06, 0x01 }));
    EXPECT_EQ (Bytes (exd_versionup, exd_versionup + sizeof (exd_versionup)), (Bytes { M, 0x00, 0x00, 0x01 }));
    EXPECT_EQ (Bytes (exd_packet_header, exd_packet_header + sizeof (exd_packet_header)),
               (Bytes { M, 0x00, 0x00, 0x02 }));
    EXPECT_EQ (Bytes (exd_processed, exd_processed + sizeof (exd_processed)), (Bytes { M, 0x00, 0x00, 0x04 }));
    EXPECT_EQ (Bytes (exd_erase, exd_erase + sizeof (exd_erase)),
               (Bytes { M, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

struct PacketExample
{
    const char* name;
    uint32_t address;
    Bytes data;
    Bytes body;
};

class PacketBodies : public ::testing::TestWithParam<PacketExample>
{
};

TEST_P (PacketBodies, AreAssembledByteForByte)
{
    const auto& c = GetParam();
    Bytes buffer (256, 0xEE); // stale content that must not leak into the body
    Bytes data = c.data;
    // The result is the length of the whole body, not just of the packed data.
    const int length = assembleCodePacket (buffer.data(), 0x33, c.address, (int) data.size(), data.data());

    EXPECT_EQ (length, (int) c.body.size());
    EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + (long) c.body.size()), c.body);
    // The first byte past the body must still hold the fill value, so nothing was written beyond
    // the returned length.
    EXPECT_EQ (buffer[c.body.size()], 0xEE);
}

// The rows of a body are the start with the 0x33 passed in, the address, the length before
// packing, the packed data and the CRC. In WorkedExample the address 0x040000 is 0x10 shifted left
// by 14, hence the third group, and the CRC 0x382A6081 of the unpacked bytes splits into 0x01,
// 0x41, 0x29, 0x41, 0x03. Without data the CRC stays at its start value 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P (CodePacket, PacketBodies,
                          ::testing::Values (PacketExample { "WorkedExample",
                                                             0x040000,
                                                             { 0x80, 0x01, 0x7F },
                                                             concat ({ { M, 0x00, 0x33, 0x02 },
                                                                       { 0x00, 0x00, 0x10, 0x00, 0x00 },
                                                                       { 0x03, 0x00 },
                                                                       { 0x40, 0x00, 0x01, 0x7F },
                                                                       { 0x01, 0x41, 0x29, 0x41, 0x03 } }) },
                                             PacketExample { "NoData",
                                                             0x12345678u,
                                                             {},
                                                             concat ({ { M, 0x00, 0x33, 0x02 },
                                                                       { 0x78, 0x2C, 0x51, 0x11, 0x01 },
                                                                       { 0x00, 0x00 },
                                                                       { 0x7F, 0x7F, 0x7F, 0x7F, 0x0F } }) },
                                             PacketExample { "HighestAddress",
                                                             0xFFFFFFFFu,
                                                             {},
                                                             concat ({ { M, 0x00, 0x33, 0x02 },
                                                                       { 0x7F, 0x7F, 0x7F, 0x7F, 0x0F },
                                                                       { 0x00, 0x00 },
                                                                       { 0x7F, 0x7F, 0x7F, 0x7F, 0x0F } }) }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A full packet and the largest one the length groups describe: the fields sit
// at their offsets, the data unpacks to the image bytes and the CRC groups carry
// zlib's CRC of the unpacked bytes.
TEST (CodePacket, LargePacketsCarryTheirDataAndCrc)
{
    std::mt19937 rng (4096);
    for (int n : { 4096, 16383 })
    {
        auto data = randomBytes (rng, (size_t) n);
        const auto original = data;
        // The larger case needs 16383 + 2341 packed bytes plus 16 of framing, 18740 in all, and
        // one byte more is inspected behind it. A smaller sendBufferSize would make this test run
        // off the buffer.
        Bytes buffer (ProductSettings::sendBufferSize, 0xEE);
        const int length = assembleCodePacket (buffer.data(), 0x2B, 0x0F0000, n, data.data());
        const int packed = packedLengthFor (n);

        // 4 start bytes, 5 address groups and 2 length groups come before the data and 5 CRC
        // groups follow it, which makes 16. The data therefore begins at offset 11.
        ASSERT_EQ (length, packed + 16) << n;
        EXPECT_EQ (data, original) << "the image bytes are left as they are";
        EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + 11),
                   concat ({ { M, 0x00, 0x2B, 0x02 },
                             { 0x00, 0x00, 0x3C, 0x00, 0x00 },
                             { (unsigned char) (n & 0x7F), (unsigned char) (n >> 7) } }));
        EXPECT_EQ (buffer[(size_t) length], 0xEE);
        // Inside a SysEx message a byte with bit 7 set would be taken as a MIDI status byte and
        // break the message off.
        for (int i = 0; i < length; ++i)
            ASSERT_LT (buffer[(size_t) i], 0x80) << "body byte " << i;

        Bytes unpacked ((size_t) n);
        ASSERT_EQ (Convert78 (unpacked.data(), n, buffer.data() + 11, packed), n);
        EXPECT_EQ (unpacked, original);

        uint32_t crc = 0;
        // The CRC groups follow the packed data directly, so their offset depends on the packed
        // length, not on n.
        ASSERT_TRUE (readGroups5 (buffer.data() + 11 + packed, crc));
        EXPECT_EQ (crc, zlibJamCrc (original));
    }
}

TEST (EraseBody, CarriesAddressAndSizeInFiveGroups)
{
    // The address groups come first, then the size groups. The size 0x2C7000 splits into 0x00,
    // 0x60, 0x31, 0x01, 0x00; the last case fills the fifth group of both fields, which the
    // smaller values leave at 0.
    const struct
    {
        uint32_t address, size;
        Bytes body;
    } cases[] = {
        { 0x040000, 0x0B0000, { M, 0x00, 0x2A, 0x0A, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00 } },
        { 0x0F0000, 0x2C7000, { M, 0x00, 0x2A, 0x0A, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x60, 0x31, 0x01, 0x00 } },
        { 0xFFFFFFFFu,
          0x10000000u,
          { M, 0x00, 0x2A, 0x0A, 0x7F, 0x7F, 0x7F, 0x7F, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x01 } },
    };

    for (const auto& c : cases)
    {
        // Two bytes more than the 14-byte body, filled with a value that no group can hold, so an
        // overrun shows.
        Bytes buffer (16, 0xEE);
        assembleRomErase (buffer.data(), 0x2A, c.address, c.size);
        EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + 14), c.body) << std::hex << c.address;
        EXPECT_EQ (buffer[14], 0xEE);
    }
}
