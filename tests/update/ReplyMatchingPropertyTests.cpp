#include "UpdateWorld.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <random>
#include <sstream>

// Random fault schedules against the one promise that matters most: an update
// that ends in "Firmware update completed!" has put the images into the
// pedal's flash and closed with "processed" after the last packet; every other
// ending is exactly one error box, with nothing sent after it.
//
// UPDATER_PROPERTY_SEEDS sets how many schedules of each kind run (default 100
// on USB-MIDI, 40 on a slow link), and
// UPDATER_PROPERTY_FIRST_SEED the first seed (default 1); scripts/property-test
// runs many. A failure prints its seed and schedule.

namespace
{
using MF = VirtualPedal::MessageFault;

int envInt (const char* name, int fallback)
{
    const char* value = std::getenv (name);
    return value != nullptr && *value != '\0' ? std::atoi (value) : fallback;
}

const char* kindName (MF::Kind kind)
{
    switch (kind)
    {
        case MF::Kind::lostCommand: return "lost";
        case MF::Kind::droppedReply: return "dropped";
        case MF::Kind::late: return "late";
        case MF::Kind::duplicated: return "twice";
        case MF::Kind::wrongDeviceCode: return "wrong-code";
        case MF::Kind::status: return "status";
    }
    return "?";
}

enum class World
{
    slowReplies,
    lostCommands,
    copies,
    slowLink
};

struct Schedule
{
    std::map<int, MF> faults;
    size_t bootSize = 0, fsSize = 0, mainSize = 0;
    World world {};
    VirtualPedal::LinkModel link = VirtualPedal::LinkModel::usbMidi();
    int split = 0; // slow link: lost commands before this message, copies and late answers from it on

    std::string describe() const
    {
        std::ostringstream out;
        static const char* const worlds[] = { "slow replies", "lost commands", "copies", "slow link" };
        out << worlds[(int) world];
        if (world == World::slowLink)
            out << " (" << (link.bytesPerSecond > 5000.0 ? "usb" : "din") << ", latency " << link.latencyMicros / 1000
                << " ms, split at " << split << ")";
        out << "; images " << bootSize << "/" << fsSize << "/" << mainSize << "; faults:";
        for (const auto& [message, fault] : faults)
        {
            out << " " << message << "=" << kindName (fault.kind);
            if (fault.kind == MF::Kind::status)
                out << ":" << fault.status;
            if (fault.lateByMicros > 0)
                out << "+" << fault.lateByMicros / 1000 << "polls";
        }
        return out.str();
    }
};

// Faults on about one message in four, in one of three worlds:
// - slow replies: replies lost, for another device, failing, or late by less
//   and by more than a packet's poll limit (up to 1.8 limits);
// - lost commands: commands lost on their way in, replies lost, for another
//   device, failing or late, resends by at most 850 polls (narrower than the
//   settling needs; the slow link's world below has no such bound);
// - copies: replies that come twice (the copy within 100 polls), lost, for
//   another device or failing, late by less than a packet's poll limit.
//
// The worlds are not mixed, because no count can tell the mix from a clean
// exchange: a command lost while a copy, or an answer given up for lost, is
// on its way brings exactly as many replies as sends, each where another was
// due. The slow link's world mixes them as far as that allows.
Schedule randomSchedule (uint32_t seed)
{
    std::mt19937 rng (seed);
    const auto uniform = [&rng] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (rng); };

    Schedule s;
    s.bootSize = (size_t) uniform (1, 9000);
    s.fsSize = (size_t) uniform (1, 9000);
    s.mainSize = (size_t) uniform (1, 9000);
    s.world = (World) uniform (0, 2);
    const int maxLate = s.world == World::copies ? 999 : 1800;

    for (int message = 1; message <= 30; ++message)
    {
        if (uniform (0, 3) != 0)
            continue;

        MF fault;

        switch (uniform (0, 5))
        {
            case 0: fault.kind = uniform (0, 1) == 0 ? MF::Kind::droppedReply : MF::Kind::wrongDeviceCode; break;
            case 1:
                fault.kind = MF::Kind::late;
                fault.lateByMicros = uniform (1, 999) * 1000;
                break;
            case 2:
                fault.kind = MF::Kind::late;
                fault.lateByMicros = uniform (1, maxLate) * 1000;
                break;
            case 3:
                if (s.world == World::lostCommands)
                    fault.kind = MF::Kind::lostCommand;
                else if (s.world == World::copies)
                    fault.kind = MF::Kind::duplicated, fault.lateByMicros = uniform (0, 100) * 1000;
                else
                    fault.kind = MF::Kind::late, fault.lateByMicros = uniform (1000, 1800) * 1000;
                break;
            case 4: fault.kind = MF::Kind::droppedReply; break;
            default:
                fault.kind = MF::Kind::status;
                fault.status = std::array<int, 4> { 0x01, 0x0B, 0x64, 0xFF }[(size_t) uniform (0, 3)];
                fault.lateByMicros = uniform (0, 1) * uniform (1, maxLate) * 1000;
                break;
        }
        // A resend's answer must come within its settling: a packet poll
        // limit after the resend, the resend's own transfer included.
        fault.firstSendOnly = s.world == World::lostCommands && fault.lateByMicros > 850 * 1000;
        s.faults[message] = fault;
    }
    return s;
}

// A link slower than the packet wait: the DIN model (a full code packet takes
// 1.5 s on the wire) or USB-MIDI with a latency of 600 to 1,500 ms each way,
// so that every code packet is sent again while its first send is still on
// its way. Faults on about one message in four, all kinds mixed: commands
// lost on their way in, replies lost or for another device, failing replies,
// replies late by up to 1.8 packet limits, and replies that come twice (the
// copy up to 1.5 packet limits later).
//
// Left out, and only this: a copy, or a late answer, that arrives while the
// command now waiting was itself lost on its way in. The replies then number
// exactly the sends, one answer standing in for the other, and no counting
// can see it. The generator keeps the two apart by a split point: commands
// are lost only before it, and copies and late answers come only from it on.
// The pedal answers in order, so a copy or a late answer can only arrive
// after its own command, and so only meets commands that were not lost.
Schedule slowLinkSchedule (uint32_t seed)
{
    std::mt19937 rng (seed);
    const auto uniform = [&rng] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (rng); };

    Schedule s;
    s.world = World::slowLink;
    s.bootSize = (size_t) uniform (1, 9000);
    s.fsSize = (size_t) uniform (1, 9000);
    s.mainSize = (size_t) uniform (1, 9000);
    s.link = uniform (0, 1) == 0 ? VirtualPedal::LinkModel::dinMidi()
                                 : VirtualPedal::LinkModel { 48000.0, (int64_t) uniform (600, 1500) * 1000 };
    s.split = uniform (1, 31);

    for (int message = 1; message <= 30; ++message)
    {
        if (uniform (0, 3) != 0)
            continue;

        const bool beforeSplit = message < s.split;
        MF fault;

        switch (uniform (0, 5))
        {
            case 0: fault.kind = MF::Kind::droppedReply; break;
            case 1: fault.kind = MF::Kind::wrongDeviceCode; break;
            case 2:
                fault.kind = MF::Kind::status;
                fault.status = std::array<int, 4> { 0x01, 0x0B, 0x64, 0xFF }[(size_t) uniform (0, 3)];
                fault.lateByMicros = beforeSplit ? 0 : uniform (0, 1) * uniform (1, 1800) * 1000;
                break;
            default:
                if (beforeSplit)
                {
                    fault.kind = MF::Kind::lostCommand;
                }
                else if (uniform (0, 1) == 0)
                {
                    fault.kind = MF::Kind::late;
                    fault.lateByMicros = uniform (1, 1800) * 1000;
                }
                else
                {
                    fault.kind = MF::Kind::duplicated;
                    fault.lateByMicros = uniform (0, 1500) * 1000;
                }
                break;
        }
        s.faults[message] = fault;
    }
    return s;
}

// What the pedal received, one short name a message: for the failure report.
std::string describeReceived (const std::vector<std::vector<uint8_t>>& received)
{
    std::string out;
    for (const auto& m : received)
    {
        const char* name = "?";
        if (m.size() > 4 && m[1] == 0x7E)
            name = "id";
        else if (m.size() > 4 && m[1] == ProductSettings::manufacturerId)
            name = m[4] == 0x01 ? "up" : m[4] == 0x02 ? "pk" : m[4] == 0x04 ? "done" : m[4] == 0x0A ? "er" : "?";
        out += std::string (out.empty() ? "" : " ") + name;
    }
    return out;
}

const char* const errorBoxes[] = { "Time out error(1)",
                                   "Time out error(2)",
                                   "Time out error(3)",
                                   "Time out error(4)",
                                   "Time out error(5)",
                                   "Illegal device connected.",
                                   "Please set the Version-up mode.",
                                   "Transfer error occurred." };

// Runs the schedules of `seeds` seeds from UPDATER_PROPERTY_FIRST_SEED and
// checks every ending; prints how they ended.
void runSchedules (const char* worlds, int seeds, Schedule (*makeSchedule) (uint32_t))
{
    const auto firstSeed = (uint32_t) envInt ("UPDATER_PROPERTY_FIRST_SEED", 1);
    int completions = 0, runs = 0;

    for (uint32_t seed = firstSeed; seed < firstSeed + (uint32_t) seeds; ++seed)
    {
        const auto schedule = makeSchedule (seed);
        SCOPED_TRACE ("seed " + std::to_string (seed) + ": " + schedule.describe());

        UpdateWorld world (TestImages::loaded (TestImages::image (schedule.bootSize, seed * 3 + 1),
                                               TestImages::image (schedule.fsSize, seed * 3 + 2),
                                               TestImages::image (schedule.mainSize, seed * 3 + 3)));
        world.pedal.setLinkModel (schedule.link);
        VirtualPedal::Faults faults;
        faults.byMessage = schedule.faults;
        world.pedal.setFaults (faults);

        std::atomic<int> receivedAtBox { -1 };
        world.owner.onBox = [&] { receivedAtBox = world.pedal.getReceivedCount(); };

        ASSERT_TRUE (world.runUpdate());
        ++runs;

        const auto boxes = world.owner.getBoxes();
        SCOPED_TRACE ("received: " + describeReceived (world.pedal.getReceived()));
        ASSERT_EQ (boxes.size(), 1u);
        EXPECT_EQ (world.pedal.getReceivedCount(), receivedAtBox.load()) << "sent after the box";
        const auto concluded = world.owner.getConcluded();
        ASSERT_EQ (concluded.size(), 1u) << "one end of the run";

        if (concluded[0] == RunOutcome::completed)
        {
            ++completions;
            EXPECT_EQ (boxes[0].icon, BoxIcon::information);
            EXPECT_EQ (boxes[0].message, "Firmware update completed!");
            EXPECT_TRUE (world.flashHoldsImages());
            EXPECT_TRUE (world.processedAfterEveryPacket());
        }
        else
        {
            EXPECT_EQ (boxes[0].icon, BoxIcon::warning);
            EXPECT_NE (concluded[0], RunOutcome::interrupted);
            const auto known = std::any_of (std::begin (errorBoxes), std::end (errorBoxes),
                                            [&] (const char* text) { return boxes[0].message == text; });
            EXPECT_TRUE (known) << boxes[0].message;
        }

        if (::testing::Test::HasFailure())
            break;
    }

    std::printf ("[ property ] %s: %d schedules from seed %u: %d completed, %d ended with an error box\n", worlds, runs,
                 firstSeed, completions, runs - completions);
}

TEST (ReplyMatchingProperty, CompletionAlwaysMeansTheImagesAreInTheFlash)
{
    runSchedules ("USB-MIDI", envInt ("UPDATER_PROPERTY_SEEDS", 100), randomSchedule);
}

// Fewer by default: a slow link's schedule takes minutes of the pedal's clock.
TEST (ReplyMatchingProperty, OnALinkSlowerThanThePacketWaitToo)
{
    runSchedules ("slow link (left out: a copy or late answer meeting a lost command)",
                  envInt ("UPDATER_PROPERTY_SEEDS", 40), slowLinkSchedule);
}
} // namespace
