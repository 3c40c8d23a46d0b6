#include "UpdateWorld.h"
#include "support/Pump.h"
#include "support/RecordLines.h"
#include "update/FirstIdentityReply.h"
#include "update/RunRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
// Every owner's runs leave the same record, from the same engine: here the two
// endings that only the record can tell apart afterwards, a packet that went
// unanswered and a run stopped in the middle (the window closed, SIGINT).
struct RecordedWorld
{
    juce::TemporaryFile holder { "records" };
    UpdateWorld world { UpdateWorld::Images::small, holder.getFile() };

    ~RecordedWorld() { holder.getFile().deleteRecursively(); }

    juce::StringArray lines (int which = 0)
    {
        const auto files = RunRecord::findRecords (holder.getFile());
        return which < files.size() ? recordFileLines (files[which]) : juce::StringArray();
    }
};

TEST (RunRecord, NamesThePacketThatWentUnansweredAndEveryResendOfIt)
{
    RecordedWorld r;
    VirtualPedal::Faults faults;
    faults.silentPacket = 2; // the boot image's second packet: 904 bytes at 0x001000
    faults.silentSends = 7;
    r.world.pedal.setFaults (faults);

    ASSERT_TRUE (r.world.runUpdate());
    ASSERT_EQ (r.world.owner.getMessages(), std::vector<juce::String> { "Time out error(4)" });

    const auto record = r.lines();
    ASSERT_FALSE (record.isEmpty());
    // The services' origin, "window" unless an owner names another.
    EXPECT_TRUE (linesStartingWith (record, "Started: ")[0].endsWith ("from the window")) << record[3];
    EXPECT_EQ (linesStartingWith (record, "Input: "), juce::StringArray ("Input: Pedal"));

    const auto resends = linesStartingWith (record, "Resend ");
    ASSERT_EQ (resends.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (resends[i].endsWith ("code packet at 0x001000 (904 bytes), send " + juce::String (i + 2)))
            << resends[i];

    const auto steps = linesStartingWith (record, "Step ");
    EXPECT_TRUE (steps[steps.size() - 1].endsWith (
        "write boot image at 0x000000 (5000 bytes): no answer to the packet at 0x001000, 1 packets acknowledged"))
        << steps[steps.size() - 1];
    EXPECT_EQ (record[record.size() - 1], "Ending: no answer: Time out error(4)");
}

TEST (RunRecord, ACompletedRunNamesTheFirmwareTheSystemAndThePedalsIdentityReply)
{
    RecordedWorld r;
    ASSERT_TRUE (r.world.runUpdate());
    ASSERT_TRUE (r.world.flashHoldsImages());

    const auto record = r.lines();
    ASSERT_FALSE (record.isEmpty());
    EXPECT_EQ (record[0],
               juce::String (JUCE_APPLICATION_NAME_STRING) + " " + JUCE_APPLICATION_VERSION_STRING + ", update record");
    EXPECT_EQ (linesStartingWith (record, "Firmware: "), juce::StringArray ("Firmware: Pelvaro System v3.00"));

    const auto system = linesStartingWith (record, "System: ");
    ASSERT_EQ (system.size(), 1);
#if JUCE_LINUX
    // The distribution as the file names it and the kernel as uname says.
    for (const auto* path : { "/etc/os-release", "/usr/lib/os-release" })
    {
        const juce::File file (path);
        if (! file.existsAsFile())
            continue;
        const auto pretty = linesStartingWith (juce::StringArray::fromLines (file.loadFileAsString()), "PRETTY_NAME=");
        if (! pretty.isEmpty())
        {
            const auto name = pretty[pretty.size() - 1].fromFirstOccurrenceOf ("=", false, false).unquoted();
            EXPECT_TRUE (system[0].startsWith ("System: " + name + ", kernel ")) << system[0];
        }
        break;
    }
    juce::ChildProcess uname;
    ASSERT_TRUE (uname.start ("uname -r"));
    EXPECT_TRUE (system[0].contains (", kernel " + uname.readAllProcessOutput().trim() + ", ")) << system[0];
#elif JUCE_WASM
    // wasm32, whatever the computer under the browser is.
    EXPECT_EQ (system[0], "System: WebAssembly");
#endif

    // The identity step names the model as the reply carries it, in hex, and
    // the reply follows whole, the pedal's revision bytes with it: exactly the
    // bytes the virtual pedal sent.
    const auto identity = record.indexOf (linesStartingWith (record, "Step ")[1]);
    EXPECT_TRUE (record[identity].endsWith (" identity request: ok, model code 0x2A")) << record[identity];
    EXPECT_EQ (record[identity + 1], "Identity reply: F0 7E 10 06 02 7D 2A 00 01 00 03 00 00 00 F7");
    EXPECT_EQ (linesStartingWith (record, "Identity reply: ").size(), 1);
    EXPECT_EQ (record[record.size() - 1], "Ending: completed: Firmware update completed!");
}

TEST (RunRecord, ARefusedModelIsNamedInHexWithTheWholeReply)
{
    RecordedWorld r;
    r.world.pedal.setModelCode (0x33);
    ASSERT_TRUE (r.world.runUpdate());

    const auto record = r.lines();
    const auto steps = linesStartingWith (record, "Step ");
    ASSERT_EQ (steps.size(), 2);
    EXPECT_TRUE (steps[1].endsWith (" identity request: model code 0x33 not accepted")) << steps[1];
    EXPECT_EQ (linesStartingWith (record, "Identity reply: "),
               juce::StringArray ("Identity reply: F0 7E 10 06 02 7D 33 00 01 00 03 00 00 00 F7"));
    EXPECT_EQ (record[record.size() - 1], "Ending: refused: Illegal device connected.");
}

// Every time in a record carries its offset from UTC, so that it says when
// wherever it is read: the Started line reads back as the moment the run
// began, and every step's time has the same offset. (In WebAssembly the zone
// is JavaScript's, which TZ set here does not reach.)
#if ! (JUCE_WINDOWS || JUCE_WASM)
// The words after a line's marker, up to the first space: a time.
juce::String timeOf (const juce::String& line, const juce::String& marker)
{
    return line.substring (marker.length()).upToFirstOccurrenceOf (" ", false, false);
}

class RecordTimeZone : public ::testing::TestWithParam<std::pair<const char*, const char*>>
{
protected:
    void SetUp() override
    {
        if (const auto* tz = std::getenv ("TZ"))
            saved = tz;
        ::setenv ("TZ", GetParam().first, 1);
        ::tzset();
    }

    void TearDown() override
    {
        if (saved)
            ::setenv ("TZ", saved->c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

    std::optional<std::string> saved;
};

TEST_P (RecordTimeZone, TimesCarryTheirOffsetFromUtc)
{
    const auto offset = juce::String (GetParam().second);
    RecordedWorld r;
    const auto before = juce::Time::getCurrentTime();
    ASSERT_TRUE (r.world.runUpdate());
    const auto after = juce::Time::getCurrentTime();

    const auto record = r.lines();
    const auto started = linesStartingWith (record, "Started: ");
    ASSERT_EQ (started.size(), 1);
    const auto startedAt = timeOf (started[0], "Started: ");
    EXPECT_TRUE (startedAt.endsWith (offset)) << started[0];
    EXPECT_EQ (startedAt.indexOfChar ('T'), 10) << started[0];
    const auto parsed = juce::Time::fromISO8601 (startedAt);
    EXPECT_GE (parsed.toMilliseconds(), before.toMilliseconds()) << startedAt;
    EXPECT_LE (parsed.toMilliseconds(), after.toMilliseconds()) << startedAt;

    const auto steps = linesStartingWith (record, "Step ");
    ASSERT_EQ (steps.size(), 18);
    for (const auto& step : steps)
    {
        const auto at = timeOf (step, "Step ");
        EXPECT_TRUE (at.endsWith (offset)) << step;
        EXPECT_EQ (at.length(), 12 + 6) << step; // 14:05:09.371 and the offset
    }
}

INSTANTIATE_TEST_SUITE_P (Zones, RecordTimeZone,
                          ::testing::Values (std::pair { "UTC0", "+00:00" }, std::pair { "IST-5:30", "+05:30" },
                                             std::pair { "NST3:30", "-03:30" }, std::pair { "XYZ0:30", "-00:30" }));
#endif

TEST (FirstIdentityReply, KeepsTheFirstReplyOfARunWholeAndTheRecordSaysWhereALongOneIsCut)
{
    FirstIdentityReply first;
    FirstIdentityReply::Copy copy;
    EXPECT_FALSE (first.read (copy));

    const unsigned char a[] = { 0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x2A, 0xF7 };
    const unsigned char b[] = { 0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x33, 0x01, 0xF7 };
    first.keep (a, (int) sizeof (a));
    first.keep (b, (int) sizeof (b));
    ASSERT_TRUE (first.read (copy));
    EXPECT_EQ (copy.size, (int) sizeof (a));
    EXPECT_EQ (copy.kept, (int) sizeof (a));
    EXPECT_TRUE (std::equal (a, a + sizeof (a), copy.bytes.begin()));

    first.reset();
    EXPECT_FALSE (first.read (copy));

    std::vector<unsigned char> longReply (70, 0x01);
    longReply.front() = 0xF0;
    longReply.back() = 0xF7;
    first.keep (longReply.data(), (int) longReply.size());
    ASSERT_TRUE (first.read (copy));
    EXPECT_EQ (copy.kept, FirstIdentityReply::maxBytes);
    EXPECT_EQ (copy.size, 70);

    RunRecord record;
    record.begin ("window", "Pedal", "Pedal");
    record.identityReply (copy.bytes.data(), copy.kept, copy.size);
    const auto line = linesStartingWith (juce::StringArray::fromLines (record.getText()), "Identity reply: ");
    ASSERT_EQ (line.size(), 1);
    EXPECT_TRUE (line[0].startsWith ("Identity reply: F0 01 01 ")) << line[0];
    EXPECT_TRUE (line[0].endsWith (" 01 (first 64 of 70 bytes)")) << line[0];
}

TEST (RunRecord, ARunStoppedMidWriteIsRecordedAsInterrupted)
{
    RecordedWorld r;
    VirtualPedal::Faults faults;
    faults.silentFrom = 6; // the boot image's second packet waits
    r.world.pedal.setFaults (faults);
    r.world.pedal.setRealPauses (true);

    ASSERT_TRUE (r.world.startUpdate());
    ASSERT_TRUE (waitUntil ([&] { return r.world.pedal.getReceivedCount() >= 6; }, 60000));
    r.world.engine.reset();

    EXPECT_TRUE (r.world.owner.getBoxes().empty());
    const auto record = r.lines();
    ASSERT_FALSE (record.isEmpty());
    EXPECT_TRUE (linesStartingWith (record, "Step ")
                     .joinIntoString ("\n")
                     .contains ("write boot image at 0x000000 (5000 bytes): stopped by the exit request"))
        << record.joinIntoString ("\n");
    EXPECT_EQ (record[record.size() - 1], "Ending: interrupted");
}
} // namespace
