#include "sim/PedalSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The one reading of the simulation tools' command lines (simulate_update and
// toskel-virtual-pedal): the pedal's options and each tool's own, in any
// order, and every kind of bad usage refused.

namespace
{
// A tool with one switch and one option that takes a count.
struct ToolCommandLine
{
    PedalSetup setup;
    bool pollClock = false;
    int pool = -1;

    std::vector<ToolOption> own()
    {
        return { { "--poll-clock", false,
                   [this] (const std::string&)
                   {
                       pollClock = true;
                       return true;
                   } },
                 { "--input-pool", true,
                   [this] (const std::string& value)
                   {
                       const auto n = parseNumber (value);
                       if (! n || *n == 0)
                           return false;
                       pool = (int) *n;
                       return true;
                   } } };
    }

    bool read (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), "tool");
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        return readToolOptions (setup, own(), (int) argv.size(), argv.data());
    }
};
} // namespace

TEST (ToolOptions, ReadsThePedalsOptionsAndTheToolsOwnInAnyOrder)
{
    ToolCommandLine line;
    ASSERT_TRUE (line.read ({ "--input-pool", "300", "--link", "din", "--poll-clock", "--status", "packet:2=0xFF",
                              "--capture", "out.syx", "--twice" }));

    EXPECT_EQ (line.pool, 300);
    EXPECT_TRUE (line.pollClock);
    EXPECT_EQ (line.setup.link.bytesPerSecond, VirtualPedal::LinkModel::dinMidi().bytesPerSecond);
    EXPECT_EQ (line.setup.faults.statusTarget.kind, VirtualPedal::CommandKind::codePacket);
    EXPECT_EQ (line.setup.faults.statusTarget.occurrence, 2);
    EXPECT_EQ (line.setup.faults.status, 0xFF);
    EXPECT_EQ (line.setup.captureFile, "out.syx");
    EXPECT_TRUE (line.setup.faults.answerTwice);
}

TEST (ToolOptions, NoArgumentsLeaveEverythingAtItsDefault)
{
    ToolCommandLine line;
    ASSERT_TRUE (line.read ({}));
    EXPECT_FALSE (line.pollClock);
    EXPECT_EQ (line.pool, -1);
    EXPECT_TRUE (line.setup.versionUpMode);
    EXPECT_FALSE (line.setup.model.has_value());
}

TEST (ToolOptions, RefusesBadUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        { "--unknown" },
        { "--input-pool" },             // the tool's option without its value
        { "--input-pool", "0" },        // the tool's own check of its value
        { "--capture" },                // the pedal's option without its value
        { "--link", "serial" },         // the pedal's option with a bad value
        { "--poll-clock", "--silent" }, // a good option, then a bad one
        { "--model", "0x80" },          // not a data byte
        { "poll-clock" },
    };

    for (const auto& arguments : cases)
    {
        std::string joined;
        for (const auto& a : arguments)
            joined += a + " ";
        SCOPED_TRACE (joined);
        ToolCommandLine line;
        EXPECT_FALSE (line.read (arguments));
    }
}
