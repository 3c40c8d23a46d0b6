/*
 * Connects the command line to a Windows console: exit requests, output streams and arguments.
 * Text written to a stream gathers as UTF-8 bytes in its buffer and leaves at a flush, which
 * converts it to wide text for a console and passes the bytes on unchanged to a file or pipe. Each
 * flush asks for the standard handle again, so a stream made before attachToParentConsole() still
 * follows the handle set there. Streams and attaching reach Windows through a WindowsConsoleApi
 * table that the caller supplies, and whose lifetime must cover the stream's.
 */
#include "platform/Console.h"
#include "platform/WindowsConsole.h"

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>

// After windows.h, whose types it uses.
#include <shellapi.h>

namespace
{
std::atomic<bool> exitRequest { false };

// Windows calls this on a thread of its own, hence the atomic flag. FALSE passes an event on to
// the next handler, in the end the default one that ends the process.
BOOL WINAPI noteExitRequest (DWORD event)
{
    switch (event)
    {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            exitRequest.store (true);
            // A close gives the process a few seconds before Windows ends it;
            // returning would end it at once, so the handler waits for the
            // update to stop in that time.
            if (event == CTRL_CLOSE_EVENT)
                Sleep (4000);
            return TRUE;
        default: return FALSE;
    }
}
} // namespace

void installExitRequestHandlers() { SetConsoleCtrlHandler (&noteExitRequest, TRUE); }

bool exitRequestReceived() { return exitRequest.load(); }

// GetConsoleMode succeeds for a console handle and fails for a file, a pipe or a missing handle;
// the mode itself is not used.
bool standardOutputIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode (GetStdHandle (STD_OUTPUT_HANDLE), &mode) != FALSE;
}

namespace
{
// The bytes of `text` up to its last whole UTF-8 sequence: a character cut by
// a flush waits for its other bytes.
size_t wholeUtf8Length (const std::string& text)
{
    const auto size = text.size();
    // Looks back at most three bytes for the lead byte. With E2 82, two bytes of a three-byte
    // character, the lead is found at back 2 and its length 3 exceeds 2, so both bytes are held
    // back.
    for (size_t back = 1; back <= 3 && back <= size; ++back)
    {
        const auto byte = (unsigned char) text[size - back];
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    // Reached when the text is empty or its last bytes are all continuation bytes, as after a
    // complete four-byte character: nothing is held back.
    return size;
}

// A handle value can be set and still refer to nothing, so its file type is asked as well.
bool isThere (const WindowsConsoleApi& api, HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && api.getFileType (handle) != FILE_TYPE_UNKNOWN;
}

class StandardHandleBuffer final : public std::streambuf
{
public:
    StandardHandleBuffer (const WindowsConsoleApi& a, DWORD w)
        : api (a)
        , which (w)
    {
    }

    ~StandardHandleBuffer() override { sync(); }

protected:
    // The buffer sets no put area, so single characters arrive here one by one. not_eof keeps the
    // result from reading as a failure, even when c is eof.
    int_type overflow (int_type c) override
    {
        if (! traits_type::eq_int_type (c, traits_type::eof()))
            pending.push_back (traits_type::to_char_type (c));
        return traits_type::not_eof (c);
    }

    std::streamsize xsputn (const char* text, std::streamsize count) override
    {
        pending.append (text, (size_t) count);
        return count;
    }

    // Returns 0 even when a write fails, so the stream stays good and the program carries on.
    int sync() override
    {
        const auto handle = api.getStdHandle (which);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        {
            pending.clear(); // nowhere to write, as a GUI program's stdout
            return 0;
        }

        DWORD mode = 0;
        if (api.getConsoleMode (handle, &mode))
        {
            const auto whole = wholeUtf8Length (pending);
            const auto text = juce::String::fromUTF8 (pending.data(), (int) whole);
            const auto* wide = text.toWideCharPointer();
            for (auto left = (DWORD) std::wcslen (wide); left > 0;)
            {
                DWORD written = 0;
                // A write may take part of the text, so the loop goes on from there; zero written
                // also ends it, or it would never finish.
                if (! api.writeConsoleW (handle, wide, left, &written, nullptr) || written == 0)
                    break;
                wide += written;
                left -= written;
            }
            // The bytes of a cut character stay at the front of pending, where the next write
            // completes them.
            pending.erase (0, whole);
            return 0;
        }

        // Bytes need no whole characters here: the halves of a cut character meet again in the
        // file or pipe.
        const auto* bytes = pending.data();
        for (auto left = (DWORD) pending.size(); left > 0;)
        {
            DWORD written = 0;
            if (! api.writeFile (handle, bytes, left, &written, nullptr) || written == 0)
                break;
            bytes += written;
            left -= written;
        }
        pending.clear();
        return 0;
    }

private:
    const WindowsConsoleApi& api;
    const DWORD which;
    std::string pending;
};

class StandardStream final : public std::ostream
{
public:
    StandardStream (const WindowsConsoleApi& api, DWORD which)
        : std::ostream (nullptr)
        , buffer (api, which)
    {
        // The base is constructed before the buffer member, so it starts with nullptr and gets the
        // buffer here; rdbuf also clears the bad state that nullptr set.
        rdbuf (&buffer);
    }

    ~StandardStream() override { flush(); }

private:
    StandardHandleBuffer buffer;
};
} // namespace

const WindowsConsoleApi& systemWindowsConsole()
{
    static const WindowsConsoleApi api {
        &::GetStdHandle,  &::SetStdHandle, &::GetFileType,   &::GetConsoleMode,
        &::AttachConsole, &::CreateFileW,  &::WriteConsoleW, &::WriteFile,
    };
    return api;
}

std::unique_ptr<std::ostream> makeStandardStream (const WindowsConsoleApi& api, DWORD which)
{
    return std::make_unique<StandardStream> (api, which);
}

void attachToParentConsole (const WindowsConsoleApi& api)
{
    // Redirected output (a pipe, a file) is there already and stays so.
    const bool outThere = isThere (api, api.getStdHandle (STD_OUTPUT_HANDLE));
    const bool errThere = isThere (api, api.getStdHandle (STD_ERROR_HANDLE));
    // Attaching fails when the parent has no console or this process already has one; the handles
    // then stay as they were.
    if ((outThere && errThere) || ! api.attachConsole (ATTACH_PARENT_PROCESS))
        return;

    for (const auto which : { STD_OUTPUT_HANDLE, STD_ERROR_HANDLE })
    {
        if (which == STD_OUTPUT_HANDLE ? outThere : errThere)
            continue;
        // CONOUT$ names the attached console's screen even when a standard handle points
        // elsewhere.
        const auto console = api.createFileW (L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE)
            api.setStdHandle (which, console);
    }
}

void attachToParentConsole()
{
    const auto& api = systemWindowsConsole();
    // Noted before attaching, since afterwards a handle just set could not be told from a
    // redirected one.
    const bool outThere = isThere (api, api.getStdHandle (STD_OUTPUT_HANDLE));
    const bool errThere = isThere (api, api.getStdHandle (STD_ERROR_HANDLE));
    attachToParentConsole (api);

    // The C runtime's own streams (a line the engine writes with fprintf)
    // follow the handles.
    if (! outThere && isThere (api, api.getStdHandle (STD_OUTPUT_HANDLE)))
        std::freopen ("CONOUT$", "w", stdout);
    if (! errThere && isThere (api, api.getStdHandle (STD_ERROR_HANDLE)))
        std::freopen ("CONOUT$", "w", stderr);
}

std::ostream& standardOutput()
{
    // Made at the first call and destroyed at normal exit, which flushes what is still pending.
    static const auto stream = makeStandardStream (systemWindowsConsole(), STD_OUTPUT_HANDLE);
    return *stream;
}

std::ostream& standardError()
{
    static const auto stream = []
    {
        auto made = makeStandardStream (systemWindowsConsole(), STD_ERROR_HANDLE);
        made->setf (std::ios::unitbuf); // as std::cerr: each write goes at once
        return made;
    }();
    return *stream;
}

juce::StringArray splitWindowsCommandLine (const wchar_t* commandLine)
{
    juce::StringArray arguments;
    int count = 0;
    // The split strings share one block, freed once by LocalFree after they are copied; if
    // splitting fails, the list stays empty.
    if (auto** split = CommandLineToArgvW (commandLine, &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (split[i]));
        LocalFree (split);
    }
    return arguments;
}

juce::StringArray commandLineArguments (int, const char* const*) { return splitWindowsCommandLine (GetCommandLineW()); }
