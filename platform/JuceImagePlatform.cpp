#include "platform/JuceImagePlatform.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

// Where the installed application's resources lie, relative to the folder of
// its executable; the build sets it from the install layout.
#ifndef UPDATER_INSTALLED_RESOURCES
#define UPDATER_INSTALLED_RESOURCES "../share/toskel-updater"
#endif

namespace
{
// Only a regular file is an image. Opening a FIFO for reading blocks until a
// writer comes, and a device may never end; either would hang the start, so
// such a path counts as a file that cannot be opened.
bool isRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#endif
}

class JuceImageFile final : public ImageFile
{
public:
    explicit JuceImageFile (std::unique_ptr<juce::FileInputStream> s)
        : stream (std::move (s))
    {
    }

    uint64_t getLength() override
    {
        const auto length = stream->getTotalLength();
        return length > 0 ? (uint64_t) length : 0;
    }

    bool setPosition (uint64_t offset) override { return stream->setPosition ((juce::int64) offset); }

    size_t read (void* dest, size_t maxBytes) override
    {
        // FileInputStream takes an int count; the loader never asks for more
        // than one chunk, far below that limit.
        const auto count = stream->read (dest, (int) juce::jmin (maxBytes, (size_t) std::numeric_limits<int>::max()));
        return count > 0 ? (size_t) count : 0;
    }

private:
    std::unique_ptr<juce::FileInputStream> stream;
};
} // namespace

JuceImagePlatform::JuceImagePlatform()
    : JuceImagePlatform (applicationResourcesFolder())
{
}

JuceImagePlatform::JuceImagePlatform (const juce::File& resourcesFolder)
    : folder (resourcesFolder)
{
}

juce::File JuceImagePlatform::applicationResourcesFolder()
{
#if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile)
        .getChildFile ("Contents")
        .getChildFile ("Resources");
#elif JUCE_WINDOWS
    // A folder named Resources beside the .exe, where the unpacked zip has it.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("Resources");
#elif JUCE_WASM
    // A program in WebAssembly has no folder of its own: whoever starts it
    // puts the images into emscripten's file system here (the web build's
    // tests carry them in the program).
    return juce::File ("/Resources");
#else
    // The kernel's link names the executable however it was started; JUCE's
    // own answer is built from argv[0] and goes wrong for a program found
    // through PATH.
    auto executable = juce::File ("/proc/self/exe").getLinkedTarget();
    if (! executable.existsAsFile())
        executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    const auto binFolder = executable.getParentDirectory();
    const juce::File candidates[] = {
        binFolder.getChildFile ("Resources"),
        binFolder.getChildFile (UPDATER_INSTALLED_RESOURCES),
    };

    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;

    return candidates[0];
#endif
}

std::optional<juce::String> JuceImagePlatform::findResource (const juce::String& name, const juce::String& type)
{
    // Whatever carries the name counts as the resource, as a bundle lookup
    // would have it; a directory of that name then fails to open and the
    // loader reports an invalid file rather than a missing one.
    const auto resource = folder.getChildFile (name + "." + type);
    if (! resource.exists())
        return std::nullopt;
    return resource.getFullPathName();
}

std::unique_ptr<ImageFile> JuceImagePlatform::openForReading (const juce::String& path)
{
    const juce::File file (path);
    if (! isRegularFile (file))
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return nullptr;

    return std::make_unique<JuceImageFile> (std::move (stream));
}

ImagePlatform::WholeRead JuceImagePlatform::readWholeFile (const juce::String& path, juce::MemoryBlock& content)
{
    const juce::File file (path);
    if (! isRegularFile (file))
        return WholeRead::cannotOpen;

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return WholeRead::cannotOpen;

    // The length measured now, read straight into the block; a file that is
    // shorter by then, or a read error, leaves it short.
    const auto length = stream.getTotalLength();
    if (length < 0)
        return WholeRead::failed;

    juce::MemoryBlock bytes ((size_t) length);
    auto* dest = static_cast<char*> (bytes.getData());
    for (size_t done = 0; done < (size_t) length;)
    {
        // FileInputStream takes an int count.
        const auto wanted = (int) juce::jmin ((size_t) length - done, (size_t) std::numeric_limits<int>::max());
        const auto got = stream.read (dest + done, wanted);
        if (got <= 0)
            return WholeRead::failed;
        done += (size_t) got;
    }

    content = std::move (bytes);
    return WholeRead::read;
}
