#include "firmware/DeviceFirmData.h"
#include "firmware/ImageLoading.h"
#include "firmware/ProductSettings.h"
#include "platform/JuceImagePlatform.h"
#include "platform/Md5Digest.h"
#include "support/TestImagePlatform.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::String md5Of (const juce::MemoryBlock& bytes) { return Md5Digest::ofBytes (bytes.getData(), bytes.getSize()); }
} // namespace

// RFC 1321's test suite, fed whole and in pieces of several sizes: the
// incremental digest must not depend on how the bytes are cut.
TEST (Md5Digest, GivesTheReferenceDigestsHowEverTheInputIsCut)
{
    const std::pair<const char*, const char*> vectors[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };

    for (const auto& [input, expected] : vectors)
    {
        const auto length = std::strlen (input);
        EXPECT_EQ (Md5Digest::ofBytes (input, length), expected) << input;

        for (size_t piece : { 1, 7, 64 })
        {
            Md5Digest md5;
            for (size_t i = 0; i < length; i += piece)
                md5.update (input + i, std::min (piece, length - i));
            EXPECT_EQ (md5.finishAsHex(), expected) << input << " in pieces of " << piece;
        }
    }
}

// The images beside this test program are the ones the build ships: each
// loads through the product's own resource lookup against its pinned digest,
// fits its flash region (a demonstration image also ends with a short packet).
TEST (ShippedImages, LoadAgainstTheirPinnedDigestsAndFitTheirRegions)
{
    struct Shipped
    {
        const char* name;
        const char* digest;
        int regionSize;
    };
    const Shipped images[] = {
        { "BOOT", ProductSettings::bootImageDigest, DeviceFirmData::getBootRomDataSize() },
        { "FS", ProductSettings::fsImageDigest, DeviceFirmData::getFSRomDataSize() },
        { "MAIN", ProductSettings::mainImageDigest, DeviceFirmData::getMainRomDataSize() },
    };

    JuceImagePlatform product;
    for (const auto& image : images)
    {
        SCOPED_TRACE (image.name);
        const auto path = product.findResource (image.name, "BIN");
        ASSERT_TRUE (path.has_value());

        juce::MemoryBlock block;
        ASSERT_EQ (MyMacUtility::loadBinaryData (product, image.name, image.digest, block), MyMacUtility::loaded);
        EXPECT_EQ ((juce::int64) block.getSize(), juce::File (*path).getSize());
        EXPECT_GT (block.getSize(), 0u);
        EXPECT_LE (block.getSize(), (size_t) image.regionSize);
        // The demonstration images are made to end with a short packet, so
        // that a run exercises one; a real release may be any size that fits.
        const auto demonstration = juce::String ("PELVARO DEMONSTRATION IMAGE");
        const auto textLength = (size_t) demonstration.length();
        if (block.getSize() >= textLength && std::memcmp (block.getData(), demonstration.toRawUTF8(), textLength) == 0)
        {
            EXPECT_NE (block.getSize() % (size_t) DeviceFirmData::getPacketSize(), 0u) << "a demonstration image";
        }
        EXPECT_NE (juce::String (image.digest), "d41d8cd98f00b204e9800998ecf8427e");
    }

    EXPECT_FALSE (product.findResource ("NONE", "BIN").has_value());
}

// One resource "FS" in a folder of the test's own, with the expected digest of
// `image`; each case arranges the folder or the file layer, then loads once.
class LoadBinaryData : public ::testing::Test
{
public:
    TemporaryResources resources;
    TestImagePlatform platform { resources.folder };

    const juce::MemoryBlock image = patternBytes (300001);
    juce::String expectedDigest = md5Of (image);

    void writeImage (const juce::MemoryBlock& bytes) { resources.write ("FS.BIN", bytes); }

    static juce::MemoryBlock withOneByteChanged (juce::MemoryBlock bytes)
    {
        static_cast<unsigned char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x01;
        return bytes;
    }
};

struct LoadCase
{
    const char* name;
    void (*arrange) (LoadBinaryData&);
    int expected;
};

void PrintTo (const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadCases : public LoadBinaryData, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P (LoadCases, GivesItsResultAndWritesTheBlockOnlyWithVerifiedBytes)
{
    GetParam().arrange (*this);

    const juce::MemoryBlock untouched ("untouched", 9);
    juce::MemoryBlock block = untouched;
    const auto result = MyMacUtility::loadBinaryData (platform, "FS", expectedDigest, block);

    EXPECT_EQ (result, GetParam().expected);
    EXPECT_EQ (block, result == MyMacUtility::loaded ? image : untouched);

    // A missing resource is not read; any other is read from disk once, whole,
    // and that read is what gets digested: no separate pass in chunks.
    EXPECT_EQ (platform.wholeReads, GetParam().expected == MyMacUtility::notFound ? 0 : 1);
    EXPECT_TRUE (platform.chunkReads.empty());
}

namespace
{
using F = LoadBinaryData;

const LoadCase loadCases[] = {
    { "Matching", [] (F& f) { f.writeImage (f.image); }, MyMacUtility::loaded },
    { "Missing", [] (F&) {}, MyMacUtility::notFound },
    { "OneByteChanged", [] (F& f) { f.writeImage (F::withOneByteChanged (f.image)); }, MyMacUtility::digestMismatch },
    { "EmptyFile", [] (F& f) { f.writeImage ({}); }, MyMacUtility::digestMismatch },
    // Tests run as root, so file modes stop no read: a directory carries the
    // name but cannot be read as a file.
    { "CannotBeOpened", [] (F& f) { f.resources.file ("FS.BIN").createDirectory(); }, MyMacUtility::digestMismatch },
#if ! (JUCE_WINDOWS || JUCE_WASM) // emscripten's file system has neither kind
    // Not a regular file: opening a FIFO for reading would wait for a writer
    // for ever, and a device need not end. Both are invalid files at once.
    { "Fifo", [] (F& f) { ASSERT_EQ (::mkfifo (f.resources.file ("FS.BIN").getFullPathName().toRawUTF8(), 0600), 0); },
      MyMacUtility::digestMismatch },
    { "Device",
      [] (F& f) { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f.resources.file ("FS.BIN"), true)); },
      MyMacUtility::digestMismatch },
#endif
    { "WholeReadFails",
      [] (F& f)
      {
          f.writeImage (f.image);
          f.platform.wholeReadFails = true;
      },
      MyMacUtility::readFailed },
    { "CapitalDigest",
      [] (F& f)
      {
          f.writeImage (f.image);
          ASSERT_NE (f.expectedDigest.toUpperCase(), f.expectedDigest);
          f.expectedDigest = f.expectedDigest.toUpperCase();
      },
      MyMacUtility::digestMismatch },
    // The file changes between the resource lookup and the read: what is
    // digested is what was read, so the changed bytes are not kept.
    { "ChangedBeforeTheRead",
      [] (F& f)
      {
          f.writeImage (f.image);
          f.platform.beforeWholeRead = [&f] (const juce::File&) { f.writeImage (F::withOneByteChanged (f.image)); };
      },
      MyMacUtility::digestMismatch },
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Image, LoadCases, ::testing::ValuesIn (loadCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The digest reads at most 1 MiB at a time, each chunk at the offset where the
// previous one ended, and still gives the digest of the whole file.
TEST_F (LoadBinaryData, DigestsInChunksOfAtMostOneMebibyte)
{
    using Read = TestImagePlatform::ChunkRead;
    const std::pair<size_t, std::vector<Read>> cases[] = {
        { 1048576, { { 0, 1048576, 1048576 } } },
        { 1048577, { { 0, 1048576, 1048576 }, { 1048576, 1, 1 } } },
        { 2500000, { { 0, 1048576, 1048576 }, { 1048576, 1048576, 1048576 }, { 2097152, 402848, 402848 } } },
    };

    for (const auto& [size, reads] : cases)
    {
        SCOPED_TRACE (size);
        const auto bytes = patternBytes (size, (uint32_t) size);
        writeImage (bytes);
        platform.chunkReads.clear();

        EXPECT_TRUE (MyMacUtility::checkBinaryMD5 (platform, "FS", md5Of (bytes)));
        EXPECT_EQ (platform.chunkReads, reads);
    }
}

TEST_F (LoadBinaryData, AChunkReadThatRunsDryEndsTheCheck)
{
    const auto bytes = patternBytes (2500000);
    writeImage (bytes);
    platform.readsRunDryAfter = 1;

    EXPECT_FALSE (MyMacUtility::checkBinaryMD5 (platform, "FS", md5Of (bytes)));
    EXPECT_EQ (platform.chunkReads.size(), 2u);
}
