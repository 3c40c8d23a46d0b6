#pragma once

// What a MIDI input that a driver feeds from its own thread does with what
// comes in, free of any platform and of JUCE (the Windows input,
// midi/WinMmInput.cpp, is built on it; the tests and the fuzz target run it
// everywhere):
//
// - RecordQueue: records from the driver's callback to the port's own
//   thread, in a ring allocated once. The callback never waits in it.
// - MessageAssembler: joins the records into whole messages.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum class InputRecordKind : uint8_t
{
    shortMessage, // a channel or system common message
    longData,     // the bytes of a returned System Exclusive buffer
    longError,    // the bytes of a buffer the driver marked broken
    gap           // records were lost here: the queue was full, or another writer had it
};

// Records: [kind][length, 2 bytes][bytes]. Writers try the writer's flag once
// (during a reset a driver may call back on the resetting thread while its own
// thread is still in a callback): a high-priority driver thread that spun on
// it could keep the holder from running on a one-processor machine, so a
// record that finds the flag taken is dropped, as one that finds no room is.
// Either way the next record that goes in is preceded by a gap, so that the
// reader never joins bytes across a loss. The one reader is whoever holds the
// port's reading lock.
class InputRecordQueue
{
public:
    static constexpr size_t capacity = 1 << 16; // a power of two
    static constexpr size_t headerBytes = 3;
    static constexpr size_t longestRecord = 0xFFFF;

    enum class Written
    {
        stored,
        full, // dropped: no room
        busy  // dropped: another writer had the queue
    };

    InputRecordQueue()
        : ring (new uint8_t[capacity])
    {
    }

    // The writer's side, held while one record goes in. write() takes it for
    // itself; a test holds it to stand for a callback in the middle of its
    // write.
    class Writer
    {
    public:
        explicit Writer (InputRecordQueue& q) noexcept
            : queue (q)
            , held (! q.writing.test_and_set (std::memory_order_acquire))
        {
            if (! held)
                queue.lostWhileBusy.store (true, std::memory_order_release);
        }
        ~Writer()
        {
            if (held)
                queue.writing.clear (std::memory_order_release);
        }
        explicit operator bool() const noexcept { return held; }

    private:
        InputRecordQueue& queue;
        const bool held;
    };

    Written write (InputRecordKind kind, const uint8_t* bytes, size_t size) noexcept
    {
        const Writer writer (*this);
        if (! writer)
            return Written::busy;

        if (lostWhileBusy.exchange (false, std::memory_order_acq_rel))
            gapPending = true;

        // A pending gap goes in with the record or not at all: one gap
        // stands for every record lost since the last one stored.
        const auto w = writePos.load (std::memory_order_relaxed);
        const auto room = capacity - (w - readPos.load (std::memory_order_acquire));
        const auto needed = (gapPending ? headerBytes : 0) + headerBytes + size;
        if (size > longestRecord || room < needed)
        {
            gapPending = true;
            return Written::full;
        }

        auto end = w;
        if (gapPending)
            end = put (end, InputRecordKind::gap, nullptr, 0);
        gapPending = false;
        end = put (end, kind, bytes, size);
        writePos.store (end, std::memory_order_release);
        return Written::stored;
    }

    // The next record into `bytes`; false when there is none.
    bool read (InputRecordKind& kind, std::vector<uint8_t>& bytes) noexcept
    {
        const auto r = readPos.load (std::memory_order_relaxed);
        if (writePos.load (std::memory_order_acquire) == r)
            return false;

        kind = (InputRecordKind) at (r);
        const auto size = (size_t) at (r + 1) | ((size_t) at (r + 2) << 8);
        bytes.resize (size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = at (r + headerBytes + i);
        readPos.store (r + headerBytes + size, std::memory_order_release);
        return true;
    }

private:
    uint8_t at (size_t position) const noexcept { return ring[position & (capacity - 1)]; }

    size_t put (size_t position, InputRecordKind kind, const uint8_t* bytes, size_t size) noexcept
    {
        ring[position++ & (capacity - 1)] = (uint8_t) kind;
        ring[position++ & (capacity - 1)] = (uint8_t) (size & 0xFF);
        ring[position++ & (capacity - 1)] = (uint8_t) (size >> 8);
        for (size_t i = 0; i < size; ++i)
            ring[position++ & (capacity - 1)] = bytes[i];
        return position;
    }

    std::unique_ptr<uint8_t[]> ring;
    std::atomic<size_t> writePos { 0 }, readPos { 0 };
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
    std::atomic<bool> lostWhileBusy { false };
    bool gapPending = false; // under `writing`
};

// Bytes of a channel or system common message, by its status byte.
inline size_t shortMidiMessageLength (uint8_t status) noexcept
{
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure have one data byte
    if (status == 0xF1 || status == 0xF3)
        return 2;
    return status == 0xF2 ? 3 : 1;
}

// Joins the records into whole messages: a System Exclusive message from the
// bytes of one buffer or several, a short message as it came. A status byte
// other than a real-time one inside a System Exclusive message, or lost
// records, end the message without delivering it. A buffer the driver marked broken is dropped whole, with the
// message it was part of: there is no checksum behind it to catch what is
// wrong, so not even an F7 in it ends a message that is delivered.
class MessageAssembler
{
public:
    // Longer System Exclusive messages than this are not the pedal's: dropped
    // rather than gathered without end.
    static constexpr size_t longestMessage = 1 << 20;

    // `deliver (const uint8_t* bytes, size_t size)` gets each whole message.
    template <typename Deliver> void take (InputRecordKind kind, const std::vector<uint8_t>& bytes, Deliver&& deliver)
    {
        switch (kind)
        {
            case InputRecordKind::gap: restart(); return;
            case InputRecordKind::longError:
                ++broken;
                restart();
                return;
            case InputRecordKind::shortMessage:
                // A real-time message (clock, active sensing) may come
                // between the pieces of a System Exclusive message, which
                // goes on after it; any other status byte ends that message.
                if (bytes.empty() || bytes[0] < 0xF8)
                    restart();
                if (! bytes.empty() && bytes[0] >= 0x80 && bytes[0] != 0xF0 && bytes[0] != 0xF7
                    && bytes.size() == shortMidiMessageLength (bytes[0]))
                    deliver (bytes.data(), bytes.size());
                return;
            case InputRecordKind::longData: break;
        }

        for (const auto byte : bytes)
        {
            if (byte == 0xF0)
            {
                sysEx.assign (1, byte);
                inSysEx = true;
            }
            else if (! inSysEx || byte >= 0xF8)
            {
                continue; // outside a message, or real-time inside one
            }
            else if (byte == 0xF7)
            {
                sysEx.push_back (byte);
                deliver (sysEx.data(), sysEx.size());
                restart();
            }
            else if (byte >= 0x80 || sysEx.size() >= longestMessage)
            {
                restart();
            }
            else
            {
                sysEx.push_back (byte);
            }
        }
    }

    void restart() noexcept
    {
        sysEx.clear();
        inSysEx = false;
    }

    // Buffers the driver marked broken, dropped so far.
    int brokenBuffers() const noexcept { return broken; }

private:
    std::vector<uint8_t> sysEx;
    bool inSysEx = false;
    int broken = 0;
};
