#include "update/RunRecord.h"

#include "firmware/ProductSettings.h"
#include "platform/Md5Digest.h"
#include "platform/SystemDescription.h"
#include "sysex/SysExMessages.h"
#include "update/RunRecordFormat.h"

namespace
{
// Local time to the millisecond (the steps of a run are often closer than a
// second apart) with its offset from UTC, so that a record read in another
// time zone, or across a change of daylight saving time, still says when.
juce::String timeOfDay (juce::Time t)
{
    return t.formatted ("%H:%M:%S") + juce::String::formatted (".%03d", t.getMilliseconds())
           + RunRecord::utcOffset (t.getUTCOffsetSeconds());
}

juce::String dateAndTime (juce::Time t) { return t.formatted ("%Y-%m-%dT") + timeOfDay (t); }

juce::String systemLine (const SystemFacts& system)
{
    if (system.kernel.isEmpty())
        return system.name + (system.is64Bit ? " (64-bit)" : "");

    return (system.name.isNotEmpty() ? system.name : juce::String ("no os-release")) + RunRecordFormat::kernel
           + system.kernel + (system.is64Bit ? ", 64-bit" : ", 32-bit");
}
} // namespace

juce::String RunRecord::utcOffset (int seconds)
{
    const int minutes = std::abs (seconds) / 60;
    return juce::String::formatted ("%c%02d:%02d", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

juce::String RunRecord::hexAddress (uint32_t address)
{
    // Padded to six digits but never cut: 0x8000 becomes 0x008000, and a longer address keeps all
    // its digits.
    return "0x" + juce::String::toHexString ((int) address).paddedLeft ('0', 6).toUpperCase();
}

const char* RunRecord::outcomeName (RunOutcome outcome)
{
    namespace R = RunRecordFormat;
    switch (outcome)
    {
        case RunOutcome::none: break;
        case RunOutcome::completed: return R::outcomeCompleted;
        case RunOutcome::imageFailure: return R::outcomeImageFailure;
        case RunOutcome::noAnswer: return R::outcomeNoAnswer;
        case RunOutcome::refused: return R::outcomeRefused;
        case RunOutcome::transferError: return R::outcomeTransferError;
        case RunOutcome::interrupted: return R::outcomeInterrupted;
    }
    return R::outcomeNotEnded;
}

void RunRecord::begin (const juce::String& origin, const juce::String& inputName, const juce::String& outputName)
{
    *this = RunRecord();
    started = juce::Time::getCurrentTime();
    add (juce::String (JUCE_APPLICATION_NAME_STRING) + " " + JUCE_APPLICATION_VERSION_STRING
         + RunRecordFormat::titleEnd);
    add (RunRecordFormat::firmware + juce::String (ProductSettings::productName));
    add (RunRecordFormat::system + systemLine (readSystemFacts()));
    add (RunRecordFormat::started + dateAndTime (started) + RunRecordFormat::fromThe + origin);
    add (RunRecordFormat::input + inputName);
    add (RunRecordFormat::output + outputName);
}

void RunRecord::addImage (const juce::String& name, const juce::MemoryBlock& image)
{
    add (RunRecordFormat::image + name + ": " + juce::String ((juce::int64) image.getSize()) + " bytes, MD5 "
         + Md5Digest::ofBytes (image.getData(), image.getSize()));
}

juce::String RunRecord::stamp() const { return timeOfDay (juce::Time::getCurrentTime()); }

void RunRecord::stepStarted (const juce::String& step)
{
    // Kept for stepEnded, which repeats it beside the result. Steps cannot nest: a second start
    // would replace the first one's name.
    openStep = step;
    add (RunRecordFormat::step + stamp() + " " + step + RunRecordFormat::resultSeparator
         + RunRecordFormat::stepStarted);
}

void RunRecord::stepEnded (const juce::String& result)
{
    add (RunRecordFormat::step + stamp() + " " + openStep + RunRecordFormat::resultSeparator + result);
    openStep.clear();
}

void RunRecord::resend (uint32_t packetAddress, uint32_t packetBytes, int sendNumber)
{
    // The send number counts the first send too, so a packet's first repeat is send 2.
    ++resends;
    add (RunRecordFormat::resend + stamp() + " code packet at " + hexAddress (packetAddress) + " ("
         + juce::String (packetBytes) + " bytes), send " + juce::String (sendNumber));
}

void RunRecord::sendFailed (uint32_t packetAddress, uint32_t packetBytes, int sendNumber, const juce::String& reason)
{
    ++failedSends;
    add (RunRecordFormat::sendFailed + stamp() + " code packet at " + hexAddress (packetAddress) + " ("
         + juce::String (packetBytes) + " bytes), send " + juce::String (sendNumber) + ": " + reason);
}

void RunRecord::midiStack (const juce::String& description)
{
    if (description.isNotEmpty())
        add (RunRecordFormat::midi + description);
}

void RunRecord::codePackets (int imageBytes, size_t largestWholeMessage)
{
    add (RunRecordFormat::codePackets + juce::String (imageBytes) + " image bytes, "
         + juce::String (VendorCommand::codePacketWireBytes (imageBytes)) + " bytes on the wire"
         + (largestWholeMessage > 0
                ? RunRecordFormat::outputLimit + juce::String ((juce::int64) largestWholeMessage) + " bytes whole"
                : juce::String()));
}

void RunRecord::identityReply (const unsigned char* bytes, int kept, int size)
{
    add (
        RunRecordFormat::identityReply + juce::String::toHexString (bytes, kept, 1).toUpperCase()
        + (kept < size ? " (first " + juce::String (kept) + " of " + juce::String (size) + " bytes)" : juce::String()));
}

void RunRecord::midiReport (const juce::String& line) { add (RunRecordFormat::midiReport + line); }

void RunRecord::machineHold (const juce::String& description) { add (RunRecordFormat::heldAwake + description); }

void RunRecord::portRefused (bool output, const juce::String& name, const juce::String& reason)
{
    add ((output ? RunRecordFormat::openOutput : RunRecordFormat::openInput) + name.quoted() + ": " + reason);
}

void RunRecord::roundTrip (int64_t micros) { longestRoundTripMicros = juce::jmax (longestRoundTripMicros, micros); }

void RunRecord::end (RunOutcome outcome, const juce::String& text)
{
    // No line is added here: getText writes the ending, so it stays last whatever is added later,
    // and a second call replaces the first.
    ending = outcome;
    endingText = text;
}

juce::String RunRecord::getText() const
{
    auto all = lines;
    all.add (RunRecordFormat::resends + juce::String (resends));
    if (failedSends > 0)
        all.add (RunRecordFormat::failedSends + juce::String (failedSends));
    all.add (RunRecordFormat::longestRoundTrip
             + (longestRoundTripMicros < 0 ? juce::String ("none measured")
                                           : juce::String ((double) longestRoundTripMicros / 1000.0, 3) + " ms"));
    all.add (RunRecordFormat::ending + juce::String (outcomeName (ending))
             + (endingText.isEmpty() ? "" : ": " + endingText));
    return all.joinIntoString ("\n") + "\n";
}

juce::Array<juce::File> RunRecord::findRecords (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false,
                                        juce::String (RunRecordFormat::filePrefix) + "*" + RunRecordFormat::fileSuffix);
    // Named by date and time, so the names sort as the runs began.
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    return files;
}

RunRecord::Written RunRecord::write (const juce::File& folder, const juce::String& text, juce::Time started)
{
    if (const auto made = folder.createDirectory(); made.failed())
        return { {}, "cannot make " + folder.getFullPathName() + ": " + made.getErrorMessage() };

    // Every part has a fixed width, milliseconds included (-007 comes before -012), because
    // findRecords relies on names sorting by time.
    const auto name = RunRecordFormat::filePrefix + started.formatted ("%Y-%m-%d_%H-%M-%S")
                      + juce::String::formatted ("-%03d", started.getMilliseconds());
    auto file = folder.getChildFile (name + RunRecordFormat::fileSuffix);
    // Two runs begun in the same millisecond keep both records.
    for (int n = 2; file.exists(); ++n)
        file =
            folder.getChildFile (name + "_" + juce::String (n) + RunRecordFormat::fileSuffix); // sorts after the first

    // Written as UTF-8 without a byte order mark, with the same line endings on every platform.
    if (! file.replaceWithText (text, false, false, "\n"))
        return { {}, "cannot write " + file.getFullPathName() };

    // Listed after the write, so the new record counts towards the limit. The oldest come first:
    // with two too many, indexes 0 and 1 are deleted. A deletion that fails does not change the
    // result.
    auto records = findRecords (folder);
    for (int i = 0; i < records.size() - recordsKept; ++i)
        records.getReference (i).deleteFile();

    return { file, {} };
}

juce::File RunRecord::defaultFolder()
{
#if JUCE_WINDOWS
    auto base = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});
    // An unset variable gives an empty string, which is no absolute path, so JUCE's own
    // application data folder is used instead.
    const auto root = juce::File::isAbsolutePath (base)
                          ? juce::File (base)
                          : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return root.getChildFile (JUCE_APPLICATION_NAME_STRING);
#else
    // A relative XDG_STATE_HOME is to be ignored, as the XDG base directory
    // rules say.
    const auto state = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    const auto root =
        juce::File::isAbsolutePath (state)
            ? juce::File (state)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    return root.getChildFile (RunRecordFormat::linuxFolder);
#endif
}
