#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// The services of the machine that image loading needs: finding a resource
// among the application's own resources, and reading files. The loader reaches
// them only through ImagePlatform::current(), so that tests can hand in a
// resources folder of their own or a file layer that misbehaves in a chosen way
// while the loader keeps its static interface.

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

    // The whole content of the file at `path`, or false when it cannot be read.
    virtual bool readWholeFile (const juce::String& path, juce::MemoryBlock& content) = 0;

    // The platform in use: the product's own unless a ScopedImagePlatform has
    // put another in place.
    static ImagePlatform& current();

private:
    friend class ScopedImagePlatform;
    static std::atomic<ImagePlatform*> overriding;
};

// Puts `replacement` in place of the current platform for this object's
// lifetime and restores the previous one afterwards. Overrides nest. Images are
// loaded on the message thread only; the pointer is atomic so that a stray
// reader elsewhere still sees a whole value.
class ScopedImagePlatform final
{
public:
    explicit ScopedImagePlatform (ImagePlatform& replacement);
    ~ScopedImagePlatform();

private:
    ImagePlatform* previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedImagePlatform)
};

// Files through JUCE's File and FileInputStream, resources from a folder: by
// default the application's resources folder (see applicationResourcesFolder),
// or any folder a test names.
class JuceImagePlatform : public ImagePlatform
{
public:
    JuceImagePlatform();
    explicit JuceImagePlatform (const juce::File& resourcesFolder);

    std::optional<juce::String> findResource (const juce::String& name, const juce::String& type) override;
    std::unique_ptr<ImageFile> openForReading (const juce::String& path) override;
    bool readWholeFile (const juce::String& path, juce::MemoryBlock& content) override;

    // Where the running application's resources lie:
    // - macOS: the bundle's Contents/Resources;
    // - Windows: a folder named Resources beside the .exe;
    // - elsewhere: a folder named Resources beside the executable (the build
    //   tree), else share/toskel-updater beside the executable's bin/ folder
    //   (the installed layout).
    // The first of these that exists is the one; with none, the first.
    static juce::File applicationResourcesFolder();

private:
    juce::File folder;
};
