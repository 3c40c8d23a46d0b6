// Writes product-facts.json: the facts of this build that a program driving
// the updater from outside needs, taken from the product's own constants, so
// that the guest driver (scripts/guest) cannot drift from the window, the
// flash map or the record format it checks. The build runs it after every
// change to those headers or the images.
//
//   product_facts OUTPUT.json RESOURCES_FOLDER
//
// The images are measured in RESOURCES_FOLDER: how many code packets a whole
// update sends follows from their sizes.

#include "firmware/ProductSettings.h"
#include "ui/PanelLayout.h"
#include "update/RunRecordFormat.h"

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
// Turns text into a JSON string literal, surrounding quotes included, so main can stream the
// result straight into the document. Bytes from 0x20 up, including those of multi-byte UTF-8
// characters, pass through unchanged apart from the quote and the backslash; empty text gives a
// bare pair of quotes.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        // Only the extra backslash is added here; the character itself follows through the append
        // at the end of the loop, so a"b becomes a\"b.
        if (c == '"' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
        // negative and be taken for a control character.
        if ((unsigned char) c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned) c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Gives a rectangle as a JSON array in the fixed order x, y, width, height. A reader has to pick
// the values by position, so changing the order here changes their meaning without breaking the
// syntax.
std::string bounds (PanelLayout::Bounds b)
{
    std::ostringstream out;
    out << "[" << b.x << ", " << b.y << ", " << b.width << ", " << b.height << "]";
    return out.str();
}

// One flash region and the image that goes into it. The size is the region's capacity, while
// imageBytes stays 0 until main has measured the file.
struct Region
{
    const char* image;
    int address;
    int size;
    long long imageBytes = 0;
};
} // namespace

// Measures the images first, then builds the JSON in memory, then writes it, so a missing image
// ends the run before the output is touched. Exit codes: 2 for wrong arguments, 1 for a file that
// cannot be read or written, 0 for success.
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
    // The order of the "flash" array in the output comes from this sort by ascending address, not
    // from the order of the list above.
    std::sort (flash.begin(), flash.end(), [] (const Region& a, const Region& b) { return a.address < b.address; });

    // Each image goes in packets of packetSize bytes, the last one shorter.
    long long codePackets = 0;
    for (auto& region : flash)
    {
        std::error_code error;
        region.imageBytes = (long long) std::filesystem::file_size (resources / region.image, error);
        // On failure file_size returns the largest unsigned value, which the cast would turn into
        // -1, so the error is checked before the size is counted.
        if (error)
        {
            std::cerr << "product_facts: " << (resources / region.image).string() << ": " << error.message() << "\n";
            return 1;
        }
        // Rounds up, so a short last packet counts as one: with packets of 4096 bytes, 200,000
        // bytes give 204,095 / 4096 = 49. An exact multiple adds no extra packet.
        codePackets += (region.imageBytes + ProductSettings::packetSize - 1) / ProductSettings::packetSize;
    }

    namespace R = RunRecordFormat;
    std::ostringstream json;
    json << "{\n"
         << "  \"window_title\": "
         << quoted (std::string (ProductSettings::productName) + PanelLayout::windowTitleSuffix) << ",\n"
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
         << "  \"flash\": [\n";
    // JSON allows no comma after the last element, so the last region gets only a newline.
    for (size_t i = 0; i < flash.size(); ++i)
        json << "    {\"image\": " << quoted (flash[i].image) << ", \"address\": " << flash[i].address
             << ", \"size\": " << flash[i].size << ", \"image_bytes\": " << flash[i].imageBytes << "}"
             << (i + 1 < flash.size() ? ",\n" : "\n");
    // Where a text is joined from two constants, the std::string on the left makes + a
    // concatenation.
    json << "  ],\n"
         << "  \"record\": {\n"
         << "    \"file_prefix\": " << quoted (R::filePrefix) << ",\n"
         << "    \"file_suffix\": " << quoted (R::fileSuffix) << ",\n"
         << "    \"linux_folder\": " << quoted (R::linuxFolder) << ",\n"
         << "    \"windows_folder\": " << quoted (UPDATER_APP_NAME) << ",\n"
         << "    \"started\": " << quoted (R::started) << ",\n"
         << "    \"from_window\": " << quoted (std::string (R::fromThe) + R::originWindow) << ",\n"
         << "    \"from_command_line\": " << quoted (std::string (R::fromThe) + R::originCommandLine) << ",\n"
         << "    \"input\": " << quoted (R::input) << ",\n"
         << "    \"output\": " << quoted (R::output) << ",\n"
         << "    \"open_input\": " << quoted (R::openInput) << ",\n"
         << "    \"open_output\": " << quoted (R::openOutput) << ",\n"
         << "    \"step\": " << quoted (R::step) << ",\n"
         << "    \"step_started\": " << quoted (std::string (R::resultSeparator) + R::stepStarted) << ",\n"
         << "    \"step_ok\": " << quoted (std::string (R::resultSeparator) + R::stepOk) << ",\n"
         << "    \"held_awake\": " << quoted (R::heldAwake) << ",\n"
         << "    \"held_awake_not\": " << quoted (std::string (R::heldAwake) + R::heldAwakeNot) << ",\n"
         << "    \"resend\": " << quoted (R::resend) << ",\n"
         << "    \"resends\": " << quoted (R::resends) << ",\n"
         << "    \"ending\": " << quoted (R::ending) << "\n"
         << "  }\n"
         << "}\n";

    // Written whole or not at all: a reader never meets half a file.
    const auto partial = std::filesystem::path (output.string() + ".partial");
    {
        // Binary mode keeps the newlines as written on every platform, and truncation drops what
        // an earlier run left. The enclosing block closes the stream before the rename, which
        // Windows can refuse for an open file.
        std::ofstream out (partial, std::ios::binary | std::ios::trunc);
        out << json.str();
        // A failed open also ends up here, because the stream then stays in its failed state
        // through the write and the flush.
        if (! out.flush())
        {
            std::cerr << "product_facts: cannot write " << partial.string() << "\n";
            return 1;
        }
    }
    // The partial file lies beside the output, so the rename stays within one folder and replaces
    // an existing output file.
    std::error_code error;
    std::filesystem::rename (partial, output, error);
    if (error)
    {
        std::cerr << "product_facts: cannot write " << output.string() << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}
