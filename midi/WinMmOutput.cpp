#include "midi/WinMmPorts.h"

#include "midi/OpenRefusal.h"

#include <chrono>
#include <vector>

// A WinMM output. A long message (System Exclusive) is copied into a header
// and buffer that the port owns, prepared, handed to the driver with
// midiOutLongMsg, and the send waits for the driver to mark it done: on the
// port's event (CALLBACK_EVENT), in 1 ms slices, looking at the sending
// thread's exit request in each. The driver owns header and buffer from
// midiOutLongMsg until midiOutUnprepareHeader succeeds; only then are they
// used again. A driver that keeps them (MIDIERR_STILLPLAYING beyond a short
// while) keeps them for good: they are parked and the next send takes new
// ones.
//
// On Windows 11 a long message goes to the device in pieces, each of which
// may wait seconds for it, and a stalled or vanished device may fail the send
// late or never mark it done; the send therefore waits at most
// longSendLimitMs (midi/MidiSystem.h), then takes the message back with
// midiOutReset. winmm says nothing of a message's progress, so the bound is
// one on the whole message, scaled to its length: the driver completes a
// header at the pace of its link, which for a 5-pin DIN cable is 3,125 bytes a
// second, and an interface slower than that nominal pace must still finish.
//
// Every refusal that no send reports (the close's reset, an unprepare that
// failed after a message was done) goes to the run's record (WinMmReport).

namespace
{
using Clock = std::chrono::steady_clock;

// How long an unprepare answered MIDIERR_STILLPLAYING is tried again before
// the memory is parked. A driver hands a reset message back at once or not at
// all; this only covers its own bookkeeping.
constexpr auto unprepareRetryLimit = std::chrono::milliseconds (100);

struct LongBuffer
{
    MIDIHDR header {};
    std::vector<char> bytes;
};

class WinMmOutputPort final : public MidiOutputPort
{
public:
    WinMmOutputPort (const WinMmApi& a, WinMmReport& r, HMIDIOUT h, HANDLE e)
        : api (a)
        , report (r)
        , handle (h)
        , event (e)
    {
    }

    ~WinMmOutputPort() override
    {
        // Nothing of ours is queued between sends (each ends with its buffer
        // unprepared or parked), so a reset only matters to a driver that
        // still holds a parked one; whether it let go, the close says. It is
        // not made otherwise: midiOutReset turns every note off on all 16
        // channels, and the drivers do that by sending controller messages,
        // which the pedal would receive after the update's last command.
        if (parkedAny)
            if (const auto result = api.midiOutReset (handle); result != MMSYSERR_NOERROR)
                report.add (winMmOutError (api, "midiOutReset", result));

        // A driver that would not close may still signal the event: it stays
        // open, as the parked memory stays.
        if (const auto result = api.midiOutClose (handle); result == MMSYSERR_NOERROR)
            CloseHandle (event);
        else
            report.add (winMmOutError (api, "midiOutClose", result));
    }

    MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
    {
        const auto* data = message.getRawData();
        const auto size = (size_t) message.getRawDataSize();
        if (size == 0)
            return MidiSendResult::sent();

        if (size > 3 || message.isSysEx())
            return sendLong (data, size);

        DWORD packed = 0;
        for (size_t i = 0; i < size; ++i)
            packed |= (DWORD) data[i] << (8 * i);
        if (const auto result = api.midiOutShortMsg (handle, packed); result != MMSYSERR_NOERROR)
            return MidiSendResult::failed (winMmOutError (api, "midiOutShortMsg", result));
        return MidiSendResult::sent();
    }

private:
    enum class Wait
    {
        done,
        exitRequested,
        tooLong
    };

    MidiSendResult sendLong (const juce::uint8* data, size_t size)
    {
        if (buffer == nullptr)
        {
            buffer = std::make_unique<LongBuffer>();
            buffer->bytes.reserve (8192);
        }

        // The buffer is ours here: never prepared, or unprepared successfully.
        buffer->bytes.assign (data, data + size);
        auto& header = buffer->header;
        header = {};
        header.lpData = buffer->bytes.data();
        header.dwBufferLength = header.dwBytesRecorded = (DWORD) size;

        if (const auto result = api.midiOutPrepareHeader (handle, &header, sizeof (MIDIHDR));
            result != MMSYSERR_NOERROR)
            return MidiSendResult::failed (winMmOutError (api, "midiOutPrepareHeader", result));

        const auto handedOver = Clock::now();

        if (const auto result = api.midiOutLongMsg (handle, &header, sizeof (MIDIHDR)); result != MMSYSERR_NOERROR)
        {
            // Refused, yet some drivers keep the header all the same.
            takeBack (false);
            return MidiSendResult::failed (winMmOutError (api, "midiOutLongMsg", result));
        }

        const auto limitMs = longSendLimitMs (size);
        switch (awaitDone (header, handedOver + std::chrono::milliseconds (limitMs)))
        {
            case Wait::done: takeBack (false); return MidiSendResult::sent();
            case Wait::exitRequested: takeBack (true); return MidiSendResult::stopped();
            case Wait::tooLong: break;
        }

        auto why = "the driver did not finish the " + juce::String ((juce::uint64) size) + "-byte message within "
                   + juce::String (limitMs / 1000.0, 1) + " s";
        if (const auto reset = takeBack (true); reset.isNotEmpty())
            why << "; " << reset;
        return MidiSendResult::failed (why);
    }

    Wait awaitDone (const MIDIHDR& header, Clock::time_point limit) const
    {
        for (;;)
        {
            if ((winMmHeaderFlags (header) & MHDR_DONE) != 0)
                return Wait::done;
            if (juce::Thread::currentThreadShouldExit())
                return Wait::exitRequested;
            if (Clock::now() >= limit)
                return Wait::tooLong;
            WaitForSingleObject (event, 1);
        }
    }

    // Gets the buffer back from the driver: unprepared it is used again, else
    // it is parked. A driver that still holds it (a message not done, or a
    // refused one that it kept all the same) is first told to give it back
    // with midiOutReset; nothing else is ever queued on the port. Returns
    // midiOutReset's complaint, if it had one.
    juce::String takeBack (bool resetFirst)
    {
        juce::String complaint;
        bool reset = false;
        const auto resetOnce = [&]
        {
            if (reset)
                return;
            reset = true;
            if (const auto result = api.midiOutReset (handle); result != MMSYSERR_NOERROR)
                complaint = winMmOutError (api, "midiOutReset", result);
        };

        if (resetFirst)
            resetOnce();

        const auto giveUpAt = Clock::now() + unprepareRetryLimit;
        for (;;)
        {
            const auto result = api.midiOutUnprepareHeader (handle, &buffer->header, sizeof (MIDIHDR));
            if (result == MMSYSERR_NOERROR)
                return complaint;
            if (result != MIDIERR_STILLPLAYING || Clock::now() >= giveUpAt)
            {
                // Parked either way; a message that was done still counts as
                // sent, so only the record learns of it.
                report.add (winMmOutError (api, "midiOutUnprepareHeader", result));
                break;
            }
            resetOnce();
            WaitForSingleObject (event, 1);
        }

        const MIDIHDR* header = &buffer->header;
        parkWinMmMemory (std::shared_ptr<void> (std::move (buffer)), { header });
        parkedAny = true;
        return complaint;
    }

    const WinMmApi& api;
    WinMmReport& report;
    const HMIDIOUT handle;
    const HANDLE event; // set by the driver as it finishes a message
    // The next long message's header and bytes; null after they were parked.
    // Only the sending thread touches it, and the destructor once sends have
    // ended.
    std::unique_ptr<LongBuffer> buffer;
    // Whether a buffer was parked, which the driver may still hold.
    bool parkedAny = false;

    JUCE_DECLARE_NON_COPYABLE (WinMmOutputPort)
};
} // namespace

std::unique_ptr<MidiOutputPort> openWinMmOutput (const WinMmApi& api, WinMmReport& report, UINT deviceId,
                                                 juce::String* whyNot)
{
    // Auto-reset: each wait wakes once per signal, and every wake looks at the
    // header itself, so a signal left over from an earlier message (its open,
    // or a done seen before the wait) costs one look and is never cleared by
    // hand: under Wine every event call is a round trip to its server, on
    // every message.
    HANDLE event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr)
    {
        tellWhyNot (whyNot, "CreateEventW: error " + juce::String ((int) GetLastError()));
        return nullptr;
    }

    HMIDIOUT handle = nullptr;
    if (const auto result = api.midiOutOpen (&handle, deviceId, (DWORD_PTR) event, 0, CALLBACK_EVENT);
        result != MMSYSERR_NOERROR)
    {
        CloseHandle (event);
        tellWhyNot (whyNot, winMmOpenRefusal (api, false, "midiOutOpen", result));
        return nullptr;
    }
    return std::make_unique<WinMmOutputPort> (api, report, handle, event);
}
