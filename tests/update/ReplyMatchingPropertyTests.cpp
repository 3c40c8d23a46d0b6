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
// UPDATER_PROPERTY_SEEDS sets how many schedules run (default 100), and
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
    copies
};

struct Schedule
{
    std::map<int, MF> faults;
    size_t bootSize = 0, fsSize = 0, mainSize = 0;
    World world {};

    std::string describe() const
    {
        std::ostringstream out;
        static const char* const worlds[] = { "slow replies", "lost commands", "copies" };
        out << worlds[(int) world] << "; images " << bootSize << "/" << fsSize << "/" << mainSize << "; faults:";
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
//   device, failing or late, resends by at most 850 polls (so that a resend's
//   answer comes within its settling);
// - copies: replies that come twice (the copy within 100 polls), lost, for
//   another device or failing, late by less than a packet's poll limit.
//
// The worlds are not mixed, because no count can tell the mix from a clean
// exchange: a command lost while an answer to an earlier send is still on
// its way later than the settling allows, or a copy of one reply while
// another reply is later than the last settling, brings exactly as many
// replies as sends, each where another was due.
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

TEST (ReplyMatchingProperty, CompletionAlwaysMeansTheImagesAreInTheFlash)
{
    const int seeds = envInt ("UPDATER_PROPERTY_SEEDS", 100);
    const auto firstSeed = (uint32_t) envInt ("UPDATER_PROPERTY_FIRST_SEED", 1);
    int completions = 0, runs = 0;

    for (uint32_t seed = firstSeed; seed < firstSeed + (uint32_t) seeds; ++seed)
    {
        const auto schedule = randomSchedule (seed);
        SCOPED_TRACE ("seed " + std::to_string (seed) + ": " + schedule.describe());

        UpdateWorld world;
        world.probe().setImages (UpdateWorld::testImage (schedule.bootSize, seed * 3 + 1),
                                 UpdateWorld::testImage (schedule.fsSize, seed * 3 + 2),
                                 UpdateWorld::testImage (schedule.mainSize, seed * 3 + 3));
        world.pedal.setLinkModel (VirtualPedal::LinkModel::usbMidi());
        VirtualPedal::Faults faults;
        faults.byMessage = schedule.faults;
        world.pedal.setFaults (faults);

        std::atomic<int> receivedAtBox { -1 };
        world.alerts.onBox = [&] { receivedAtBox = world.pedal.getReceivedCount(); };

        ASSERT_TRUE (world.runUpdate());
        ++runs;

        const auto boxes = world.alerts.getBoxes();
        SCOPED_TRACE ("received: " + describeReceived (world.pedal.getReceived()));
        ASSERT_EQ (boxes.size(), 1u);
        EXPECT_EQ (world.pedal.getReceivedCount(), receivedAtBox.load()) << "sent after the box";
        EXPECT_TRUE (world.onlyExitEnabled());

        if (boxes[0].icon == juce::MessageBoxIconType::InfoIcon)
        {
            ++completions;
            EXPECT_EQ (boxes[0].message, "Firmware update completed!");
            EXPECT_TRUE (world.flashHoldsImages());
            EXPECT_TRUE (world.processedAfterEveryPacket());
        }
        else
        {
            EXPECT_EQ (boxes[0].title, "ERROR");
            const auto known = std::any_of (std::begin (errorBoxes), std::end (errorBoxes),
                                            [&] (const char* text) { return boxes[0].message == text; });
            EXPECT_TRUE (known) << boxes[0].message;
        }

        if (::testing::Test::HasFailure())
            break;
    }

    std::printf ("[ property ] %d schedules from seed %u: %d completed, %d ended with an error box\n", runs, firstSeed,
                 completions, runs - completions);
}
} // namespace
