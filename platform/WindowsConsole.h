#pragma once

// Windows only: what the command line asks of the console, as one table of
// functions. The product fills it with kernel32's own (systemWindowsConsole());
// the tests fill it with a console and files of their own, which Wine's
// programs under CTest never have.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <ostream>

struct WindowsConsoleApi
{
    decltype (&::GetStdHandle) getStdHandle;
    decltype (&::SetStdHandle) setStdHandle;
    decltype (&::GetFileType) getFileType;
    decltype (&::GetConsoleMode) getConsoleMode;
    decltype (&::AttachConsole) attachConsole;
    decltype (&::CreateFileW) createFileW;
    decltype (&::WriteConsoleW) writeConsoleW;
    decltype (&::WriteFile) writeFile;
};

const WindowsConsoleApi& systemWindowsConsole();

// A stream over the standard handle `which` (STD_OUTPUT_HANDLE,
// STD_ERROR_HANDLE), looked up at each flush. Where the handle is a console
// the text goes as wide characters (WriteConsoleW), so that a port named
// beyond ASCII shows as typed whatever the console's code page; where it is
// redirected (a file, a pipe) the UTF-8 bytes go as they are. Written text
// waits for a flush (std::endl, std::flush) or the stream's end.
std::unique_ptr<std::ostream> makeStandardStream (const WindowsConsoleApi& api, DWORD which);

// A GUI program has no console of its own: started from one, it writes to its
// parent's. Each standard handle that is not there already (a redirected one
// is) is made the parent's console; one redirected leaves the other on the
// console.
void attachToParentConsole (const WindowsConsoleApi& api);
