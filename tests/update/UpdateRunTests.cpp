#include "UpdateWorld.h"
#include "support/Pump.h"
#include "sysex/SysExMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace
{
using Kind = VirtualPedal::CommandKind;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t maker = ProductSettings::manufacturerId;
constexpr int firstModel = DeviceFirmData::getDeviceId (0);
constexpr int secondModel = DeviceFirmData::getDeviceId (1);

// --- The expected conversation, built from the protocol's tables alone -------

void addGroups5 (Bytes& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back ((uint8_t) ((v >> (7 * k)) & 0x7F));
    out.push_back ((uint8_t) (v >> 28));
}

// The engine's ports opened as "Execute" would, the pedal identified and put
// into its update by a version-up, which leaves resultCode 0 as a reply does.
void openPortsInTheUpdate (UpdateWorld& world)
{
    auto probe = world.probe();
    ASSERT_TRUE (world.engine->openPorts (0, "Pedal", 0, "Pedal").isEmpty());
    ASSERT_EQ (world.engine->exchange (exd_id, (int) sizeof (exd_id), 1000), ExchangeEnding::reply);
    ASSERT_EQ (probe.deviceCode(), firstModel);
    const unsigned char versionUp[] = { maker, 0x00, (unsigned char) firstModel, 0x01 };
    ASSERT_EQ (world.engine->exchange (versionUp, 4, 1000), ExchangeEnding::reply);
    ASSERT_EQ (probe.replyStatus(), 0);
}

// How a run that ended with `box` is told to its owner: the families of
// boxes, as the command line's exit statuses tell them apart.
RunOutcome outcomeOfBox (const juce::String& box)
{
    if (box == "Firmware update completed!")
        return RunOutcome::completed;
    if (box.startsWith ("Time out error("))
        return RunOutcome::noAnswer;
    if (box == "Illegal device connected." || box == "Please set the Version-up mode.")
        return RunOutcome::refused;
    return RunOutcome::transferError;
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
    bool noise;
};

class SuccessfulUpdate : public ::testing::TestWithParam<SuccessCase>
{
};

TEST_P (SuccessfulUpdate, WritesEveryImageAndShowsOnlyTheCompletionBox)
{
    const auto& c = GetParam();
    UpdateWorld world (c.shippedImages ? UpdateWorld::Images::shipped : UpdateWorld::Images::small);
    ASSERT_TRUE (world.engine->imagesLoaded());
    ASSERT_TRUE (world.engine->getImageProblems().isEmpty());

    world.pedal.setModelCode (c.model);
    world.pedal.setLinkModel (c.link);
    VirtualPedal::Faults faults;
    faults.interleaveNoise = c.noise;
    world.pedal.setFaults (faults);

    ASSERT_TRUE (world.runUpdate());

    const auto boxes = world.owner.getBoxes();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].icon, BoxIcon::information);
    EXPECT_EQ (boxes[0].message, "Firmware update completed!");
    EXPECT_TRUE (world.concludedOnceAs (RunOutcome::completed));
    EXPECT_TRUE (world.pedal.wasProcessed());

    const auto& boot = world.firmware.boot;
    const auto& fs = world.firmware.fs;
    const auto& main = world.firmware.main;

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

    // One step of progress per packet, the last at the whole.
    const auto progress = world.owner.getProgress();
    EXPECT_EQ ((int) progress.size(), world.pedal.getCodePacketCount());
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.back(), (int) (boot.getSize() + fs.getSize() + main.getSize()));
    EXPECT_EQ (world.engine->getTotalImageBytes(), progress.back());
}

INSTANTIATE_TEST_SUITE_P (
    Update, SuccessfulUpdate,
    ::testing::Values (
        SuccessCase { "small_images", false, firstModel, VirtualPedal::LinkModel::none(), false },
        SuccessCase { "second_accepted_model", false, secondModel, VirtualPedal::LinkModel::none(), false },
        SuccessCase { "usb_link", false, firstModel, VirtualPedal::LinkModel::usbMidi(), false },
        SuccessCase { "noise_before_every_reply", false, firstModel, VirtualPedal::LinkModel::none(), true },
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

VirtualPedal::Target nth (Kind kind, int occurrence = 0) { return { kind, occurrence }; }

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

std::function<void (VirtualPedal&)> noFaults()
{
    return [] (VirtualPedal&) {};
}

std::function<void (VirtualPedal&)> silentTo (VirtualPedal::Target t)
{
    return withFaults ([t] (VirtualPedal::Faults& f) { f.silent = t; });
}

std::function<void (VirtualPedal&)> statusTo (VirtualPedal::Target t, int status)
{
    return withFaults (
        [t, status] (VirtualPedal::Faults& f)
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
    return withFaults (
        [t, polls] (VirtualPedal::Faults& f)
        {
            f.late = t;
            f.lateByMicros = polls * 1000;
        });
}

// Silent for the first `sends` sends of code packet `packet` (resends are the
// same packet).
std::function<void (VirtualPedal&)> silentForSends (int packet, int sends)
{
    return withFaults (
        [packet, sends] (VirtualPedal::Faults& f)
        {
            f.silentPacket = packet;
            f.silentSends = sends;
        });
}

const char* const transfer = "Transfer error occurred.";

const FaultCase faultCases[] = {
    // Identify: a vendor reply cannot stand in for the identity reply, whose
    // device code the engine does not know yet.
    { "identify_silence", silentTo (nth (Kind::identity)), "Time out error(1)", 1 },
    { "identify_vendor_status_0B", statusTo (nth (Kind::identity), 0x0B), "Time out error(1)", 1 },
    { "identify_vendor_status_FF", statusTo (nth (Kind::identity), 0xFF), "Time out error(1)", 1 },
    { "identify_foreign_model", [] (VirtualPedal& p) { p.setModelCode (0x33); }, "Illegal device connected.", 1 },
    { "identify_after_time_limit", lateTo (nth (Kind::identity), 30000), "Time out error(1)", 1 },

    { "versionup_silence", silentTo (nth (Kind::versionUp)), "Time out error(2)", 2 },
    { "versionup_mode_off", [] (VirtualPedal& p) { p.setVersionUpMode (false); }, "Please set the Version-up mode.",
      2 },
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

    const auto boxes = world.owner.getBoxes();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].message, c.box);
    EXPECT_EQ (boxes[0].icon, BoxIcon::warning);
    EXPECT_EQ (world.pedal.getReceivedCount(), c.messagesReceived);
    EXPECT_TRUE (world.concludedOnceAs (outcomeOfBox (c.box)));
    std::printf ("[ matrix   ] %-30s -> %s\n", c.name, boxes[0].message.toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (Update, FaultMatrix, ::testing::ValuesIn (faultCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- Resends of a code packet --------------------------------------------------

struct ResendCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    VirtualPedal::FlashModel flash;
    const char* box;
    int sendsOfPacket2; // boot's second packet, message 6 on
    int messagesReceived;
};

constexpr auto nor = VirtualPedal::FlashModel::nor;
constexpr auto blankOnly = VirtualPedal::FlashModel::blankOnly;

const ResendCase resendCases[] = {
    { "answered_on_7th_send", silentForSends (2, 6), nor, "Firmware update completed!", 7, 18 },
    { "unanswered_after_7th_send", silentForSends (2, 7), nor, "Time out error(4)", 7, 12 },
    { "status_FF_not_resent", statusTo (nth (Kind::codePacket, 2), 0xFF), nor, transfer, 1, 6 },
    // The limit counts pauses: an answer on the 999th comes in time, one on
    // the 1000th does not, and the resend then meets flash that the first
    // send has already programmed. NOR flash verifies the same bytes again,
    // and the late answer is waited for before the next packet; a pedal that
    // takes only erased flash refuses the resend.
    { "answer_one_poll_within_limit", lateTo (nth (Kind::codePacket, 2), 999), nor, "Firmware update completed!", 1,
      12 },
    { "answer_at_the_limit", lateTo (nth (Kind::codePacket, 2), 1000), nor, "Firmware update completed!", 2, 13 },
    { "answer_at_the_limit_blank_only", lateTo (nth (Kind::codePacket, 2), 1000), blankOnly, transfer, 2, 7 },
};

class PacketResends : public ::testing::TestWithParam<ResendCase>
{
};

TEST_P (PacketResends, SendsThePacketAgainOnlyAfterSilence)
{
    const auto& c = GetParam();
    UpdateWorld world;
    world.pedal.setFlashModel (c.flash);
    c.arrange (world.pedal);

    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { c.box });
    EXPECT_EQ (world.pedal.getReceivedCount(), c.messagesReceived);
    if (juce::String (c.box) == "Firmware update completed!")
    {
        EXPECT_TRUE (world.flashHoldsImages());
    }

    const auto received = world.pedal.getReceived();
    ASSERT_GE (received.size(), 6u);
    int sends = 0;
    for (const auto& m : received)
        sends += m == received[5] ? 1 : 0;
    EXPECT_EQ (sends, c.sendsOfPacket2);
    EXPECT_TRUE (world.concludedOnceAs (outcomeOfBox (c.box)));
}

INSTANTIATE_TEST_SUITE_P (Update, PacketResends, ::testing::ValuesIn (resendCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- Replies that cannot be matched to the command waiting -------------------

// Faults for single messages of the run, by the number the pedal gives them.
std::function<void (VirtualPedal&)> messageFaults (std::map<int, VirtualPedal::MessageFault> byMessage,
                                                   std::function<void (VirtualPedal::Faults&)> more = {})
{
    return withFaults (
        [byMessage, more] (VirtualPedal::Faults& f)
        {
            f.byMessage = byMessage;
            if (more)
                more (f);
        });
}

using MF = VirtualPedal::MessageFault;
const char* const completed = "Firmware update completed!";

struct MatchingCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    VirtualPedal::LinkModel link;
    VirtualPedal::FlashModel flash;
    const char* box;
};

const auto usb = VirtualPedal::LinkModel::usbMidi();
const auto none = VirtualPedal::LinkModel::none();
// Links slower than the packet wait: every code packet is sent again while
// its first send is still on its way.
const auto din = VirtualPedal::LinkModel::dinMidi();
const VirtualPedal::LinkModel usb600 { 48000.0, 600 * 1000 };
const VirtualPedal::LinkModel usb1500 { 48000.0, 1500 * 1000 };

const MatchingCase matchingCases[] = {
    // Every reply twice: more replies than sends.
    { "every_reply_twice", withFaults ([] (VirtualPedal::Faults& f) { f.answerTwice = true; }), usb, nor, transfer },
    { "every_reply_twice_and_a_refused_packet",
      withFaults (
          [] (VirtualPedal::Faults& f)
          {
              f.answerTwice = true;
              f.statusTarget = nth (Kind::codePacket, 5);
              f.status = 0xFF;
          }),
      usb, nor, transfer },
    { "one_reply_twice", messageFaults ({ { 4, { MF::Kind::duplicated, 1000, 0 } } }), usb, nor, transfer },
    // Boot's second packet (message 6) answered 1050 polls late, its resend
    // (7) and the FS erase (8) later still, each after the one before, and
    // the FS packet's first send (9) lost: the resend's answer must not stand
    // in for the erase's, nor the erase's for the lost packet's.
    { "late_answer_settled_before_next_command",
      messageFaults ({ { 7, { MF::Kind::late, 80 * 1000, 0 } }, { 8, { MF::Kind::late, 60 * 1000, 0 } } },
                     [] (VirtualPedal::Faults& f)
                     {
                         f.late = nth (Kind::codePacket, 2);
                         f.lateByMicros = 1050 * 1000;
                         f.silent = nth (Kind::codePacket, 4);
                     }),
      usb, nor, completed },
    // An answer just after the packet's limit: with NOR flash the resend
    // verifies, and the late answer is the resend's settling.
    { "answer_just_after_the_limit", lateTo (nth (Kind::codePacket, 2), 1200), usb, nor, completed },
    { "answer_just_after_the_limit_blank_only", lateTo (nth (Kind::codePacket, 2), 1200), usb, blankOnly, transfer },
    // The first send's late answer fails: the settling sees it.
    { "late_failing_answer_after_resend",
      messageFaults ({ { 6, { MF::Kind::status, 0, 0xFF } } },
                     [] (VirtualPedal::Faults& f)
                     {
                         f.late = nth (Kind::codePacket, 2);
                         f.lateByMicros = 1100 * 1000;
                     }),
      usb, nor, transfer },
    // Two dropped acknowledgements of one packet: resends, no late answer.
    { "two_dropped_acknowledgements",
      messageFaults ({ { 6, { MF::Kind::droppedReply, 0, 0 } }, { 7, { MF::Kind::droppedReply, 0, 0 } } }), usb, nor,
      completed },
    // The last packet (message 11) answered late, its resend (12) later
    // still, and "processed" (13) refused: the resend's answer must not stand
    // in for the processed reply.
    { "processed_refused_after_resent_last_packet",
      messageFaults ({ { 12, { MF::Kind::late, 80 * 1000, 0 } }, { 13, { MF::Kind::status, 70 * 1000, 0xFF } } },
                     [] (VirtualPedal::Faults& f)
                     {
                         f.late = nth (Kind::codePacket, 6);
                         f.lateByMicros = 1020 * 1000;
                     }),
      usb, nor, transfer },

    // Slow links. A healthy pedal completes; the resend's answer is awaited
    // before the next packet, so that it is not taken for that packet's.
    { "din_link", noFaults(), din, nor, completed },
    { "usb_600_ms_latency", noFaults(), usb600, nor, completed },
    { "usb_1500_ms_latency", noFaults(), usb1500, nor, completed },
    { "din_first_send_of_a_packet_lost", silentForSends (3, 1), din, nor, completed },
    { "usb_600_ms_first_send_of_a_packet_lost", silentForSends (2, 1), usb600, nor, completed },
    { "usb_1500_ms_two_sends_of_a_packet_lost", silentForSends (4, 2), usb1500, nor, completed },
    { "din_every_reply_twice", withFaults ([] (VirtualPedal::Faults& f) { f.answerTwice = true; }), din, nor,
      transfer },
    // A pedal that programs only erased flash refuses every resend, and on
    // DIN every packet is resent: the refusal comes while the resend's
    // answer is awaited.
    { "din_blank_only_flash_refuses_the_resends", noFaults(), din, blankOnly, transfer },

    // The final wait. A copy of the last packet's answer stands in for the
    // processed command's, whose own answer then comes as one reply too many;
    // a copy of the processed reply right behind it is one too many as well;
    // a copy long after the link's round trip comes after the completion,
    // which was true.
    { "copy_of_the_last_answer_stands_in_for_processed", messageFaults ({ { 11, { MF::Kind::duplicated, 1000, 0 } } }),
      usb, nor, transfer },
    { "copy_of_the_processed_reply_a_poll_later", messageFaults ({ { 12, { MF::Kind::duplicated, 1000, 0 } } }), none,
      nor, transfer },
    { "copy_of_the_processed_reply_long_after", messageFaults ({ { 12, { MF::Kind::duplicated, 50 * 1000, 0 } } }),
      none, nor, completed },
};

class ReplyMatching : public ::testing::TestWithParam<MatchingCase>
{
};

TEST_P (ReplyMatching, EndsTrulyOrWithOneBox)
{
    const auto& c = GetParam();
    UpdateWorld world;
    world.pedal.setLinkModel (c.link);
    world.pedal.setFlashModel (c.flash);
    c.arrange (world.pedal);

    ASSERT_TRUE (world.runUpdate());

    EXPECT_EQ (world.owner.getMessages(), std::vector<juce::String> { c.box });
    if (juce::String (c.box) == completed)
    {
        EXPECT_TRUE (world.flashHoldsImages());
        EXPECT_TRUE (world.processedAfterEveryPacket());
    }
    EXPECT_TRUE (world.concludedOnceAs (outcomeOfBox (c.box)));
}

INSTANTIATE_TEST_SUITE_P (Update, ReplyMatching, ::testing::ValuesIn (matchingCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- The final wait costs what the link needs ------------------------------------

struct FinalWaitCase
{
    const char* name;
    VirtualPedal::LinkModel link;
    double longestQuietMs; // what the link needs at most: its longest round trip, an eighth and 2 ms
};

class FinalWait : public ::testing::TestWithParam<FinalWaitCase>
{
};

TEST_P (FinalWait, IsOneQuietRoundTripOfTheLinkAfterTheProcessedReply)
{
    const auto& c = GetParam();
    UpdateWorld world;
    world.pedal.setLinkModel (c.link);

    // Read on the worker, inside the request for the box.
    int64_t quietAtBox = -1, quietNeeded = -1;
    world.owner.onBox = [&]
    {
        const auto& ledger = world.probe().replyLedger();
        quietAtBox = world.pedal.nowMicros() - ledger.lastActivity();
        quietNeeded = ledger.quietNeeded();
    };

    ASSERT_TRUE (world.runUpdate());
    ASSERT_EQ (world.owner.getMessages(), std::vector<juce::String> { completed });

    std::printf ("[ final    ] %-10s quiet needed %.1f ms, waited %.1f ms\n", c.name, (double) quietNeeded / 1000.0,
                 (double) quietAtBox / 1000.0);
    EXPECT_GE (quietAtBox, quietNeeded);
    EXPECT_LE (quietAtBox, quietNeeded + 1000) << "one pause of the wait at most beyond it";
    EXPECT_LE ((double) quietNeeded / 1000.0, c.longestQuietMs);
}

INSTANTIATE_TEST_SUITE_P (Update, FinalWait,
                          ::testing::Values (
                              // A reply is seen at the end of the pause it came in: 1 ms here.
                              FinalWaitCase { "none", none, 1.0 + 1.0 / 8 + 2.0 },
                              // A code packet: 4,700 bytes at 48,000 B/s, 1 ms latency each
                              // way, the 7-byte reply, seen at the end of its pause.
                              FinalWaitCase { "usb", usb, 102.0 * 9 / 8 + 2.0 },
                              // 1,504 ms on the wire, a resend queued behind it.
                              FinalWaitCase { "din", din, 3010.0 * 9 / 8 + 2.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- The pedal's flash catches a write without an erase -----------------------

class FlashModels : public ::testing::TestWithParam<VirtualPedal::FlashModel>
{
};

TEST_P (FlashModels, AWriteWithoutItsEraseFailsAndTheSameBytesAgainDependOnTheModel)
{
    UpdateWorld world;
    world.pedal.setFlashModel (GetParam());
    auto probe = world.probe();
    ASSERT_NO_FATAL_FAILURE (openPortsInTheUpdate (world));

    auto boot = TestImages::image (5000, 7);
    auto* data = static_cast<unsigned char*> (boot.getData());
    const auto before = world.pedal.getReceivedCount();

    // Old contents: refused at the first packet, which is not sent again.
    EXPECT_EQ (world.engine->update_RomWrite (0, 0x040000, data, 5000), 1);
    EXPECT_EQ (world.pedal.getReceivedCount(), before + 1);
    EXPECT_TRUE (untouched (world.pedal.getFlash(), 0, 0x040000));
    probe.resetReplyLedger(); // a failing reply ends a run; each step here stands for a new one

    // Erased, the same write goes through. The same bytes again verify on
    // NOR flash; the stricter pedal refuses them.
    EXPECT_EQ (world.engine->update_RomErase (0, 0x040000), 0);
    EXPECT_EQ (world.engine->update_RomWrite (0, 0x040000, data, 5000), 0);
    EXPECT_TRUE (regionEquals (world.pedal.getFlash(), 0, boot));
    const bool nor = GetParam() == VirtualPedal::FlashModel::nor;
    EXPECT_EQ (world.engine->update_RomWrite (0, 0x040000, data, 5000), nor ? 0 : 1);
    probe.resetReplyLedger();

    // Bytes that need a bit set back to 1 fail on either.
    auto other = TestImages::image (5000, 8);
    EXPECT_EQ (world.engine->update_RomWrite (0, 0x040000, static_cast<unsigned char*> (other.getData()), 5000), 1);
    EXPECT_TRUE (regionEquals (world.pedal.getFlash(), 0, boot));

    const auto messages = world.owner.getMessages();
    EXPECT_EQ (messages.size(), nor ? 2u : 3u);
    for (const auto& m : messages)
        EXPECT_EQ (m, transfer);
}

INSTANTIATE_TEST_SUITE_P (Update, FlashModels,
                          ::testing::Values (VirtualPedal::FlashModel::nor, VirtualPedal::FlashModel::blankOnly),
                          [] (const auto& info)
                          { return std::string (info.param == VirtualPedal::FlashModel::nor ? "nor" : "blank_only"); });

// --- Stopping the engine while the worker waits or sends ----------------------

// The engine goes as an owner makes it go (the window's close, the command
// line's SIGINT): its destructor stops the worker first.
struct ExitCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    int waitFromMessage; // the pedal has received this many when the engine goes
    // When set, the send of this message lasts 300 ms, whatever the worker is
    // asked meanwhile, and the engine goes while it lasts: a stop during a
    // write. The message still arrives; nothing after it does.
    int heldSend = 0;
};

const ExitCase exitCases[] = {
    { "identify", silentTo (nth (Kind::identity)), 1 }, { "versionup", silentTo (nth (Kind::versionUp)), 2 },
    { "erase", silentTo (nth (Kind::erase, 2)), 4 },    { "code_packet", silentForSends (2, 7), 6 },
    { "code_packet_resend", silentForSends (2, 7), 8 }, { "mid_write_boot_packet", noFaults(), 5, 5 },
    { "mid_write_last_packet", noFaults(), 11, 11 },    { "processed", silentTo (nth (Kind::processed)), 12 },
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
    // engine is destroyed.
    world.pedal.setRealPauses (true);
    if (c.heldSend > 0)
        world.sends.holdSend (c.heldSend, std::chrono::milliseconds (300));

    ASSERT_TRUE (world.startUpdate());
    if (c.heldSend > 0)
    {
        ASSERT_TRUE (waitUntil ([&] { return world.sends.sendHeld(); }, 60000));
    }
    else
    {
        ASSERT_TRUE (waitUntil ([&] { return world.pedal.getReceivedCount() >= c.waitFromMessage; }, 60000));
        juce::Thread::sleep (5);
    }
    ASSERT_TRUE (world.engine->isThreadRunning());

    const auto start = std::chrono::steady_clock::now();
    world.engine.reset();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

    std::printf ("[ exit     ] %-22s engine destroyed in %.2f ms\n", c.name, ms);
    // Well below the stop's 2000 ms: the worker ended by itself.
    EXPECT_LT (ms, 1500.0);
    EXPECT_FALSE (world.sends.outputClosedDuringSend());
    EXPECT_EQ (world.pedal.getReceivedCount(), c.waitFromMessage);
    EXPECT_FALSE (world.pedal.wasProcessed());
    EXPECT_TRUE (world.owner.getBoxes().empty());
    EXPECT_TRUE (world.concludedOnceAs (RunOutcome::interrupted));
}

INSTANTIATE_TEST_SUITE_P (Update, ExitDuringWait, ::testing::ValuesIn (exitCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A worker held in a send for longer than the stop's wait, as by a library
// call that does not look at the exit request: the engine waits for it and
// says so, and frees nothing under it. Killing it there, as JUCE's stopThread
// does when its wait runs out, would free the output in the middle of its
// send.
TEST (EngineStop, WaitsForAWorkerStuckInASendAndFreesNothingUnderIt)
{
    UpdateWorld world;
    world.sends.holdSend (5, std::chrono::milliseconds (2600)); // the first boot packet

    ASSERT_TRUE (world.startUpdate());
    ASSERT_TRUE (waitUntil ([&] { return world.sends.sendHeld(); }, 60000));

    ::testing::internal::CaptureStderr();
    world.engine.reset();
    const auto said = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE (world.sends.sendHeld()) << "the engine was gone before its worker's send had returned";
    EXPECT_FALSE (world.sends.outputClosedDuringSend());
    EXPECT_NE (said.find ("has not stopped 2000 ms after it was asked to"), std::string::npos) << said;
    EXPECT_EQ (world.pedal.getReceivedCount(), 5);
    EXPECT_TRUE (world.owner.getBoxes().empty());
}

// --- A step that meets the exit request says so ---------------------------------

// Each step and the procedure, run by hand on an engine whose thread has been
// asked to exit, before the step or while it waits: the step returns the exit
// outcome, which no caller can take for success or a failure with a box, sends
// nothing more and shows no box.
struct StepExitCase
{
    const char* name;
    std::function<void (VirtualPedal&)> arrange;
    int signalAfter; // the request comes once the pedal has this many of the step's messages; 0: before it
    std::function<int (UpdateWorld&)> step;
};

int eraseMain (UpdateWorld& world) { return world.engine->update_RomErase (0x040000, 0x0B0000); }

int writeMain (UpdateWorld& world)
{
    auto& image = world.firmware.main;
    return world.engine->update_RomWrite (0x040000, 0x0B0000, static_cast<unsigned char*> (image.getData()),
                                          (unsigned int) image.getSize());
}

int wholeProcedure (UpdateWorld& world)
{
    world.engine->createRomProcessList();
    return world.engine->romProcedure();
}

const StepExitCase stepExitCases[] = {
    { "erase_before_send", noFaults(), 0, eraseMain },
    { "erase_wait", silentTo (nth (Kind::erase)), 1, eraseMain },
    { "write_before_first_packet", noFaults(), 0, writeMain },
    { "write_packet_wait", silentForSends (1, 7), 1, writeMain },
    { "write_resend_wait", silentForSends (1, 7), 3, writeMain },
    { "procedure_before_first_step", noFaults(), 0, wholeProcedure },
    { "procedure_second_erase_wait", silentTo (nth (Kind::erase, 2)), 2, wholeProcedure },
    { "procedure_mid_boot_image", silentForSends (2, 7), 4, wholeProcedure },
};

class StepExit : public ::testing::TestWithParam<StepExitCase>
{
};

TEST_P (StepExit, ReturnsTheExitOutcomeAndSendsNothingMore)
{
    const auto& c = GetParam();
    UpdateWorld world;
    c.arrange (world.pedal);
    ASSERT_NO_FATAL_FAILURE (openPortsInTheUpdate (world));
    world.pedal.setRealPauses (true);

    const int before = world.pedal.getReceivedCount();
    std::thread requester;
    if (c.signalAfter == 0)
        world.engine->signalThreadShouldExit();
    else
        requester = std::thread (
            [&]
            {
                while (world.pedal.getReceivedCount() < before + c.signalAfter)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                std::this_thread::sleep_for (std::chrono::milliseconds (5)); // well inside the wait
                world.engine->signalThreadShouldExit();
            });

    const int result = c.step (world);
    if (requester.joinable())
        requester.join();

    EXPECT_EQ (result, StepResult::exitRequested);
    EXPECT_EQ (world.pedal.getReceivedCount(), before + c.signalAfter);
    EXPECT_TRUE (world.owner.getBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P (Update, StepExit, ::testing::ValuesIn (stepExitCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
