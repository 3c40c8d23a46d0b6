/*
 * Checks the pretty name parsed from os-release text against a table of inputs, and on Linux the
 * reported kernel against what uname prints.
 */
#include "platform/SystemDescription.h"

#include <gtest/gtest.h>

namespace
{
// os-release(5): shell-like assignments, the value maybe quoted, with
// backslash escapes inside double quotes; the last assignment counts.
TEST (OsRelease, PrettyNameWithoutItsQuotes)
{
    // The key must match from the start of its line, so the commented-out and NOT_ entries give an
    // empty name, as does empty text.
    const std::pair<const char*, const char*> cases[] = {
        { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
          "Debian GNU/Linux 12 (bookworm)" },
        { "PRETTY_NAME=Arch\n", "Arch" },
        { "PRETTY_NAME='Fedora Linux 39 (Workstation Edition)'\n", "Fedora Linux 39 (Workstation Edition)" },
        { "PRETTY_NAME=\"A \\\"quoted\\\" \\\\ name\"\n", "A \"quoted\" \\ name" },
        { "PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "second" },
        { "#PRETTY_NAME=\"comment\"\nNAME=Other\n", "" },
        { "NOT_PRETTY_NAME=\"x\"\n", "" },
        { "", "" },
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ (osReleasePrettyName (text), name) << text;
}

#if JUCE_LINUX
TEST (SystemFacts, LinuxNamesTheRunningKernel)
{
    juce::ChildProcess uname;
    ASSERT_TRUE (uname.start ("uname -r"));
    // readAllProcessOutput waits for uname to finish; trim drops the newline it prints after the
    // release, which would otherwise break the equality.
    EXPECT_EQ (readSystemFacts().kernel, uname.readAllProcessOutput().trim());
}
#endif
} // namespace
