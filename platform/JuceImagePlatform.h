#pragma once

#include "platform/ImagePlatform.h"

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
    WholeRead readWholeFile (const juce::String& path, juce::MemoryBlock& content) override;

    // Where the running application's resources lie:
    // - macOS: the bundle's Contents/Resources;
    // - Windows: a folder named Resources beside the .exe;
    // - WebAssembly: /Resources in emscripten's file system;
    // - elsewhere: a folder named Resources beside the executable (the build
    //   tree), else share/toskel-updater beside the executable's bin/ folder
    //   (the installed layout).
    // The first of these that exists is the one; with none, the first.
    static juce::File applicationResourcesFolder();

private:
    juce::File folder;
};
