#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

// The services of the machine that image loading needs: finding a resource
// among the application's own resources, and reading files. The loader is
// handed one, as the update is handed its MIDI system: the product's
// (platform/JuceImagePlatform.h), or a test's resources folder or a file layer
// that misbehaves in a chosen way.

// One file opened for reading; closed when the object goes.
class ImageFile
{
public:
    virtual ~ImageFile() = default;

    // Length in bytes, measured when asked.
    virtual uint64_t getLength() = 0;

    // The next read starts at this absolute offset. False when the position
    // cannot be set.
    virtual bool setPosition (uint64_t offset) = 0;

    // Reads up to `maxBytes` from the current position into `dest` and returns
    // the number of bytes actually read (0 at the end of the file or on error).
    virtual size_t read (void* dest, size_t maxBytes) = 0;
};

class ImagePlatform
{
public:
    virtual ~ImagePlatform() = default;

    // The full path of the resource `name` of type `type` (the file NAME.TYPE
    // among the application's resources), or none when there is no such
    // resource.
    virtual std::optional<juce::String> findResource (const juce::String& name, const juce::String& type) = 0;

    // nullptr when the file cannot be opened for reading.
    virtual std::unique_ptr<ImageFile> openForReading (const juce::String& path) = 0;

    enum class WholeRead
    {
        read,       // `content` holds the whole file
        cannotOpen, // not a file that can be opened for reading
        failed      // opened, but reading it failed; `content` is untouched
    };

    // The whole content of the file at `path`, in one read.
    virtual WholeRead readWholeFile (const juce::String& path, juce::MemoryBlock& content) = 0;
};
