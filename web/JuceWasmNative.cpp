// What JUCE needs from its platform in WebAssembly and does not bring: for
// that target juce_core compiles only its system facts
// (juce_wasm_SystemStats.cpp), and emscripten's C library has no wcsftime.
// Threads are pthreads, as on Linux; files are emscripten's file system (in
// memory), and places that have no meaning there are none.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <vector>

namespace juce
{
// juce_Thread.cpp: the start of every juce::Thread, on its own thread.
void JUCE_API juce_threadEntryPoint (void*);

//==============================================================================
// juce_audio_devices does not build for WebAssembly, and the engine needs of
// it only the interface its MIDI input calls, juce::MidiInputCallback. This is
// that class's one function defined outside its header (as empty as JUCE's),
// which is where the compiler puts its vtable.
void MidiInputCallback::handlePartialSysexMessage (MidiInput*, const uint8*, int, double) {}

//==============================================================================
// As on Linux: a detached pthread of the asked stack size. Priorities have no
// scheduler to go to (the patched priority table gives them all one value).
bool Thread::createNativeThread (Priority)
{
    pthread_attr_t attributes;
    const auto haveAttributes = pthread_attr_init (&attributes) == 0;
    if (haveAttributes && threadStackSize > 0)
        pthread_attr_setstacksize (&attributes, threadStackSize);

    pthread_t handle {};
    const auto started = pthread_create (
                             &handle, haveAttributes ? &attributes : nullptr,
                             [] (void* userData) -> void*
                             {
                                 juce_threadEntryPoint (userData);
                                 return nullptr;
                             },
                             this)
                         == 0;

    if (haveAttributes)
        pthread_attr_destroy (&attributes);

    if (! started)
        return false;

    pthread_detach (handle);
    threadId = threadHandle = (void*) handle;
    return true;
}

void Thread::killThread()
{
    if (threadHandle != nullptr)
        pthread_cancel ((pthread_t) threadHandle.load());
}

//==============================================================================
namespace
{
String environmentOr (const char* name, const char* fallback)
{
    const auto* value = std::getenv (name);
    return value != nullptr && *value != 0 ? String::fromUTF8 (value) : String (fallback);
}
} // namespace

File File::getSpecialLocation (const SpecialLocationType type)
{
    // emscripten's environment names its own HOME (/home/web_user), which its
    // file system creates.
    const File home (environmentOr ("HOME", "/home/web_user"));

    switch (type)
    {
        case userHomeDirectory:
        case userDocumentsDirectory:
        case userMusicDirectory:
        case userMoviesDirectory:
        case userPicturesDirectory:
        case userDesktopDirectory: return home;
        case userApplicationDataDirectory: return home.getChildFile (".config");
        case tempDirectory: return File (environmentOr ("TMPDIR", "/tmp"));

        // A program in WebAssembly is no file, and has no folder of its own.
        case currentExecutableFile:
        case currentApplicationFile:
        case invokedExecutableFile:
        case hostApplicationPath:
        case commonApplicationDataDirectory:
        case commonDocumentsDirectory:
        case globalApplicationsDirectory:
        default: return {};
    }
}

//==============================================================================
// As on Linux.
bool File::copyInternal (const File& dest) const
{
    FileInputStream in (*this);

    if (dest.deleteFile())
    {
        {
            FileOutputStream out (dest);
            if (out.failedToOpen())
                return false;
            if (out.writeFromInputStream (in, -1) == getSize())
                return true;
        }
        dest.deleteFile();
    }
    return false;
}

String File::getNativeLinkedTarget() const
{
    std::vector<char> target (8192);
    const auto length = ::readlink (getFullPathName().toRawUTF8(), target.data(), target.size());
    return length > 0 ? String::fromUTF8 (target.data(), (int) length) : String();
}

bool File::isSymbolicLink() const
{
    struct stat info
    {
    };
    return ::lstat (getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

//==============================================================================
class DirectoryIterator::NativeIterator::Pimpl
{
public:
    Pimpl (const File& directory, const String& wildCardIn)
        : parent (File::addTrailingSeparator (directory.getFullPathName()))
        , wildCard (wildCardIn)
        , dir (::opendir (directory.getFullPathName().toRawUTF8()))
    {
    }

    ~Pimpl()
    {
        if (dir != nullptr)
            ::closedir (dir);
    }

    bool next (String& found, bool* isDir, bool* isHidden, int64* fileSize, Time* modTime, Time* creationTime,
               bool* isReadOnly)
    {
        if (dir == nullptr)
            return false;

        while (const auto* entry = ::readdir (dir))
        {
            const auto name = String::fromUTF8 (entry->d_name);
            if (! name.matchesWildcard (wildCard, true))
                continue;

            found = name;
            const auto path = parent + name;
            struct stat info
            {
            };
            const auto statOk = ::stat (path.toRawUTF8(), &info) == 0;

            if (isDir != nullptr)
                *isDir = statOk && S_ISDIR (info.st_mode);
            if (isHidden != nullptr)
                *isHidden = name.startsWithChar ('.');
            if (fileSize != nullptr)
                *fileSize = statOk ? (int64) info.st_size : 0;
            if (modTime != nullptr)
                *modTime = Time (statOk ? (int64) info.st_mtime * 1000 : 0);
            if (creationTime != nullptr)
                *creationTime = Time (statOk ? (int64) info.st_ctime * 1000 : 0);
            if (isReadOnly != nullptr)
                *isReadOnly = ::access (path.toRawUTF8(), W_OK) != 0;
            return true;
        }
        return false;
    }

private:
    const String parent, wildCard;
    DIR* const dir;

    JUCE_DECLARE_NON_COPYABLE (Pimpl)
};

DirectoryIterator::NativeIterator::NativeIterator (const File& directory, const String& wildCard)
    : pimpl (std::make_unique<Pimpl> (directory, wildCard))
{
}

DirectoryIterator::NativeIterator::~NativeIterator() = default;

bool DirectoryIterator::NativeIterator::next (String& found, bool* isDir, bool* isHidden, int64* fileSize,
                                              Time* modTime, Time* creationTime, bool* isReadOnly)
{
    return pimpl->next (found, isDir, isHidden, fileSize, modTime, creationTime, isReadOnly);
}
} // namespace juce

//==============================================================================
// Time::formatted formats through wcsftime, which emscripten's C library
// declares and leaves out. Formatted here with strftime and converted; the
// result must really be the text, since Time::formatted takes 0 for "the
// buffer is too small" and grows its buffer without end.
extern "C" size_t wcsftime (wchar_t* dest, size_t maxSize, const wchar_t* format, const struct tm* time)
{
    static_assert (sizeof (wchar_t) == sizeof (juce::juce_wchar), "wide text is UTF-32 here");

    if (dest == nullptr || maxSize == 0 || format == nullptr || time == nullptr)
        return 0;

    const auto narrowFormat = juce::String (juce::CharPointer_UTF32 ((const juce::juce_wchar*) format));

    // A result that fits maxSize - 1 wide characters takes at most four bytes
    // each in UTF-8; strftime gives 0 when it does not fit, as we must.
    std::vector<char> narrow (maxSize * 4);
    const auto bytes = std::strftime (narrow.data(), narrow.size(), narrowFormat.toRawUTF8(), time);
    if (bytes == 0)
        return 0;

    const auto text = juce::String::fromUTF8 (narrow.data(), (int) bytes);
    const auto wide = text.toUTF32(); // lives as long as `text`
    const auto length = wide.length();
    if (length + 1 > maxSize)
        return 0;

    std::wmemcpy (dest, (const wchar_t*) wide.getAddress(), length + 1);
    return length;
}
