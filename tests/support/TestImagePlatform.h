#pragma once

#include "platform/JuceImagePlatform.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The product's file layer over a resources folder of the test's own, with
// seams: every chunk read and whole-file read is counted, chunk reads can run
// dry after a number of chunks, and the whole-file read can fail or be
// preceded by a change to the file.
class TestImagePlatform final : public JuceImagePlatform
{
public:
    explicit TestImagePlatform (const juce::File& folder)
        : JuceImagePlatform (folder)
    {
    }

    struct ChunkRead
    {
        uint64_t position;
        size_t asked, got;
        bool operator== (const ChunkRead& o) const
        {
            return position == o.position && asked == o.asked && got == o.got;
        }
    };

    std::vector<ChunkRead> chunkReads;
    std::optional<size_t> readsRunDryAfter; // chunk reads that still yield bytes
    bool wholeReadFails = false;
    std::function<void (const juce::File&)> beforeWholeRead;
    int wholeReads = 0;

    std::unique_ptr<ImageFile> openForReading (const juce::String& path) override
    {
        auto file = JuceImagePlatform::openForReading (path);
        if (file == nullptr)
            return nullptr;
        return std::make_unique<RecordingFile> (std::move (file), *this);
    }

    WholeRead readWholeFile (const juce::String& path, juce::MemoryBlock& content) override
    {
        ++wholeReads;
        if (beforeWholeRead)
            beforeWholeRead (juce::File (path));
        if (wholeReadFails)
            return WholeRead::failed;
        return JuceImagePlatform::readWholeFile (path, content);
    }

private:
    class RecordingFile final : public ImageFile
    {
    public:
        RecordingFile (std::unique_ptr<ImageFile> f, TestImagePlatform& o)
            : file (std::move (f))
            , owner (o)
        {
        }

        uint64_t getLength() override { return file->getLength(); }

        bool setPosition (uint64_t offset) override
        {
            position = offset;
            return file->setPosition (offset);
        }

        size_t read (void* dest, size_t maxBytes) override
        {
            const bool dry = owner.readsRunDryAfter.has_value() && owner.chunkReads.size() >= *owner.readsRunDryAfter;
            const auto got = dry ? 0 : file->read (dest, maxBytes);
            owner.chunkReads.push_back ({ position, maxBytes, got });
            position += got;
            return got;
        }

    private:
        std::unique_ptr<ImageFile> file;
        TestImagePlatform& owner;
        uint64_t position = 0;
    };
};

// A fresh, empty resources folder in the temporary directory, removed with
// everything in it afterwards.
class TemporaryResources final
{
public:
    TemporaryResources()
        : folder (
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("images-test", ""))
    {
        folder.createDirectory();
    }

    ~TemporaryResources() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // An empty block leaves an empty file (replaceWithData would delete it).
    void write (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        const auto f = file (name);
        if (bytes.isEmpty())
        {
            f.deleteFile();
            f.create();
        }
        else
            f.replaceWithData (bytes.getData(), bytes.getSize());
    }

    const juce::File folder;
};

// Copies the shipped images beside the test program into `resources`, so that
// the pinned digests match until a test spoils a file; returns their bytes in
// loading order: BOOT, FS, MAIN.
inline std::array<juce::MemoryBlock, 3> copyShippedImages (const TemporaryResources& resources)
{
    static const char* const files[] = { "BOOT.BIN", "FS.BIN", "MAIN.BIN" };
    std::array<juce::MemoryBlock, 3> shipped;
    const auto from = JuceImagePlatform::applicationResourcesFolder();
    for (size_t i = 0; i < shipped.size(); ++i)
    {
        from.getChildFile (files[i]).loadFileAsData (shipped[i]);
        resources.write (files[i], shipped[i]);
    }
    return shipped;
}

// Deterministic bytes that look random, so a misplaced chunk changes the digest.
inline juce::MemoryBlock patternBytes (size_t size, uint32_t seed = 1)
{
    juce::MemoryBlock bytes (size);
    auto* data = static_cast<unsigned char*> (bytes.getData());
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = (unsigned char) x;
    }
    return bytes;
}
