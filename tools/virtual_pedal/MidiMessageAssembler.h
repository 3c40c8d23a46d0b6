#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The bytes of a MIDI stream, in pieces as a port hands them over, put
// together into whole messages: a SysEx up to its F7, a short message once it
// has its data bytes (running status too), a real-time byte wherever it comes,
// even inside a SysEx. A SysEx that a status byte ends before its F7 is
// counted as cut and left out. take() is for one thread; the counts may be
// read from any.
class MidiMessageAssembler final
{
public:
    using MessageHandler = std::function<void (std::vector<uint8_t>)>;

    explicit MidiMessageAssembler (MessageHandler h)
        : handler (std::move (h))
    {
    }

    void take (const uint8_t* data, size_t size);

    int64_t messages() const noexcept { return messageCount.load(); }
    int64_t cutMessages() const noexcept { return cutCount.load(); }
    size_t largestMessage() const noexcept { return largest.load(); } // bytes, F0 and F7 included

private:
    void finish();

    MessageHandler handler;
    std::vector<uint8_t> pending; // the message being put together
    bool inSysEx = false;
    uint8_t runningStatus = 0;
    size_t dataBytesDue = 0;
    std::atomic<int64_t> messageCount { 0 };
    std::atomic<int64_t> cutCount { 0 };
    std::atomic<size_t> largest { 0 };
};
