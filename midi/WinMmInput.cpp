#include "midi/WinMmPorts.h"

#include "midi/OpenRefusal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// A WinMM input. The driver calls our callback on a thread of its own, with
// locks of the MIDI stack held, and allows almost nothing there (SetEvent is
// allowed, midiInAddBuffer is not), so the callback only copies what came into
// a queue of records, notes which buffer came back and wakes the port's own
// thread. That thread hands the returned buffers back to the driver, joins
// the pieces of a System Exclusive message that filled more than one buffer,
// and calls the client with whole messages.
//
// Windows drops an incoming System Exclusive message when no buffer is queued
// for it; the ring of buffers is queued before the input starts and each is
// queued again as soon as our thread wakes for it.

namespace
{
using Clock = std::chrono::steady_clock;

// See midi/WinMmOutput.cpp: a driver's own bookkeeping after a reset.
constexpr auto unprepareRetryLimit = std::chrono::milliseconds (100);

// Longer System Exclusive messages than this are not the pedal's: dropped
// rather than gathered without end.
constexpr size_t longestMessage = 1 << 20;

struct InputBuffer
{
    MIDIHDR header {};
    char bytes[winMmInputBufferBytes] {};
};

enum class RecordKind : uint8_t
{
    shortMessage, // a channel or system common message (MIM_DATA)
    longData,     // the bytes of a returned buffer (MIM_LONGDATA)
    longError,    // the bytes of a buffer the driver found broken (MIM_LONGERROR)
    gap           // records were lost here because the queue was full
};

// Records from the driver's callback to our thread: [kind][length, 2 bytes]
// [bytes], in a ring allocated once. Writers take a spin flag (during
// midiInReset the driver may call back on the resetting thread while its own
// is still in a callback); the one reader is whoever holds the port's client
// lock. A record that finds no room is dropped, and the next record that fits
// is preceded by a gap, so that the reader never joins bytes across a loss.
class RecordQueue
{
public:
    RecordQueue()
        : ring (new uint8_t[capacity])
    {
    }

    void write (RecordKind kind, const uint8_t* bytes, size_t size) noexcept
    {
        while (writing.test_and_set (std::memory_order_acquire))
        {
        }

        const auto w = writePos.load (std::memory_order_relaxed);
        auto room = capacity - (w - readPos.load (std::memory_order_acquire));
        auto end = w;

        if (gapPending && room >= headerBytes)
        {
            end = put (end, RecordKind::gap, nullptr, 0);
            room -= headerBytes;
            gapPending = false;
        }

        if (! gapPending && room >= headerBytes + size)
            end = put (end, kind, bytes, size);
        else
            gapPending = true;

        writePos.store (end, std::memory_order_release);
        writing.clear (std::memory_order_release);
    }

    // The next record into `bytes`; false when there is none.
    bool read (RecordKind& kind, std::vector<uint8_t>& bytes) noexcept
    {
        const auto r = readPos.load (std::memory_order_relaxed);
        if (writePos.load (std::memory_order_acquire) == r)
            return false;

        kind = (RecordKind) at (r);
        const auto size = (size_t) at (r + 1) | ((size_t) at (r + 2) << 8);
        bytes.resize (size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = at (r + headerBytes + i);
        readPos.store (r + headerBytes + size, std::memory_order_release);
        return true;
    }

private:
    static constexpr size_t capacity = 1 << 16; // a power of two
    static constexpr size_t headerBytes = 3;

    uint8_t at (size_t position) const noexcept { return ring[position & (capacity - 1)]; }

    size_t put (size_t position, RecordKind kind, const uint8_t* bytes, size_t size) noexcept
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
    bool gapPending = false; // under `writing`
};

// Bytes of a channel or system common message, by its status byte.
size_t shortMessageLength (uint8_t status) noexcept
{
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure have one data byte
    if (status == 0xF1 || status == 0xF3)
        return 2;
    return status == 0xF2 ? 3 : 1;
}

// What the driver's callback reaches, through the instance pointer given to
// midiInOpen: it lives as long as the device is open, and for good when the
// device would not close.
struct InputLink
{
    InputLink()
        : wake (CreateEventW (nullptr, FALSE, FALSE, nullptr))
    {
        for (size_t slot = 0; slot < slots; ++slot)
        {
            slotHeader[slot].store (nullptr);
            returned[slot].store (false);
        }
    }

    ~InputLink()
    {
        if (wake != nullptr)
            CloseHandle (wake);
    }

    // Copies, notes and wakes; nothing else is allowed here.
    static void CALLBACK driverCallback (HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto& link = *reinterpret_cast<InputLink*> (instance);

        if (message == MIM_DATA)
        {
            const uint8_t bytes[3] = { (uint8_t) (param1 & 0xFF), (uint8_t) ((param1 >> 8) & 0xFF),
                                       (uint8_t) ((param1 >> 16) & 0xFF) };
            // Clock, active sensing and the other real-time bytes say nothing
            // to the updater; they come often.
            if (bytes[0] < 0x80 || bytes[0] >= 0xF8)
                return;
            link.queue.write (RecordKind::shortMessage, bytes, shortMessageLength (bytes[0]));
            SetEvent (link.wake);
            return;
        }

        if (message != MIM_LONGDATA && message != MIM_LONGERROR)
            return;

        auto* header = reinterpret_cast<MIDIHDR*> (param1);
        const auto slot = (size_t) header->dwUser;
        // A header parked long ago that a driver hands back late is not in the ring.
        if (slot >= slots || link.slotHeader[slot].load (std::memory_order_acquire) != header)
            return;

        const auto size = (size_t) std::min (header->dwBytesRecorded, header->dwBufferLength);
        link.queue.write (message == MIM_LONGDATA ? RecordKind::longData : RecordKind::longError,
                          reinterpret_cast<const uint8_t*> (header->lpData), size);
        link.returned[slot].store (true, std::memory_order_release);
        SetEvent (link.wake);
    }

    static constexpr size_t slots = (size_t) winMmInputBufferCount;

    const HANDLE wake;
    RecordQueue queue;
    // The ring: each buffer's header says its slot in dwUser. Buffers are
    // replaced (under the port's arm lock) only after one was parked.
    std::array<std::unique_ptr<InputBuffer>, slots> buffers;
    std::array<std::atomic<MIDIHDR*>, slots> slotHeader;
    // Set by the callback when the driver handed a slot's buffer back.
    std::array<std::atomic<bool>, slots> returned;
};

// Joins the records into whole messages: a System Exclusive message from the
// bytes of one buffer or several, a short message as it came. A status byte
// inside a System Exclusive message, a broken buffer or lost records end the
// message without delivering it.
class MessageAssembler
{
public:
    template <typename Deliver> void take (RecordKind kind, const std::vector<uint8_t>& bytes, Deliver&& deliver)
    {
        switch (kind)
        {
            case RecordKind::gap: restart(); return;
            case RecordKind::shortMessage:
                restart();
                if (bytes[0] != 0xF0 && bytes[0] != 0xF7)
                    deliver (juce::MidiMessage (bytes.data(), (int) bytes.size(), now()));
                return;
            case RecordKind::longData:
            case RecordKind::longError: break;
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
                deliver (juce::MidiMessage (sysEx.data(), (int) sysEx.size(), now()));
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

        if (kind == RecordKind::longError)
            restart();
    }

    void restart() noexcept
    {
        sysEx.clear();
        inSysEx = false;
    }

private:
    static double now() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    std::vector<uint8_t> sysEx;
    bool inSysEx = false;
};

class WinMmInputPort final : public MidiInputPort
{
public:
    WinMmInputPort (const WinMmApi& a, HMIDIIN h, std::unique_ptr<InputLink> l, juce::MidiInputCallback* c)
        : api (a)
        , handle (h)
        , link (std::move (l))
        , client (c)
        , thread ([this] { serve(); })
    {
    }

    ~WinMmInputPort() override
    {
        stop();
        disarm();

        // The driver calls back no more once the device is closed; one that
        // would not close may, so what the callback reaches stays.
        const auto closed = api.midiInClose (handle);

        quitting.store (true);
        SetEvent (link->wake);
        thread.join();

        if (closed != MMSYSERR_NOERROR)
        {
            std::vector<const MIDIHDR*> headers;
            for (const auto& buffer : link->buffers)
                if (buffer != nullptr)
                    headers.push_back (&buffer->header);
            parkWinMmMemory (std::shared_ptr<void> (std::move (link)), std::move (headers));
        }
    }

    // Prepares and queues every buffer of the ring; false when the driver
    // refused one (what was taken is given back by disarm()), and then
    // `whyNot`, when given, says which call and why.
    bool arm (juce::String* whyNot = nullptr)
    {
        const std::lock_guard<std::mutex> lock (armLock);
        armed = true;

        for (size_t slot = 0; slot < InputLink::slots; ++slot)
        {
            auto& buffer = link->buffers[slot];
            if (buffer == nullptr)
                buffer = std::make_unique<InputBuffer>();

            auto& header = buffer->header;
            header = {};
            header.lpData = buffer->bytes;
            header.dwBufferLength = (DWORD) sizeof (buffer->bytes);
            header.dwUser = (DWORD_PTR) slot;
            link->returned[slot].store (false);
            link->slotHeader[slot].store (&header, std::memory_order_release);
            unqueued[slot] = true;

            if (const auto result = api.midiInPrepareHeader (handle, &header, sizeof (MIDIHDR));
                result != MMSYSERR_NOERROR)
            {
                tellWhyNot (whyNot, winMmInError (api, "midiInPrepareHeader", result));
                return false;
            }
            prepared[slot] = true;

            if (const auto result = api.midiInAddBuffer (handle, &header, sizeof (MIDIHDR)); result != MMSYSERR_NOERROR)
            {
                tellWhyNot (whyNot, winMmInError (api, "midiInAddBuffer", result));
                return false;
            }
            unqueued[slot] = false;
        }
        return true;
    }

    void start() override
    {
        if (running)
            return;

        {
            const std::lock_guard<std::mutex> lock (clientLock);
            discardQueued();
            delivering = true;
        }

        // A ring the driver refused, or a start it refused, leaves the input
        // silent: the update then says that the pedal did not answer.
        if (! isArmed() && ! arm())
            return;
        running = api.midiInStart (handle) == MMSYSERR_NOERROR;
    }

    // Once it returns the client is called no more, until start().
    void stop() override
    {
        {
            const std::lock_guard<std::mutex> lock (clientLock);
            delivering = false;
        }

        if (running)
        {
            running = false;
            disarm();
        }
    }

    const juce::MidiInput* getSourceIdentity() const noexcept override
    {
        // A JUCE MidiInput cannot be made outside JUCE; the input names itself
        // by the address of a byte it owns, which is only ever compared.
        return reinterpret_cast<const juce::MidiInput*> (&token);
    }

private:
    bool isArmed()
    {
        const std::lock_guard<std::mutex> lock (armLock);
        return armed;
    }

    // Takes the ring back from the driver: no buffer is queued again from
    // here, the input stops, the reset hands back what was queued, and each
    // buffer is unprepared before anything else happens to it. One the
    // driver does not let go of is parked and replaced at the next arm().
    void disarm()
    {
        const std::lock_guard<std::mutex> lock (armLock);
        if (! armed)
            return;
        armed = false;

        // Whatever these answer, the unprepares below say what the driver
        // still holds.
        api.midiInStop (handle);
        api.midiInReset (handle);

        for (size_t slot = 0; slot < InputLink::slots; ++slot)
        {
            if (! prepared[slot])
                continue;
            auto& buffer = link->buffers[slot];
            if (! unprepare (buffer->header))
            {
                link->slotHeader[slot].store (nullptr, std::memory_order_release);
                const MIDIHDR* header = &buffer->header;
                parkWinMmMemory (std::shared_ptr<void> (std::move (buffer)), { header });
            }
            prepared[slot] = false;
            unqueued[slot] = true;
        }
    }

    bool unprepare (MIDIHDR& header)
    {
        const auto giveUpAt = Clock::now() + unprepareRetryLimit;
        for (;;)
        {
            const auto result = api.midiInUnprepareHeader (handle, &header, sizeof (MIDIHDR));
            if (result == MMSYSERR_NOERROR)
                return true;
            if (result != MIDIERR_STILLPLAYING || Clock::now() >= giveUpAt)
                return false;
            Sleep (1); // only while the input closes
        }
    }

    // Our thread: woken by the callback, by start() and by the end.
    void serve()
    {
        SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_HIGHEST);

        for (;;)
        {
            WaitForSingleObject (link->wake, INFINITE);
            if (quitting.load())
                return;

            requeueReturned();
            deliverQueued();
        }
    }

    // Queues again each buffer the driver handed back, and any it refused
    // before.
    void requeueReturned()
    {
        const std::lock_guard<std::mutex> lock (armLock);
        if (! armed)
            return;

        for (size_t slot = 0; slot < InputLink::slots; ++slot)
        {
            if (link->returned[slot].exchange (false, std::memory_order_acquire))
                unqueued[slot] = true;
            if (! unqueued[slot] || ! prepared[slot])
                continue;

            auto& header = link->buffers[slot]->header;
            header.dwBytesRecorded = 0;
            unqueued[slot] = api.midiInAddBuffer (handle, &header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR;
        }
    }

    void deliverQueued()
    {
        const std::lock_guard<std::mutex> lock (clientLock);
        RecordKind kind {};

        while (link->queue.read (kind, record))
        {
            if (! delivering)
                continue;

            assembler.take (kind, record,
                            [this] (const juce::MidiMessage& message)
                            {
                                client->handleIncomingMidiMessage (const_cast<juce::MidiInput*> (getSourceIdentity()),
                                                                   message);
                                // A slow client must not leave the ring empty.
                                requeueReturned();
                            });
        }
    }

    // Under the client lock: what came before a start is not delivered.
    void discardQueued()
    {
        RecordKind kind {};
        while (link->queue.read (kind, record))
        {
        }
        assembler.restart();
    }

    const WinMmApi& api;
    const HMIDIIN handle;
    std::unique_ptr<InputLink> link;
    juce::MidiInputCallback* const client;
    char token = 0;

    // Only start(), stop() and the destructor, on the thread that owns the
    // port, touch it.
    bool running = false;

    // Held while the client is called: stop() waits for a call in progress.
    // It also guards the reading side of the link's queue and the assembler.
    std::mutex clientLock;
    bool delivering = false;
    MessageAssembler assembler;
    std::vector<uint8_t> record;

    // Held while buffers go to the driver or come back from it.
    std::mutex armLock;
    bool armed = false;
    std::array<bool, InputLink::slots> prepared {};
    std::array<bool, InputLink::slots> unqueued {};

    std::atomic<bool> quitting { false };
    std::thread thread; // last: it starts serving as it is made

    JUCE_DECLARE_NON_COPYABLE (WinMmInputPort)
};
} // namespace

std::unique_ptr<MidiInputPort> openWinMmInput (const WinMmApi& api, UINT deviceId, juce::MidiInputCallback* callback,
                                               juce::String* whyNot)
{
    auto link = std::make_unique<InputLink>();
    if (link->wake == nullptr)
    {
        tellWhyNot (whyNot, "CreateEventW: error " + juce::String ((int) GetLastError()));
        return nullptr;
    }

    HMIDIIN handle = nullptr;
    if (const auto result = api.midiInOpen (&handle, deviceId, (DWORD_PTR) &InputLink::driverCallback,
                                            (DWORD_PTR) link.get(), CALLBACK_FUNCTION);
        result != MMSYSERR_NOERROR)
    {
        tellWhyNot (whyNot, winMmOpenRefusal (api, true, "midiInOpen", result));
        return nullptr;
    }

    auto port = std::make_unique<WinMmInputPort> (api, handle, std::move (link), callback);
    if (! port->arm (whyNot))
        return nullptr; // the port's end gives back what the driver took, and closes
    return port;
}
