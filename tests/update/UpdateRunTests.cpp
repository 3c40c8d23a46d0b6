#include "UpdateWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace
{
using Kind = VirtualPedal::CommandKind;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t maker = ProductSettings::manufacturerId;
constexpr int firstModel = ProductSettings::acceptedModelCodes[0];
constexpr int secondModel = ProductSettings::acceptedModelCodes[1];

// --- The expected conversation, built from the protocol's tables alone -------

void addGroups5 (Bytes& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back ((uint8_t) ((v >> (7 * k)) & 0x7F));
    out.push_back ((uint8_t) (v >> 28));
}

// Groups of up to seven bytes: a header holding their top bits (bit 6 for the
// first byte), then the bytes without them.
Bytes pack7 (const uint8_t* data, size_t n)
{
    Bytes out;
    for (size_t g = 0; g < n; g += 7)
    {
        uint8_t header = 0;
        for (size_t j = 0; j < 7 && g + j < n; ++j)
            header |= (uint8_t) (((data[g + j] >> 7) & 1) << (6 - j));
        out.push_back (header);
        for (size_t j = 0; j < 7 && g + j < n; ++j)
            out.push_back (data[g + j] & 0x7F);
    }
    return out;
}

// Bitwise reflected CRC-32, register from 0xFFFFFFFF, no final inversion.
uint32_t crc32NoFinal (const uint8_t* data, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    return crc;
}

struct ExpectedStream
{
    int model;
    Bytes bytes;
    int messages = 0;

    void vendor (uint8_t command, const Bytes& fields = {})
    {
        bytes.insert (bytes.end(), { 0xF0, maker, 0x00, (uint8_t) model, command });
        bytes.insert (bytes.end(), fields.begin(), fields.end());
        bytes.push_back (0xF7);
        ++messages;
    }

    void erase (uint32_t address, uint32_t size)
    {
        Bytes f;
        addGroups5 (f, address);
        addGroups5 (f, size);
        vendor (0x0A, f);
    }

    void write (uint32_t address, const juce::MemoryBlock& image)
    {
        const auto* data = static_cast<const uint8_t*> (image.getData());
        size_t offset = 0;
        do
        {
            const size_t n = std::min<size_t> (4096, image.getSize() - offset);
            Bytes f;
            addGroups5 (f, address + (uint32_t) offset);
            f.push_back ((uint8_t) (n & 0x7F));
            f.push_back ((uint8_t) ((n >> 7) & 0x7F));
            const auto packed = pack7 (data + offset, n);
            f.insert (f.end(), packed.begin(), packed.end());
            addGroups5 (f, crc32NoFinal (data + offset, n));
            vendor (0x02, f);
            offset += n;
        } while (offset < image.getSize());
    }
};

Bytes expectedConversation (int model, const juce::MemoryBlock& boot, const juce::MemoryBlock& fs,
                            const juce::MemoryBlock& main)
{
    ExpectedStream s { model, {} };
    s.bytes = { 0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7 };
    s.vendor (0x01);
    s.erase (0x040000, 0x0B0000);
    s.erase (0x000000, 0x040000);
    s.write (0x000000, boot);
    s.erase (0x0F0000, 0x2C7000);
    s.write (0x0F0000, fs);
    s.write (0x040000, main);
    s.vendor (0x04);
    return s.bytes;
}

bool regionEquals (const Bytes& flash, uint32_t address, const juce::MemoryBlock& image)
{
    return std::equal (flash.begin() + address, flash.begin() + address + image.getSize(),
                       static_cast<const uint8_t*> (image.getData()));
}

bool allErased (const Bytes& flash, uint32_t from, uint32_t to)
{
    return std::all_of (flash.begin() + from, flash.begin() + to, [] (uint8_t b) { return b == 0xFF; });
}

bool untouched (const Bytes& flash, uint32_t from, uint32_t to)
{
    for (uint32_t a = from; a < to; ++a)
        if (flash[a] != VirtualPedal::oldContentAt (a))
            return false;
    return true;
}

// --- A successful update -----------------------------------------------------

struct SuccessCase
{
    const char* name;
    bool shippedImages;
    int model;
    VirtualPedal::LinkModel link;
    bool noiseAndTwice;
};

class SuccessfulUpdate : public ::testing::TestWithParam<SuccessCase>
{
};

TEST_P (SuccessfulUpdate, WritesEveryImageAndShowsOnlyTheCompletionBox)
{
    const auto& c = GetParam();
    UpdateWorld world (c.shippedImages);
    ASSERT_TRUE (world.probe().imagesOk());
    ASSERT_TRUE (world.alerts.getBoxes().empty());

    world.pedal.setModelCode (c.model);
    world.pedal.setLinkModel (c.link);
    VirtualPedal::Faults faults;
    faults.interleaveNoise = faults.answerTwice = c.noiseAndTwice;
    world.pedal.setFaults (faults);

    ASSERT_TRUE (world.runUpdate());

    const auto boxes = world.alerts.getBoxes();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (boxes[0].title, "");
    EXPECT_EQ (boxes[0].message, "Firmware update completed!");
    EXPECT_EQ (boxes[0].button, "OK");
    EXPECT_TRUE (world.onlyExitEnabled());
    EXPECT_TRUE (world.pedal.wasProcessed());

    auto probe = world.probe();
    const auto& boot = probe.bootImage();
    const auto& fs = probe.fsImage();
    const auto& main = probe.mainImage();

    const auto flash = world.pedal.getFlash();
    EXPECT_TRUE (regionEquals (flash, 0x000000, boot));
    EXPECT_TRUE (regionEquals (flash, 0x0F0000, fs));
    EXPECT_TRUE (regionEquals (flash, 0x040000, main));
    EXPECT_TRUE (allErased (flash, 0x000000 + (uint32_t) boot.getSize(), 0x040000));
    EXPECT_TRUE (allErased (flash, 0x040000 + (uint32_t) main.getSize(), 0x0F0000));
    EXPECT_TRUE (allErased (flash, 0x0F0000 + (uint32_t) fs.getSize(), 0x3B7000));
    EXPECT_TRUE (untouched (flash, 0x3B7000, 0x3FD000)) << "the gap no region names";
    EXPECT_TRUE (untouched (flash, 0x3FD000, 0x400000)) << "the preset region";

    EXPECT_TRUE (world.pedal.getCapture() == expectedConversation (c.model, boot, fs, main));
    EXPECT_EQ (world.pedal.getResendCount(), 0);

    const auto total = juce::String ((int) (boot.getSize() + fs.getSize() + main.getSize()));
    EXPECT_EQ (probe.progressLabel().getText(), total + "/" + total);
    EXPECT_EQ (probe.progressValue(), 1.0);
}

INSTANTIATE_TEST_SUITE_P (
    Update, SuccessfulUpdate,
    ::testing::Values (SuccessCase { "small_images", false, firstModel, VirtualPedal::LinkModel::none(), false },
                       SuccessCase { "second_accepted_model", false, secondModel, VirtualPedal::LinkModel::none(), false },
                       SuccessCase { "usb_link", false, firstModel, VirtualPedal::LinkModel::usbMidi(), false },
                       SuccessCase { "noise_and_every_reply_twice", false, firstModel, VirtualPedal::LinkModel::none(), true },
                       SuccessCase { "shipped_images", true, firstModel, VirtualPedal::LinkModel::none(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

// --- Faults: each step meets each way a reply can go wrong ------------------

struct FaultCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    const char* box;
    int messagesReceived; // the failing command is the last one the pedal gets
};

VirtualPedal::Target nth (Kind kind, int occurrence = 0)
{
    return { kind, occurrence };
}

// A pedal set-up that gives the pedal the faults `set` describes.
std::function<void (VirtualPedal&)> withFaults (std::function<void (VirtualPedal::Faults&)> set)
{
    return [set] (VirtualPedal& p)
    {
        VirtualPedal::Faults f;
        set (f);
        p.setFaults (f);
    };
}

std::function<void (VirtualPedal&)> silentTo (VirtualPedal::Target t)
{
    return withFaults ([t] (VirtualPedal::Faults& f) { f.silent = t; });
}

std::function<void (VirtualPedal&)> statusTo (VirtualPedal::Target t, int status)
{
    return withFaults ([t, status] (VirtualPedal::Faults& f)
    {
        f.statusTarget = t;
        f.status = status;
    });
}

std::function<void (VirtualPedal&)> wrongCodeTo (VirtualPedal::Target t)
{
    return withFaults ([t] (VirtualPedal::Faults& f) { f.wrongDeviceCode = t; });
}

std::function<void (VirtualPedal&)> lateTo (VirtualPedal::Target t, int polls)
{
    return withFaults ([t, polls] (VirtualPedal::Faults& f)
    {
        f.late = t;
        f.lateByMicros = polls * 1000;
    });
}

// Silent for the first `sends` sends of code packet `packet` (resends are the
// same packet).
std::function<void (VirtualPedal&)> silentForSends (int packet, int sends)
{
    return withFaults ([packet, sends] (VirtualPedal::Faults& f)
    {
        f.silentPacket = packet;
        f.silentSends = sends;
    });
}

const char* const transfer = "Transfer error occurred.";

const FaultCase faultCases[] = {
    // Identify: a vendor reply cannot stand in for the identity reply, whose
    // device code the panel does not know yet.
    { "identify_silence", silentTo (nth (Kind::identity)), "Time out error(1)", 1 },
    { "identify_vendor_status_0B", statusTo (nth (Kind::identity), 0x0B), "Time out error(1)", 1 },
    { "identify_vendor_status_FF", statusTo (nth (Kind::identity), 0xFF), "Time out error(1)", 1 },
    { "identify_foreign_model", [] (VirtualPedal& p) { p.setModelCode (0x33); }, "Illegal device connected.", 1 },
    { "identify_after_time_limit", lateTo (nth (Kind::identity), 30000), "Time out error(1)", 1 },

    { "versionup_silence", silentTo (nth (Kind::versionUp)), "Time out error(2)", 2 },
    { "versionup_mode_off", [] (VirtualPedal& p) { p.setVersionUpMode (false); }, "Please set the Version-up mode.", 2 },
    { "versionup_status_FF", statusTo (nth (Kind::versionUp), 0xFF), transfer, 2 },
    { "versionup_status_01", statusTo (nth (Kind::versionUp), 0x01), transfer, 2 },
    { "versionup_wrong_device_code", wrongCodeTo (nth (Kind::versionUp)), "Time out error(2)", 2 },
    { "versionup_after_time_limit", lateTo (nth (Kind::versionUp), 30000), "Time out error(2)", 2 },

    { "erase_main_silence", silentTo (nth (Kind::erase, 1)), "Time out error(3)", 3 },
    { "erase_boot_silence", silentTo (nth (Kind::erase, 2)), "Time out error(3)", 4 },
    { "erase_fs_silence", silentTo (nth (Kind::erase, 3)), "Time out error(3)", 7 },
    { "erase_main_status_0B", statusTo (nth (Kind::erase, 1), 0x0B), transfer, 3 },
    { "erase_boot_status_FF", statusTo (nth (Kind::erase, 2), 0xFF), transfer, 4 },
    { "erase_fs_status_01", statusTo (nth (Kind::erase, 3), 0x01), transfer, 7 },
    { "erase_fs_status_0B", statusTo (nth (Kind::erase, 3), 0x0B), transfer, 7 },
    { "erase_main_wrong_device_code", wrongCodeTo (nth (Kind::erase, 1)), "Time out error(3)", 3 },
    { "erase_fs_wrong_device_code", wrongCodeTo (nth (Kind::erase, 3)), "Time out error(3)", 7 },

    // The FS packet is message 8; silence there means its seven sends, 8 to 14.
    { "packet_silence", silentForSends (3, 7), "Time out error(4)", 14 },
    { "packet_status_0B", statusTo (nth (Kind::codePacket, 3), 0x0B), transfer, 8 },
    { "packet_status_FF", statusTo (nth (Kind::codePacket, 3), 0xFF), transfer, 8 },
    { "packet_status_01", statusTo (nth (Kind::codePacket, 3), 0x01), transfer, 8 },
    { "packet_wrong_device_code", wrongCodeTo (nth (Kind::codePacket)), "Time out error(4)", 11 },

    { "processed_silence", silentTo (nth (Kind::processed)), "Time out error(5)", 12 },
    { "processed_status_0B", statusTo (nth (Kind::processed), 0x0B), transfer, 12 },
    { "processed_status_FF", statusTo (nth (Kind::processed), 0xFF), transfer, 12 },
    { "processed_status_01", statusTo (nth (Kind::processed), 0x01), transfer, 12 },
    { "processed_wrong_device_code", wrongCodeTo (nth (Kind::processed)), "Time out error(5)", 12 },
};

class FaultMatrix : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (FaultMatrix, EndsWithItsBoxAndSendsNothingMore)
{
    const auto& c = GetParam();
    UpdateWorld world;
    c.arrange (world.pedal);

    ASSERT_TRUE (world.runUpdate());

    const auto boxes = world.alerts.getBoxes();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].message, c.box);
    EXPECT_EQ (boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (boxes[0].title, "ERROR");
    EXPECT_EQ (boxes[0].button, "OK");
    EXPECT_EQ (world.pedal.getReceivedCount(), c.messagesReceived);
    EXPECT_TRUE (world.onlyExitEnabled());
    std::printf ("[ matrix   ] %-30s -> %s\n", c.name, boxes[0].message.toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (Update, FaultMatrix, ::testing::ValuesIn (faultCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- Resends of a code packet --------------------------------------------------

struct ResendCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    const char* box;
    int sendsOfPacket2;     // boot's second packet, message 6 on
    int messagesReceived;
};

const ResendCase resendCases[] = {
    { "answered_on_7th_send", silentForSends (2, 6), "Firmware update completed!", 7, 18 },
    { "unanswered_after_7th_send", silentForSends (2, 7), "Time out error(4)", 7, 12 },
    { "status_FF_not_resent", statusTo (nth (Kind::codePacket, 2), 0xFF), transfer, 1, 6 },
    // The limit counts pauses: an answer on the 999th comes in time, one on
    // the 1000th does not, and the resend then meets flash that the first
    // send has already programmed.
    { "answer_one_poll_within_limit", lateTo (nth (Kind::codePacket, 2), 999), "Firmware update completed!", 1, 12 },
    { "answer_at_the_limit", lateTo (nth (Kind::codePacket, 2), 1000), transfer, 2, 7 },
};

class PacketResends : public ::testing::TestWithParam<ResendCase>
{
};

TEST_P (PacketResends, SendsThePacketAgainOnlyAfterSilence)
{
    const auto& c = GetParam();
    UpdateWorld world;
    c.arrange (world.pedal);

    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.alerts.getMessages(), std::vector<juce::String> { c.box });
    EXPECT_EQ (world.pedal.getReceivedCount(), c.messagesReceived);

    const auto received = world.pedal.getReceived();
    ASSERT_GE (received.size(), 6u);
    int sends = 0;
    for (const auto& m : received)
        sends += m == received[5] ? 1 : 0;
    EXPECT_EQ (sends, c.sendsOfPacket2);
    EXPECT_TRUE (world.onlyExitEnabled());
}

INSTANTIATE_TEST_SUITE_P (Update, PacketResends, ::testing::ValuesIn (resendCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- The pedal's flash catches a write without an erase -----------------------

TEST (NorFlash, AWriteWithoutItsEraseFails)
{
    UpdateWorld world;
    auto probe = world.probe();
    probe.setDeviceCode (firstModel);
    // Opened as "Execute" would, started, and the pedal put into its update.
    auto input = world.midi.openInput (0, world.panel.get());
    input->start();
    probe.setPorts (std::move (input), world.midi.openOutput (0));
    const unsigned char versionUp[] = { maker, 0x00, (unsigned char) firstModel, 0x01 };
    ASSERT_EQ (world.panel->exchange (versionUp, 4, 1000), ExchangeEnding::reply);
    ASSERT_EQ (probe.replyStatus(), 0);

    auto boot = UpdateWorld::testImage (5000, 7);
    auto* data = static_cast<unsigned char*> (boot.getData());
    const auto before = world.pedal.getReceivedCount();

    // Old contents: refused at the first packet, which is not sent again.
    EXPECT_EQ (world.panel->update_RomWrite (0, 0x040000, data, 5000), 1);
    EXPECT_EQ (world.pedal.getReceivedCount(), before + 1);
    EXPECT_TRUE (untouched (world.pedal.getFlash(), 0, 0x040000));

    // Erased, the same write goes through; a second one over it fails.
    EXPECT_EQ (world.panel->update_RomErase (0, 0x040000), 0);
    EXPECT_EQ (world.panel->update_RomWrite (0, 0x040000, data, 5000), 0);
    EXPECT_TRUE (regionEquals (world.pedal.getFlash(), 0, boot));
    EXPECT_EQ (world.panel->update_RomWrite (0, 0x040000, data, 5000), 1);

    EXPECT_EQ (world.alerts.getMessages(), (std::vector<juce::String> { transfer, transfer }));
}

// --- Closing the window while the worker waits ---------------------------------

struct ExitCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    int waitFromMessage; // the pedal has received this many when the panel goes
};

const ExitCase exitCases[] = {
    { "identify", silentTo (nth (Kind::identity)), 1 },
    { "versionup", silentTo (nth (Kind::versionUp)), 2 },
    { "erase", silentTo (nth (Kind::erase, 2)), 4 },
    { "code_packet", silentForSends (2, 7), 6 },
    { "code_packet_resend", silentForSends (2, 7), 8 },
    { "processed", silentTo (nth (Kind::processed)), 12 },
};

class ExitDuringWait : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P (ExitDuringWait, EndsTheRunAtOnceWithoutCommandOrBox)
{
    const auto& c = GetParam();
    UpdateWorld world;
    c.arrange (world.pedal);
    // Pauses of 1 ms as in the product, so that the wait lasts while the
    // panel is destroyed.
    world.pedal.setRealPauses (true);

    world.probe().executeButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return world.pedal.getReceivedCount() >= c.waitFromMessage; }, 60000));
    pumpFor (5);
    ASSERT_TRUE (world.panel->isThreadRunning());

    const auto start = std::chrono::steady_clock::now();
    world.panel.reset();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

    std::printf ("[ exit     ] %-20s panel destroyed in %.2f ms\n", c.name, ms);
    // Well below the destructor's 2000 ms: the worker ended by itself.
    EXPECT_LT (ms, 1500.0);
    EXPECT_EQ (world.pedal.getReceivedCount(), c.waitFromMessage);
    EXPECT_TRUE (world.alerts.getBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P (Update, ExitDuringWait, ::testing::ValuesIn (exitCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
