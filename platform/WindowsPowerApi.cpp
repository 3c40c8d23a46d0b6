/*
 * Fills the table of power and session calls with Windows' own functions, and turns an error code
 * into readable words.
 */
#include "platform/WindowsPowerApi.h"

const WindowsPowerApi& systemWindowsPower()
{
    static const WindowsPowerApi api {
        &::SetThreadExecutionState,    &::GetLastError, &::SetLastError, &::ShutdownBlockReasonCreate,
        &::ShutdownBlockReasonDestroy,
    };
    return api;
}

juce::String windowsErrorText (DWORD code)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER Windows allocates the text and stores its address in
    // `text`, hence the cast; LocalFree gives it back after the copy.
    const auto length =
        FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                        nullptr, code, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    juce::String words;
    if (length > 0 && text != nullptr)
        words = juce::String (text, (size_t) length).trim();
    if (text != nullptr)
        LocalFree (text);
    return words.isNotEmpty() ? words : "error " + juce::String ((juce::uint64) code);
}
