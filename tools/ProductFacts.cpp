// Writes product-facts.json: the facts of this build that a program driving
// the updater from outside needs, taken from the product's own constants, so
// that the guest driver (scripts/guest) and the Windows test scripts cannot
// drift from the window, the texts of its boxes, the flash map or the record
// format they check. The build runs it after every
// change to those headers or the images.
//
//   product_facts OUTPUT.json RESOURCES_FOLDER
//
// The images are measured in RESOURCES_FOLDER: how many code packets a whole
// update sends follows from their sizes.

#include "firmware/ImageTexts.h"
#include "firmware/ProductSettings.h"
#include "sysex/SysExMessages.h"
#include "ui/PanelLayout.h"
#include "update/RunRecordFormat.h"
#include "update/StepResults.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        // Only the backslash is added here; the character itself follows at the end of the loop
        // body, since neither of these two is below 0x20.
        if (c == '"' || c == '\\')
            out += '\\';
        // Without the cast, a platform with signed char would see a UTF-8 byte such as 0xC3 as
        // negative, and so escape it as a control character.
        if ((unsigned char) c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned) c);
            out += escaped;
            // Skips the append below, because JSON does not allow the raw control character inside
            // a string.
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Gives a JSON array in the fixed order x, y, width, height, for example [30, 40, 450, 24].
// Readers pick the numbers by position, so the order must not change.
std::string bounds (PanelLayout::Bounds b)
{
    std::ostringstream out;
    out << "[" << b.x << ", " << b.y << ", " << b.width << ", " << b.height << "]";
    return out.str();
}

// The names the facts give the steps, in the order of Step.
constexpr const char* stepNames[] = { "identity", "version_up", "erase", "code_packet", "processed" };
// boxes() reads both arrays with one index, so a missing name would be read past the end. Only the
// counts are compared: whoever reorders stepTexts must reorder the names too, or texts appear
// under the wrong step.
static_assert (sizeof (stepNames) / sizeof (stepNames[0]) == sizeof (stepTexts) / sizeof (stepTexts[0]),
               "one name per row of stepTexts");

// Every text a box of the updater can show, each once, in the order a run
// meets them: the images' boxes at the start, "Execute"'s, the steps', the
// completion.
std::vector<std::string> allBoxTexts()
{
    std::vector<std::string> all;
    // Compares contents, not pointers, so equal texts from different tables count as one and the
    // first place met is kept. The text must not be null.
    const auto add = [&all] (const char* text)
    {
        if (std::find (all.begin(), all.end(), text) == all.end())
            all.emplace_back (text);
    };
    for (const auto& image : imageTexts)
        for (const auto* text : { image.missing, image.readFailed, image.invalid })
            add (text);
    for (const auto* text : { imagesNotLoadedText, openInputText, openOutputText })
        add (text);
    // Steps may share a text: it enters this list once, while boxes() still writes it under each
    // step that has it.
    for (const auto& row : stepTexts)
        for (const auto* text : { row.timeout, row.refused, row.notInVersionUpMode })
            add (text);
    add (transferErrorText);
    add (completionText);
    return all;
}

// Builds the value of the "boxes" key: the texts by role, by image and by step, then the flat list
// from allBoxTexts(). The first brace carries no indent and the last no newline, because main()
// places the object after its key and adds the comma itself.
std::string boxes()
{
    std::ostringstream json;
    json << "{\n"
         << "    \"error_title\": " << quoted (errorBoxTitle) << ",\n"
         << "    \"completed\": " << quoted (completionText) << ",\n"
         << "    \"images_not_loaded\": " << quoted (imagesNotLoadedText) << ",\n"
         << "    \"open_input\": " << quoted (openInputText) << ",\n"
         << "    \"open_output\": " << quoted (openOutputText) << ",\n"
         << "    \"transfer_error\": " << quoted (transferErrorText) << ",\n"
         << "    \"images\": [\n";
    const auto numImages = sizeof (imageTexts) / sizeof (imageTexts[0]);
    // The comma depends on the index because JSON allows none after the last element.
    for (size_t i = 0; i < numImages; ++i)
        json << "      {\"image\": " << quoted (imageTexts[i].resourceName)
             << ", \"missing\": " << quoted (imageTexts[i].missing)
             << ", \"read_failed\": " << quoted (imageTexts[i].readFailed)
             << ", \"invalid\": " << quoted (imageTexts[i].invalid) << "}" << (i + 1 < numImages ? ",\n" : "\n");
    json << "    ],\n"
         << "    \"steps\": [\n";
    const auto numSteps = sizeof (stepTexts) / sizeof (stepTexts[0]);
    for (size_t i = 0; i < numSteps; ++i)
        json << "      {\"step\": " << quoted (stepNames[i]) << ", \"time_out\": " << quoted (stepTexts[i].timeout)
             << ", \"refused\": " << quoted (stepTexts[i].refused)
             << ", \"not_in_version_up_mode\": " << quoted (stepTexts[i].notInVersionUpMode) << "}"
             << (i + 1 < numSteps ? ",\n" : "\n");
    json << "    ],\n"
         << "    \"all\": [";
    const auto all = allBoxTexts();
    // Here the separator comes before each entry, so the first gets only a line break and the last
    // needs no test.
    for (size_t i = 0; i < all.size(); ++i)
        json << (i == 0 ? "\n      " : ",\n      ") << quoted (all[i]);
    json << "\n    ]\n"
         << "  }";
    return json.str();
}

// One flash region and the image that goes into it. The first three fields are filled in
// declaration order by the braces in main(), so their order matters.
struct Region
{
    const char* image;
    int address;
    int size;
    // Stays 0 until main() has measured the file.
    long long imageBytes = 0;
};
} // namespace

// Returns 2 for wrong arguments, 1 when an image cannot be measured or the output cannot be
// written, and 0 once the finished file has its final name. The images are measured before
// anything is written, so a missing one leaves an earlier output untouched.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: product_facts OUTPUT.json RESOURCES_FOLDER\n";
        return 2;
    }
    const std::filesystem::path output (argv[1]);
    const std::filesystem::path resources (argv[2]);

    std::vector<Region> flash { { "BOOT.BIN", ProductSettings::bootRomAddress, ProductSettings::bootRomSize },
                                { "MAIN.BIN", ProductSettings::mainRomAddress, ProductSettings::mainRomSize },
                                { "FS.BIN", ProductSettings::fsRomAddress, ProductSettings::fsRomSize } };
    // The "flash" array is written in ascending address order, whatever the order of the list
    // above.
    std::sort (flash.begin(), flash.end(), [] (const Region& a, const Region& b) { return a.address < b.address; });

    // Each image goes in packets of packetSize bytes, the last one shorter;
    // from the web page in a browser whose MIDI output delivers at most
    // 4,096 bytes whole (Chromium's over ALSA), in shorter ones.
    const int browserPacketSize = VendorCommand::codePacketImageBytes (ProductSettings::packetSize, 4096);
    // Packets are counted image by image, since each image ends with its own short packet. With
    // 4,096-byte packets, images of 200,000, 2,500,000 and 650,000 bytes take 49 + 611 + 159 =
    // 819, whereas rounding up their total once would give 818.
    long long codePackets = 0, browserCodePackets = 0;
    for (auto& region : flash)
    {
        // With an error_code, file_size reports failure through it instead of throwing, and
        // returns -1 converted to unsigned; the size must not be used before the check.
        std::error_code error;
        region.imageBytes = (long long) std::filesystem::file_size (resources / region.image, error);
        if (error)
        {
            std::cerr << "product_facts: " << (resources / region.image).string() << ": " << error.message() << "\n";
            return 1;
        }
        // Integer division rounded up: an exact multiple gets no extra packet, and an empty file
        // counts as 0.
        codePackets += (region.imageBytes + ProductSettings::packetSize - 1) / ProductSettings::packetSize;
        browserCodePackets += (region.imageBytes + browserPacketSize - 1) / browserPacketSize;
    }

    namespace R = RunRecordFormat;
    // The document is built in memory first. Texts go through quoted(), while numbers and the
    // results of boxes() and bounds() are already JSON and must not be quoted again. The keys are
    // what the reading scripts look up, so renaming one means changing them as well.
    std::ostringstream json;
    json << "{\n"
         << "  \"window_title\": "
         << quoted (std::string (ProductSettings::productName) + PanelLayout::windowTitleSuffix) << ",\n"
         << "  \"firmware\": " << quoted (ProductSettings::productName) << ",\n"
         << "  \"boxes\": " << boxes() << ",\n"
         << "  \"panel\": {\n"
         << "    \"width\": " << PanelLayout::width << ",\n"
         << "    \"height\": " << PanelLayout::height << ",\n"
         << "    \"input_list\": " << bounds (PanelLayout::inputList) << ",\n"
         << "    \"output_list\": " << bounds (PanelLayout::outputList) << ",\n"
         << "    \"rescan_button\": " << bounds (PanelLayout::rescanButton) << ",\n"
         << "    \"progress_counter\": " << bounds (PanelLayout::progressCounter) << ",\n"
         << "    \"progress_bar\": " << bounds (PanelLayout::progressBar) << ",\n"
         << "    \"execute_button\": " << bounds (PanelLayout::executeButton) << ",\n"
         << "    \"exit_button\": " << bounds (PanelLayout::exitButton) << "\n"
         << "  },\n"
         << "  \"packet_size\": " << ProductSettings::packetSize << ",\n"
         << "  \"code_packets\": " << codePackets << ",\n"
         << "  \"browser_code_packets\": " << browserCodePackets << ",\n"
         << "  \"flash\": [\n";
    for (size_t i = 0; i < flash.size(); ++i)
        json << "    {\"image\": " << quoted (flash[i].image) << ", \"address\": " << flash[i].address
             << ", \"size\": " << flash[i].size << ", \"image_bytes\": " << flash[i].imageBytes << "}"
             << (i + 1 < flash.size() ? ",\n" : "\n");
    // Some values join two constants into the phrase a reader looks for, as with heldAwake and
    // heldAwakeNot; the std::string around the first part makes the + a text concatenation.
    json << "  ],\n"
         << "  \"record\": {\n"
         << "    \"file_prefix\": " << quoted (R::filePrefix) << ",\n"
         << "    \"file_suffix\": " << quoted (R::fileSuffix) << ",\n"
         << "    \"linux_folder\": " << quoted (R::linuxFolder) << ",\n"
         << "    \"windows_folder\": " << quoted (UPDATER_APP_NAME) << ",\n"
         << "    \"title_end\": " << quoted (R::titleEnd) << ",\n"
         << "    \"firmware\": " << quoted (R::firmware) << ",\n"
         << "    \"system\": " << quoted (R::system) << ",\n"
         << "    \"kernel\": " << quoted (R::kernel) << ",\n"
         << "    \"started\": " << quoted (R::started) << ",\n"
         << "    \"from_window\": " << quoted (std::string (R::fromThe) + R::originWindow) << ",\n"
         << "    \"from_command_line\": " << quoted (std::string (R::fromThe) + R::originCommandLine) << ",\n"
         << "    \"from_page\": " << quoted (std::string (R::fromThe) + R::originPage) << ",\n"
         << "    \"input\": " << quoted (R::input) << ",\n"
         << "    \"output\": " << quoted (R::output) << ",\n"
         << "    \"midi\": " << quoted (R::midi) << ",\n"
         << "    \"image\": " << quoted (R::image) << ",\n"
         << "    \"open_input\": " << quoted (R::openInput) << ",\n"
         << "    \"open_output\": " << quoted (R::openOutput) << ",\n"
         << "    \"step\": " << quoted (R::step) << ",\n"
         << "    \"step_started\": " << quoted (std::string (R::resultSeparator) + R::stepStarted) << ",\n"
         << "    \"step_ok\": " << quoted (std::string (R::resultSeparator) + R::stepOk) << ",\n"
         << "    \"model_code\": " << quoted (R::modelCode) << ",\n"
         << "    \"model_not_accepted\": " << quoted (R::modelNotAccepted) << ",\n"
         << "    \"identity_reply\": " << quoted (R::identityReply) << ",\n"
         << "    \"held_awake\": " << quoted (R::heldAwake) << ",\n"
         << "    \"held_awake_not\": " << quoted (std::string (R::heldAwake) + R::heldAwakeNot) << ",\n"
         << "    \"code_packets\": " << quoted (R::codePackets) << ",\n"
         << "    \"resend\": " << quoted (R::resend) << ",\n"
         << "    \"send_failed\": " << quoted (R::sendFailed) << ",\n"
         << "    \"resends\": " << quoted (R::resends) << ",\n"
         << "    \"failed_sends\": " << quoted (R::failedSends) << ",\n"
         << "    \"longest_round_trip\": " << quoted (R::longestRoundTrip) << ",\n"
         << "    \"ending\": " << quoted (R::ending) << ",\n"
         << "    \"outcomes\": {\"completed\": " << quoted (R::outcomeCompleted)
         << ", \"image_failure\": " << quoted (R::outcomeImageFailure)
         << ", \"no_answer\": " << quoted (R::outcomeNoAnswer) << ", \"refused\": " << quoted (R::outcomeRefused)
         << ", \"transfer_error\": " << quoted (R::outcomeTransferError)
         << ", \"interrupted\": " << quoted (R::outcomeInterrupted)
         << ", \"not_ended\": " << quoted (R::outcomeNotEnded) << "}\n"
         << "  }\n"
         << "}\n";

    // Written whole or not at all: a reader never meets half a file.
    const auto partial = std::filesystem::path (output.string() + ".partial");
    {
        // Binary mode keeps the line ends the same on Windows, and trunc discards a partial file
        // left by an interrupted run. The enclosing block closes the stream before the rename,
        // which Windows may refuse for an open file.
        std::ofstream out (partial, std::ios::binary | std::ios::trunc);
        out << json.str();
        // Flushing brings out write errors, such as a full disk, while they can still stop the
        // rename. A failed open ends here too, because the stream is already in its failed state.
        if (! out.flush())
        {
            std::cerr << "product_facts: cannot write " << partial.string() << "\n";
            return 1;
        }
    }
    std::error_code error;
    // Replaces an existing output in one step. The partial file has the output's own path plus a
    // suffix, so both are in the same folder and no copy between file systems is needed.
    std::filesystem::rename (partial, output, error);
    if (error)
    {
        std::cerr << "product_facts: cannot write " << output.string() << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}
