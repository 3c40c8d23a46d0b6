#include "midi/WinMmPorts.h"

#include "midi/InputRecords.h"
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
// a queue of records (midi/InputRecords.h), notes which buffer came back and
// wakes the port's own thread. That thread hands the returned buffers back to
// the driver, joins the pieces of a System Exclusive message that filled more
// than one buffer, and calls the client with whole messages.
//
// Windows drops an incoming System Exclusive message when no buffer is queued
// for it; the ring of buffers is queued before the input starts and each is
// queued again as soon as our thread wakes for it.
//
// Every call the driver refuses goes to the run's record (WinMmReport), and
// so does every broken message dropped and every record lost.

namespace
{
using Clock = std::chrono::steady_clock;

// See midi/WinMmOutput.cpp: a driver's own bookkeeping after a reset. One
// bound for the whole ring, so that a driver that keeps every buffer costs a
// close this long, not this long for each.
constexpr auto unprepareRetryLimit = std::chrono::milliseconds (100);

struct InputBuffer
{
    MIDIHDR header {};
    char bytes[winMmInputBufferBytes] {};
};

// One buffer of the ring and what is known of it. `header` and `returned` are
// read by the driver's callback; the rest only under the port's arm lock.
struct InputSlot
{
    std::unique_ptr<InputBuffer> buffer; // replaced only after it was parked
    // The header in this slot now; a parked one that comes back late is not.
    std::atomic<MIDIHDR*> header { nullptr };
    // Set by the callback when the driver handed the buffer back.
    std::atomic<bool> returned { false };
    bool prepared = false;
    bool queued = false; // with the driver (added, and not handed back yet)
};

// What the driver's callback reaches, through the instance pointer given to
// midiInOpen: it lives as long as the device is open, and for good when the
// device would not close.
struct InputLink
{
    InputLink()
        : wake (CreateEventW (nullptr, FALSE, FALSE, nullptr))
    {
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
            link.queue.write (InputRecordKind::shortMessage, bytes, shortMidiMessageLength (bytes[0]));
            SetEvent (link.wake);
            return;
        }

        if (message != MIM_LONGDATA && message != MIM_LONGERROR)
            return;

        auto* header = reinterpret_cast<MIDIHDR*> (param1);
        const auto index = (size_t) header->dwUser;
        // A header parked long ago that a driver hands back late is not in the ring.
        if (index >= slots || link.ring[index].header.load (std::memory_order_acquire) != header)
            return;

        // A record the queue cannot take is dropped, and marked as a gap; the
        // buffer goes back to the driver all the same.
        const auto size = (size_t) std::min (header->dwBytesRecorded, header->dwBufferLength);
        link.queue.write (message == MIM_LONGDATA ? InputRecordKind::longData : InputRecordKind::longError,
                          reinterpret_cast<const uint8_t*> (header->lpData), size);
        link.ring[index].returned.store (true, std::memory_order_release);
        SetEvent (link.wake);
    }

    static constexpr size_t slots = (size_t) winMmInputBufferCount;

    const HANDLE wake;
    InputRecordQueue queue;
    // The ring: each buffer's header says its slot in dwUser.
    std::array<InputSlot, slots> ring;
};

class WinMmInputPort final : public MidiInputPort
{
public:
    WinMmInputPort (const WinMmApi& a, WinMmReport& r, HMIDIIN h, std::unique_ptr<InputLink> l,
                    juce::MidiInputCallback* c)
        : api (a)
        , report (r)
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
            note ("midiInClose", closed);
            std::vector<const MIDIHDR*> headers;
            for (const auto& slot : link->ring)
                if (slot.buffer != nullptr)
                    headers.push_back (&slot.buffer->header);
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

        for (size_t index = 0; index < InputLink::slots; ++index)
        {
            auto& slot = link->ring[index];
            if (slot.buffer == nullptr)
                slot.buffer = std::make_unique<InputBuffer>();

            auto& header = slot.buffer->header;
            header = {};
            header.lpData = slot.buffer->bytes;
            header.dwBufferLength = (DWORD) sizeof (slot.buffer->bytes);
            header.dwUser = (DWORD_PTR) index;
            slot.returned.store (false);
            slot.header.store (&header, std::memory_order_release);
            slot.queued = false;

            if (const auto result = api.midiInPrepareHeader (handle, &header, sizeof (MIDIHDR));
                result != MMSYSERR_NOERROR)
            {
                tellWhyNot (whyNot, note ("midiInPrepareHeader", result));
                return false;
            }
            slot.prepared = true;

            if (const auto result = api.midiInAddBuffer (handle, &header, sizeof (MIDIHDR)); result != MMSYSERR_NOERROR)
            {
                tellWhyNot (whyNot, note ("midiInAddBuffer", result));
                return false;
            }
            slot.queued = true;
        }
        return true;
    }

    bool start() override
    {
        if (running)
            return true;

        {
            const std::lock_guard<std::mutex> lock (clientLock);
            discardQueued();
            delivering = true;
        }

        // A ring the driver refused, or a start it refused, leaves the input
        // silent: the report says why, and the caller learns it now rather
        // than from a pedal that seems not to answer.
        if (! isArmed() && ! arm())
            return false;
        if (const auto result = api.midiInStart (handle); result != MMSYSERR_NOERROR)
        {
            note ("midiInStart", result);
            return false;
        }
        running = true;
        return true;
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
    // Notes a refused call for the record; returns its line.
    juce::String note (const char* call, MMRESULT result)
    {
        const auto line = winMmInError (api, call, result);
        report.add (line);
        return line;
    }

    bool isArmed()
    {
        const std::lock_guard<std::mutex> lock (armLock);
        return armed;
    }

    // Takes the ring back from the driver: no buffer is queued again from
    // here, the input stops, the reset hands back what was queued, and each
    // buffer is unprepared before anything else happens to it. One the
    // driver does not let go of within the ring's one bound is parked and
    // replaced at the next arm().
    void disarm()
    {
        const std::lock_guard<std::mutex> lock (armLock);
        if (! armed)
            return;
        armed = false;

        // Whatever these answer, the unprepares below say what the driver
        // still holds; the record says what they answered.
        if (const auto result = api.midiInStop (handle); result != MMSYSERR_NOERROR)
            note ("midiInStop", result);
        if (const auto result = api.midiInReset (handle); result != MMSYSERR_NOERROR)
            note ("midiInReset", result);

        const auto giveUpAt = Clock::now() + unprepareRetryLimit;
        for (auto& slot : link->ring)
        {
            if (! slot.prepared)
                continue;
            if (! unprepare (slot.buffer->header, giveUpAt))
            {
                slot.header.store (nullptr, std::memory_order_release);
                const MIDIHDR* header = &slot.buffer->header;
                parkWinMmMemory (std::shared_ptr<void> (std::move (slot.buffer)), { header });
            }
            slot.prepared = false;
            slot.queued = false;
        }
    }

    bool unprepare (MIDIHDR& header, Clock::time_point giveUpAt)
    {
        for (;;)
        {
            const auto result = api.midiInUnprepareHeader (handle, &header, sizeof (MIDIHDR));
            if (result == MMSYSERR_NOERROR)
                return true;
            if (result != MIDIERR_STILLPLAYING || Clock::now() >= giveUpAt)
            {
                note ("midiInUnprepareHeader", result);
                return false;
            }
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

        for (auto& slot : link->ring)
        {
            if (slot.returned.exchange (false, std::memory_order_acquire))
                slot.queued = false;
            if (slot.queued || ! slot.prepared)
                continue;

            auto& header = slot.buffer->header;
            header.dwBytesRecorded = 0;
            const auto result = api.midiInAddBuffer (handle, &header, sizeof (MIDIHDR));
            slot.queued = result == MMSYSERR_NOERROR;
            if (! slot.queued)
                note ("midiInAddBuffer", result);
        }
    }

    void deliverQueued()
    {
        const std::lock_guard<std::mutex> lock (clientLock);
        InputRecordKind kind {};

        while (link->queue.read (kind, record))
        {
            if (kind == InputRecordKind::gap)
                report.add ("MIDI input: records lost, the input's queue was full or busy");
            else if (kind == InputRecordKind::longError)
                report.add ("MIM_LONGERROR: a System Exclusive message the driver marked broken was dropped");

            if (! delivering)
                continue;

            assembler.take (kind, record,
                            [this] (const uint8_t* bytes, size_t size)
                            {
                                const juce::MidiMessage message (bytes, (int) size,
                                                                 juce::Time::getMillisecondCounterHiRes() * 0.001);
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
        InputRecordKind kind {};
        while (link->queue.read (kind, record))
        {
        }
        assembler.restart();
    }

    const WinMmApi& api;
    WinMmReport& report;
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

    // Held while buffers go to the driver or come back from it; guards the
    // slots' own state.
    std::mutex armLock;
    bool armed = false;

    std::atomic<bool> quitting { false };
    std::thread thread; // last: it starts serving as it is made

    JUCE_DECLARE_NON_COPYABLE (WinMmInputPort)
};
} // namespace

std::unique_ptr<MidiInputPort> openWinMmInput (const WinMmApi& api, WinMmReport& report, UINT deviceId,
                                               juce::MidiInputCallback* callback, juce::String* whyNot)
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

    auto port = std::make_unique<WinMmInputPort> (api, report, handle, std::move (link), callback);
    if (! port->arm (whyNot))
        return nullptr; // the port's end gives back what the driver took, and closes
    return port;
}
