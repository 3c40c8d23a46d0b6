/*
 * Runs the firmware image loader against a temporary resources folder and checks its flags,
 * problem texts, blocks and byte total. A table row supplies a function that damages the folder or
 * makes reads fail, along with the outcome expected from it. The parameterised test builds a fresh
 * folder, applies that function, loads once and compares the result with the bytes kept from
 * before the damage.
 */
#include "firmware/FirmwareImages.h"
#include "support/TestImagePlatform.h"

#include <gtest/gtest.h>

namespace
{
// The order is shared: index 0, 1 or 2 means the same image here, in the shipped blocks and in the
// test's flag and block arrays.
const char* const imageFiles[] = { "BOOT.BIN", "FS.BIN", "MAIN.BIN" };

// A resources folder that starts as a copy of the shipped images.
struct ImageFolder
{
    TemporaryResources resources;
    // Must stay declared after resources, because members initialise in declaration order and this
    // one reads resources.folder.
    TestImagePlatform platform { resources.folder };
    std::array<juce::MemoryBlock, 3> shipped = copyShippedImages (resources);

    void remove (int i) { resources.file (imageFiles[i]).deleteFile(); }
};

struct ImagesCase
{
    const char* name;
    // A plain function pointer, so a row's lambda can't capture and reaches the folder only
    // through its argument.
    void (*arrange) (ImageFolder&);
    std::vector<juce::String> problems;
    bool bootOk, fsOk, mainOk;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo (const ImagesCase& c, std::ostream* os) { *os << c.name; }

class LoadingFirmwareImages : public ::testing::TestWithParam<ImagesCase>
{
};
} // namespace

// Every image is attempted in the order BOOT, FS, MAIN; each failure is one
// problem, in that order, and clears its flag; an image that failed stays
// empty and adds nothing to the total.
TEST_P (LoadingFirmwareImages, LoadsEachImageAndNamesEachFailure)
{
    const auto& c = GetParam();
    ImageFolder folder;
    c.arrange (folder);

    const auto images = loadFirmwareImages (folder.platform);

    EXPECT_EQ (std::vector<juce::String> (images.problems.begin(), images.problems.end()), c.problems);

    const bool ok[] = { c.bootOk, c.fsOk, c.mainOk };
    const bool flags[] = { images.bootOk, images.fsOk, images.mainOk };
    const juce::MemoryBlock* blocks[] = { &images.boot, &images.fs, &images.main };

    int expectedTotal = 0;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (imageFiles[i]);
        EXPECT_EQ (flags[i], ok[i]);
        EXPECT_EQ (*blocks[i], ok[i] ? folder.shipped[(size_t) i] : juce::MemoryBlock());
        // With FS missing, for example, the sum is the BOOT size plus the MAIN size.
        expectedTotal += ok[i] ? (int) folder.shipped[(size_t) i].getSize() : 0;
    }

    EXPECT_EQ (images.totalBytes, expectedTotal);
    EXPECT_EQ (images.allLoaded(), c.bootOk && c.fsOk && c.mainOk);
}

INSTANTIATE_TEST_SUITE_P (
    Images, LoadingFirmwareImages,
    ::testing::Values (
        ImagesCase { "AllPresent", [] (ImageFolder&) {}, {}, true, true, true },
        ImagesCase {
            "BootMissing", [] (ImageFolder& f) { f.remove (0); }, { "Boot file doesn't exist." }, false, true, true },
        ImagesCase {
            "FsMissing", [] (ImageFolder& f) { f.remove (1); }, { "FS file doesn't exist." }, true, false, true },
        ImagesCase {
            "MainMissing", [] (ImageFolder& f) { f.remove (2); }, { "Main file doesn't exist." }, true, true, false },
        ImagesCase { "AllMissing",
                     [] (ImageFolder& f)
                     {
                         for (int i = 0; i < 3; ++i)
                             f.remove (i);
                     },
                     { "Boot file doesn't exist.", "FS file doesn't exist.", "Main file doesn't exist." },
                     false,
                     false,
                     false },
        ImagesCase { "FsOneByteChanged",
                     [] (ImageFolder& f)
                     {
                         // Changes a copy, so the shipped block keeps the original bytes. Flipping
                         // one bit leaves the size as it was, so the length can't give the change
                         // away.
                         auto bytes = f.shipped[1];
                         static_cast<unsigned char*> (bytes.getData())[1000] ^= 0x80;
                         f.resources.write ("FS.BIN", bytes);
                     },
                     { "Invalid FS file." },
                     true,
                     false,
                     true },
        ImagesCase { "MainIsADirectory",
                     [] (ImageFolder& f)
                     {
                         // The file has to go first, since a directory can't be created under a
                         // name that a file still holds.
                         f.remove (2);
                         f.resources.file ("MAIN.BIN").createDirectory();
                     },
                     { "Invalid Main file." },
                     true,
                     true,
                     false },
        // The whole read fails for every image: each opened, none could be read.
        ImagesCase { "WholeReadsFail",
                     [] (ImageFolder& f) { f.platform.wholeReadFails = true; },
                     { "Failed to load Boot file.", "Failed to load FS file.", "Failed to load Main file." },
                     false,
                     false,
                     false }),
    [] (const auto& info) { return std::string (info.param.name); });
