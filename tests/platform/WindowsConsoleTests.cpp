// What the command line writes on Windows (platform/WindowsConsole.h): on a
// console, wide text, so that a port named beyond ASCII shows as typed on any
// code page (as UTF-8 bytes it shows as mojibake on the default one); into a
// file or a pipe, the UTF-8 bytes; and with only standard output redirected,
// standard error still on the parent's console.

#include "platform/WindowsConsole.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// Standard handles that are a console, a file, or nothing, and what was
// written to each: one fake at a time.
class FakeConsole
{
public:
    enum class Kind
    {
        none,
        console,
        file
    };

    FakeConsole() { current = this; }
    ~FakeConsole() { current = nullptr; }

    const WindowsConsoleApi& api() const { return table; }

    void set (DWORD which, Kind kind) { handles[which] = kind == Kind::none ? nullptr : handleOf (kind); }
    void setParentHasConsole (bool has) { parentConsole = has; }

    std::wstring wideOn (Kind kind) { return wide[handleOf (kind)]; }
    std::string bytesOn (Kind kind) { return bytes[handleOf (kind)]; }
    HANDLE handle (DWORD which) { return handles[which]; }
    int attaches = 0;

    static HANDLE handleOf (Kind kind)
    {
        return reinterpret_cast<HANDLE> ((std::uintptr_t) (kind == Kind::console ? 0x100 : 0x200));
    }

private:
    static FakeConsole& self() { return *current; }

    static HANDLE WINAPI getStdHandle (DWORD which) { return self().handles[which]; }
    static BOOL WINAPI setStdHandle (DWORD which, HANDLE handle)
    {
        self().handles[which] = handle;
        return TRUE;
    }
    static DWORD WINAPI getFileType (HANDLE handle)
    {
        if (handle == handleOf (Kind::console))
            return FILE_TYPE_CHAR;
        return handle == handleOf (Kind::file) ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN;
    }
    static BOOL WINAPI getConsoleMode (HANDLE handle, LPDWORD mode)
    {
        *mode = 3;
        return handle == handleOf (Kind::console);
    }
    static BOOL WINAPI attachConsole (DWORD)
    {
        ++self().attaches;
        return self().parentConsole;
    }
    static HANDLE WINAPI createFileW (LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
    {
        return std::wstring (name) == L"CONOUT$" && self().attaches > 0 && self().parentConsole
                   ? handleOf (Kind::console)
                   : INVALID_HANDLE_VALUE;
    }
    static BOOL WINAPI writeConsoleW (HANDLE handle, const VOID* text, DWORD count, LPDWORD written, LPVOID)
    {
        if (handle != handleOf (Kind::console))
            return FALSE;
        self().wide[handle].append (static_cast<const wchar_t*> (text), count);
        *written = count;
        return TRUE;
    }
    static BOOL WINAPI writeFile (HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED)
    {
        self().bytes[handle].append (static_cast<const char*> (data), count);
        *written = count;
        return TRUE;
    }

    static inline FakeConsole* current = nullptr;
    const WindowsConsoleApi table { &getStdHandle,  &setStdHandle, &getFileType,   &getConsoleMode,
                                    &attachConsole, &createFileW,  &writeConsoleW, &writeFile };
    std::map<DWORD, HANDLE> handles;
    std::map<HANDLE, std::wstring> wide;
    std::map<HANDLE, std::string> bytes;
    bool parentConsole = true;
};

using Kind = FakeConsole::Kind;

// A port name as --list prints it: Latin, Cyrillic, a note and an emoji
// (outside the basic plane: two UTF-16 units).
const juce::String portName = juce::CharPointer_UTF8 ("Pédale Гитара \xe2\x99\xaa \xf0\x9f\x8e\xb8");
} // namespace

TEST (WindowsConsole, APortNameGoesToAConsoleAsWideText)
{
    FakeConsole fake;
    fake.set (STD_OUTPUT_HANDLE, Kind::console);
    auto out = makeStandardStream (fake.api(), STD_OUTPUT_HANDLE);

    *out << "  1  " << portName << std::endl;
    EXPECT_EQ (fake.wideOn (Kind::console), std::wstring (L"  1  ") + portName.toWideCharPointer() + L"\n");
    EXPECT_TRUE (fake.bytesOn (Kind::console).empty());
}

TEST (WindowsConsole, AndToAFileAsUtf8Bytes)
{
    FakeConsole fake;
    fake.set (STD_OUTPUT_HANDLE, Kind::file);
    auto out = makeStandardStream (fake.api(), STD_OUTPUT_HANDLE);

    *out << "  1  " << portName << std::endl;
    EXPECT_EQ (fake.bytesOn (Kind::file), std::string ("  1  ") + portName.toStdString() + "\n");
}

// A flush that falls inside a character: the character goes whole with the
// next flush, never as two halves.
TEST (WindowsConsole, ACharacterCutByAFlushGoesWhole)
{
    FakeConsole fake;
    fake.set (STD_ERROR_HANDLE, Kind::console);
    auto err = makeStandardStream (fake.api(), STD_ERROR_HANDLE);

    const std::string note = "\xe2\x99\xaa"; // ♪
    *err << "a" << note.substr (0, 2) << std::flush;
    EXPECT_EQ (fake.wideOn (Kind::console), L"a");
    *err << note.substr (2) << "b" << std::flush;
    EXPECT_EQ (fake.wideOn (Kind::console), L"a\x266a"
                                            L"b");
}

// Started from a console with standard output redirected into a file: the
// output stays in the file, and standard error (each box's text, a port's
// reason) goes to the parent's console.
TEST (WindowsConsole, WithOnlyStandardOutputRedirectedErrorsStillReachTheConsole)
{
    FakeConsole fake;
    fake.set (STD_OUTPUT_HANDLE, Kind::file);
    fake.set (STD_ERROR_HANDLE, Kind::none);
    attachToParentConsole (fake.api());

    EXPECT_EQ (fake.attaches, 1);
    EXPECT_EQ (fake.handle (STD_OUTPUT_HANDLE), FakeConsole::handleOf (Kind::file));
    EXPECT_EQ (fake.handle (STD_ERROR_HANDLE), FakeConsole::handleOf (Kind::console));

    auto err = makeStandardStream (fake.api(), STD_ERROR_HANDLE);
    *err << "Can't open MIDI In device." << std::endl;
    EXPECT_EQ (fake.wideOn (Kind::console), L"Can't open MIDI In device.\n");
}

TEST (WindowsConsole, BothRedirectedAttachNothing)
{
    FakeConsole fake;
    fake.set (STD_OUTPUT_HANDLE, Kind::file);
    fake.set (STD_ERROR_HANDLE, Kind::file);
    attachToParentConsole (fake.api());
    EXPECT_EQ (fake.attaches, 0);
}

TEST (WindowsConsole, NeitherThereBothGoToTheConsole)
{
    FakeConsole fake;
    attachToParentConsole (fake.api());
    EXPECT_EQ (fake.handle (STD_OUTPUT_HANDLE), FakeConsole::handleOf (Kind::console));
    EXPECT_EQ (fake.handle (STD_ERROR_HANDLE), FakeConsole::handleOf (Kind::console));
}
