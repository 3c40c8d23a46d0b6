/*
 * Plays the part of the winmm MIDI driver for the port under test, which reaches it through a
 * table of static functions that work on the one active instance. Long output messages are
 * snapshotted and held until the driver's own thread finds them due, passes them to the wire and
 * marks them done. Input waits in a queue until that thread copies it into the port's buffers and
 * calls the port back. One mutex guards the driver's state and a second guards the wire's output;
 * callbacks, wire sends and planned delays run without the first. Calls that break winmm's rules
 * are recorded as violations for the test to read afterwards.
 */
#include "WinMmFakeDriver.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Set by callInput for as long as the port's callback runs, and read by enter. It is kept per
// thread because a winmm call that another thread makes during a callback is legitimate and must
// not be reported.
thread_local bool insideDriverCallback = false;

// Clears first and sets second, so a bit named in both ends up set. The port may read dwFlags
// without the driver's lock, hence the atomics: with release order, a thread that sees MHDR_DONE
// through an acquiring read also sees the bytes and dwBytesRecorded stored before it.
void setFlags (MIDIHDR* header, DWORD set, DWORD clear)
{
    __atomic_fetch_and (&header->dwFlags, ~clear, __ATOMIC_RELEASE);
    __atomic_fetch_or (&header->dwFlags, set, __ATOMIC_RELEASE);
}

std::string hex (const void* p)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%p", p);
    return text;
}
} // namespace

// The table's functions are static and winmm's signatures have no room for an object pointer, so
// the instance is published here. That allows one instance at a time: a second constructor would
// take the calls away from the first.
FakeWinMm* FakeWinMm::active = nullptr;

// Returns only once serve has stored its thread id, so driverThreadId gives the real id from the
// start. The predicate covers a driver thread that ran and notified before this wait began.
FakeWinMm::FakeWinMm (VirtualMidiSystem* w)
    : wire (w)
{
    active = this;
    thread = std::thread ([this] { serve(); });
    std::unique_lock<std::mutex> l (lock);
    changed.wait (l, [this] { return threadId != 0; });
}

FakeWinMm::~FakeWinMm()
{
    {
        // Set under the lock so that serve cannot test quit, miss the notification and then sleep
        // for good.
        const std::lock_guard<std::mutex> l (lock);
        quit = true;
    }
    changed.notify_all();
    // The thread is joined before the wire is taken down, as serve sends through wireOut. The
    // wire's input is stopped without the driver's lock, since a reply arriving at that moment
    // needs the lock in sendInput.
    thread.join();
    if (wireIn != nullptr)
        wireIn->stop();
    wireIn.reset();
    {
        const std::lock_guard<std::mutex> w (wireLock);
        wireOut.reset();
    }
    active = nullptr;
}

const WinMmApi& FakeWinMm::api() const
{
    // The entries are matched to the table's fields by position, so their order matters. The two
    // error-text entries are winmm's own functions; the others belong to the fake.
    static const WinMmApi table {
        &outGetNumDevs,
        &outGetDevCaps,
        &::midiOutGetErrorTextW,
        &outOpen,
        &outClose,
        &outPrepare,
        &outUnprepare,
        &outShortMsg,
        &outLongMsg,
        &outReset,
        &inGetNumDevs,
        &inGetDevCaps,
        &::midiInGetErrorTextW,
        &inOpen,
        &inClose,
        &inPrepare,
        &inUnprepare,
        &inAddBuffer,
        &inStart,
        &inStop,
        &inReset,
        &stackFacts,
    };
    return table;
}

// A device's position in its list is the id that the open and caps calls accept.
void FakeWinMm::setDevices (std::vector<Device> inputs, std::vector<Device> outputs)
{
    const std::lock_guard<std::mutex> l (lock);
    inputDevices = std::move (inputs);
    outputDevices = std::move (outputs);
}

// The planner runs inside midiOutLongMsg with the driver's lock held, so it must not call this
// object's locking methods: the mutex is not recursive and the thread would block on itself.
void FakeWinMm::setPlanner (Planner p)
{
    const std::lock_guard<std::mutex> l (lock);
    planner = std::move (p);
}

void FakeWinMm::setNoBuffer (NoBuffer what)
{
    const std::lock_guard<std::mutex> l (lock);
    noBuffer = what;
}

void FakeWinMm::setStackFacts (const WinMmStackFacts& f)
{
    const std::lock_guard<std::mutex> l (lock);
    facts = f;
}

// With pieceBytes at 0 each callback carries as much as the buffer holds; a positive value caps
// every piece as well. Nothing is delivered before the input is open and started.
void FakeWinMm::sendInput (const std::vector<uint8_t>& message, size_t pieceBytes)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        pending.push_back ({ message, pieceBytes, 0, false, 0, false });
    }
    changed.notify_all();
}

// Delivered like other long input, bytes included, but each of its callbacks is MIM_LONGERROR
// instead of MIM_LONGDATA.
void FakeWinMm::sendBrokenInput (const std::vector<uint8_t>& message)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        pending.push_back ({ message, 0, 0, false, 0, true });
    }
    changed.notify_all();
}

// Makes the nth call from now on, counted from 1, fail once with this result. Only functions that
// consult refusal take notice; midiOutOpen, midiInOpen and midiOutPrepareHeader, for instance, do
// not, and midiOutLongMsg is refused through the planner.
void FakeWinMm::refuse (const std::string& call, MMRESULT result, int nth)
{
    const std::lock_guard<std::mutex> l (lock);
    refusals[call].push_back ({ result, nth - 1 });
}

// While this is on, midiInReset succeeds but leaves the buffers queued, so a following midiInClose
// answers MIDIERR_STILLPLAYING.
void FakeWinMm::setKeepInputBuffers (bool keep)
{
    const std::lock_guard<std::mutex> l (lock);
    keepInput = keep;
}

// Acts as a driver that returns buffers late: every queued header that the port has parked is
// filled and called back on the caller's thread, while headers not parked stay queued. Bytes
// beyond a buffer's length are cut off.
void FakeWinMm::handBackParkedInput (const std::vector<uint8_t>& bytes)
{
    std::vector<MIDIHDR*> late;
    {
        const std::lock_guard<std::mutex> l (lock);
        for (auto it = inQueue.begin(); it != inQueue.end();)
        {
            if (! isParkedWinMmHeader (*it))
            {
                ++it;
                continue;
            }
            auto* header = *it;
            const auto size = std::min<size_t> (bytes.size(), header->dwBufferLength);
            std::copy_n (bytes.begin(), size, header->lpData);
            header->dwBytesRecorded = (DWORD) size;
            setFlags (header, MHDR_DONE, MHDR_INQUEUE);
            // Marked as in flight before the lock is released, so that midiInClose,
            // midiInUnprepareHeader and midiInReset still count the header as the driver's during
            // its callback.
            inFlight.insert (header);
            late.push_back (header);
            it = inQueue.erase (it);
        }
    }
    // Called without the lock: if the port calls a winmm function from its callback, enter can
    // then record it, where holding the mutex would block the thread on itself.
    for (auto* header : late)
        callInput (MIM_LONGDATA, (DWORD_PTR) header);
    const std::lock_guard<std::mutex> l (lock);
    for (auto* header : late)
        inFlight.erase (header);
    changed.notify_all();
}

std::vector<const MIDIHDR*> FakeWinMm::queuedInputHeaders() const
{
    const std::lock_guard<std::mutex> l (lock);
    return { inQueue.begin(), inQueue.end() };
}

void FakeWinMm::sendShortInput (DWORD packed)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        pending.push_back ({ {}, 0, 0, true, packed, false });
    }
    changed.notify_all();
}

// An empty pending queue is not enough, because the last piece of a long message leaves it before
// its callback has run; the in-flight set covers that gap. Returns false if the bound passes
// first.
bool FakeWinMm::waitForInputHandedOver (std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> l (lock);
    return changed.wait_for (l, bound, [this] { return pending.empty() && inFlight.empty(); });
}

// A message counts as held from the moment midiOutLongMsg registers it, so a test can use this to
// act while that call is still blocking.
bool FakeWinMm::waitUntilHolding (size_t n, std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> l (lock);
    return changed.wait_for (l, bound, [this, n] { return outHeld.size() >= n; });
}

// Adds the checks on present state to a copy of the recorded problems, so asking twice does not
// report them twice. The result depends on when it is asked: a header that is still held passes
// until a close has been tried.
std::vector<std::string> FakeWinMm::violations() const
{
    const std::lock_guard<std::mutex> l (lock);
    auto all = problems;

    // Memory the driver still holds must be as the port left it, and once the
    // port has tried to close, it must be parked: anything else was freed or
    // is about to be.
    for (const auto& [header, held] : outHeld)
    {
        if (bytesOf (header) != held.snapshot)
            all.push_back ("output buffer " + hex (header) + " changed while the driver held it");
        if (outCloseTried && ! isParkedWinMmHeader (header))
            all.push_back ("output header " + hex (header) + " held by the driver was not parked");
    }
    // Only headers that play forever are checked here, since midiOutUnprepareHeader never releases
    // them and parking is all the port can do. Those with a time limit can still be unprepared
    // later.
    for (const auto& [header, still] : outStillPlaying)
        if (still.forever && outCloseTried && ! isParkedWinMmHeader (header))
            all.push_back ("output header " + hex (header) + " never unprepared was not parked");
    for (auto* header : inQueue)
        if (inCloseTried && ! isParkedWinMmHeader (header))
            all.push_back ("input header " + hex (header) + " queued at the close was not parked");
    return all;
}

std::vector<std::vector<uint8_t>> FakeWinMm::completed() const
{
    const std::lock_guard<std::mutex> l (lock);
    return completedMessages;
}

std::vector<const MIDIHDR*> FakeWinMm::longHeaders() const
{
    const std::lock_guard<std::mutex> l (lock);
    return sentHeaders;
}

std::vector<std::string> FakeWinMm::calls() const
{
    const std::lock_guard<std::mutex> l (lock);
    return callLog;
}

int FakeWinMm::count (const std::string& call) const
{
    const std::lock_guard<std::mutex> l (lock);
    return (int) std::count (callLog.begin(), callLog.end(), call);
}

int FakeWinMm::droppedInputs() const
{
    const std::lock_guard<std::mutex> l (lock);
    return dropped;
}

size_t FakeWinMm::queuedInputBuffers() const
{
    const std::lock_guard<std::mutex> l (lock);
    return inQueue.size();
}

size_t FakeWinMm::preparedInputBuffers() const
{
    const std::lock_guard<std::mutex> l (lock);
    return inPrepared.size();
}

size_t FakeWinMm::fewestQueuedOnArrival() const
{
    const std::lock_guard<std::mutex> l (lock);
    return fewestQueued;
}

int FakeWinMm::openedOutputId() const
{
    const std::lock_guard<std::mutex> l (lock);
    return outId;
}

int FakeWinMm::openedInputId() const
{
    const std::lock_guard<std::mutex> l (lock);
    return inId;
}

DWORD FakeWinMm::driverThreadId() const
{
    const std::lock_guard<std::mutex> l (lock);
    return threadId;
}

// The lock parameter is unused and only shows that the caller holds it. The call is logged before
// any check, so calls and count include those that are then refused.
void FakeWinMm::enter (std::unique_lock<std::mutex>&, const char* call)
{
    callLog.emplace_back (call);
    if (insideDriverCallback)
        violation (std::string (call) + " called inside the driver's callback");
}

// Takes no lock itself; the caller must hold the driver's lock.
void FakeWinMm::violation (const std::string& what) { problems.push_back (what); }

// Every entry for the call counts down on each call, and fires and is removed when it stands at 0.
// With nth = 2 the entry starts at 1: the first call lowers it to 0 and succeeds, the second finds
// 0 and is refused, the third succeeds again. If two entries fire together, the later one gives
// the answer.
MMRESULT FakeWinMm::refusal (const char* call)
{
    const auto found = refusals.find (call);
    if (found == refusals.end())
        return MMSYSERR_NOERROR;
    auto answer = (MMRESULT) MMSYSERR_NOERROR;
    for (auto it = found->second.begin(); it != found->second.end();)
    {
        if (it->callsLeft-- == 0)
        {
            answer = it->result;
            it = found->second.erase (it);
        }
        else
            ++it;
    }
    return answer;
}

// The driver can hold a header in two ways: the message is not done yet, or it is flagged done but
// the device still plays from it. An expired entry no longer counts as held, yet stays in
// outStillPlaying until the header is unprepared and its bytes are compared.
bool FakeWinMm::holdsOutput (MIDIHDR* header)
{
    if (outHeld.count (header) != 0)
        return true;
    const auto still = outStillPlaying.find (header);
    return still != outStillPlaying.end() && (still->second.forever || Clock::now() < still->second.until);
}

// Covers the whole dwBufferLength, so a comparison with a snapshot also notices a changed length.
std::vector<char> FakeWinMm::bytesOf (const MIDIHDR* header)
{
    return { header->lpData, header->lpData + header->dwBufferLength };
}

// Here stillPlayingMs takes effect: 0 frees the header at once, 50 makes midiOutUnprepareHeader
// answer MIDIERR_STILLPLAYING for another 50 ms, and a negative value does so forever. The flag is
// set before the event, so a thread woken by the event finds MHDR_DONE in place.
void FakeWinMm::markDone (MIDIHDR* header, const HeldOutput& held)
{
    if (held.stillPlayingMs != 0)
        outStillPlaying[header] = { held.snapshot, Clock::now() + std::chrono::milliseconds (held.stillPlayingMs),
                                    held.stillPlayingMs < 0 };
    setFlags (header, MHDR_DONE, MHDR_INQUEUE);
    signalOutput();
}

// An event that is already set stays set, so several messages done in quick succession may wake
// the port only once; it has to look at its headers rather than count wake-ups.
void FakeWinMm::signalOutput()
{
    if (outEvent != nullptr)
        SetEvent (outEvent);
}

// Must be called without the driver's lock. The callback runs on whichever thread calls this: the
// driver's for ordinary input, the port's for open, close and reset, the test's for late buffers.
void FakeWinMm::callInput (UINT message, DWORD_PTR param1)
{
    insideDriverCallback = true;
    inProc ((HDRVR) inHandle, message, inInstance, param1, 0);
    insideDriverCallback = false;
}

// The driver's thread: long messages done when due, input handed over.
void FakeWinMm::serve()
{
    // The lock is held for the whole loop except in the waits, the wire send and the port's
    // callbacks. After each of these the state may have changed, so every round looks at
    // everything afresh.
    std::unique_lock<std::mutex> l (lock);
    threadId = GetCurrentThreadId();
    changed.notify_all();

    while (! quit)
    {
        // The first long message due.
        auto next = Clock::time_point::max();
        MIDIHDR* due = nullptr;
        // Entries marked never are passed over: either midiOutLongMsg has not scheduled them yet
        // or their plan leaves them to a reset.
        for (auto& [header, held] : outHeld)
            if (! held.never && held.due < next)
            {
                next = held.due;
                due = header;
            }

        if (due != nullptr && next <= Clock::now())
        {
            // A copy, because a reset may erase the entry while the lock is released below.
            const auto held = outHeld.at (due);
            if (bytesOf (due) != held.snapshot)
                violation ("output buffer " + hex (due) + " changed while the driver held it");

            // The device takes the message (the pedal gets it) before the
            // port learns that it is done.
            std::vector<uint8_t> message (held.snapshot.begin(), held.snapshot.end());
            completedMessages.push_back (message);
            // The reply to this message comes in through sendInput, which needs the driver's lock,
            // so the lock is not kept during the send. wireLock takes over and stops midiOutClose
            // from destroying wireOut in the middle of it; the two mutexes are never held
            // together.
            l.unlock();
            {
                const std::lock_guard<std::mutex> w (wireLock);
                if (wireOut != nullptr)
                    wireOut->sendMessageNow (juce::MidiMessage (message.data(), (int) message.size()));
            }
            l.lock();

            // Unless a reset took it back meanwhile (and the port sent it again).
            if (const auto still = outHeld.find (due); still != outHeld.end() && still->second.number == held.number)
            {
                outHeld.erase (still);
                markDone (due, held);
            }
            changed.notify_all();
            continue;
        }

        // True means that something was done, so the loop checks for due output again before it
        // sleeps or hands over more input.
        if (handOverInput (l))
            continue;

        // With no message due, next is the clock's largest value, which is unsuited to a timed
        // wait's arithmetic, so the wait has no limit. Neither wait needs a predicate: a spurious
        // wake-up only costs another round.
        if (next == Clock::time_point::max())
            changed.wait (l);
        else
            changed.wait_until (l, next);
    }
}

// Hands over at most one short message or one piece of a long one. It is entered and left with the
// lock held, but releases it around the callback. Input that arrives before midiInStart stays
// pending.
bool FakeWinMm::handOverInput (std::unique_lock<std::mutex>& l)
{
    if (pending.empty() || ! inIsOpen || ! inStarted)
        return false;

    auto& input = pending.front();
    if (input.isShort)
    {
        // Copied first, as the pop destroys the element that input refers to.
        const auto packed = input.packed;
        pending.pop_front();
        l.unlock();
        callInput (MIM_DATA, packed);
        l.lock();
        changed.notify_all();
        return true;
    }

    // Sampled when the first piece of a long message is due, so it shows how many buffers the port
    // had ready at the worst moment. Later pieces and short messages do not count.
    if (input.offset == 0)
        fewestQueued = std::min (fewestQueued, inQueue.size());

    if (inQueue.empty())
    {
        // The message stays at the front, and the notification from midiInAddBuffer brings the
        // thread back to it. Under the other setting, whatever is left of the message is discarded
        // and counted as one drop.
        if (noBuffer == NoBuffer::wait)
            return false;
        ++dropped;
        pending.pop_front();
        changed.notify_all();
        return true;
    }

    auto* header = inQueue.front();
    inQueue.pop_front();
    // Compared with what midiInPrepareHeader recorded, before anything is written through lpData.
    // On a mismatch the header leaves the queue without a callback, and the message keeps its
    // offset for the next buffer.
    const auto prepared = inPrepared.find (header);
    if (prepared == inPrepared.end() || header->lpData != prepared->second.data
        || header->dwBufferLength != prepared->second.length)
    {
        violation ("input header " + hex (header) + " changed while queued");
        return true;
    }

    // The piece is limited by what is left, by the buffer and by pieceBytes. A 10-byte message in
    // 4-byte buffers goes out as 4, 4 and 2 bytes; with pieceBytes at 3 it goes out as 3, 3, 3 and
    // 1.
    auto size = std::min<size_t> (input.bytes.size() - input.offset, header->dwBufferLength);
    if (input.pieceBytes > 0)
        size = std::min (size, input.pieceBytes);
    std::copy_n (input.bytes.begin() + (long) input.offset, size, header->lpData);
    header->dwBytesRecorded = (DWORD) size;
    input.offset += size;
    // Read before the pop below, after which input no longer refers to anything.
    const auto broken = input.broken;
    if (input.offset == input.bytes.size())
        pending.pop_front();

    setFlags (header, MHDR_DONE, MHDR_INQUEUE);
    // Keeps the header the driver's for unprepare, close and reset until its callback has
    // returned, although it has left the queue.
    inFlight.insert (header);
    l.unlock();
    callInput (broken ? MIM_LONGERROR : MIM_LONGDATA, (DWORD_PTR) header);
    l.lock();
    inFlight.erase (header);
    changed.notify_all();
    return true;
}

// The pedal's replies, on its thread: queued for the driver's.
void FakeWinMm::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    sendInput ({ data, data + message.getRawDataSize() });
}

UINT WINAPI FakeWinMm::outGetNumDevs()
{
    const std::lock_guard<std::mutex> l (self().lock);
    return (UINT) self().outputDevices.size();
}

// midiOutGetDevCapsW and midiInGetDevCapsW alike: the name, cut as winmm
// cuts it, or the device's refusal.
template <typename Caps>
MMRESULT FakeWinMm::devCaps (const std::vector<Device>& devices, UINT_PTR id, Caps* caps, UINT size)
{
    // An unknown id and a structure that is too small get the same answer.
    if (id >= devices.size() || size < sizeof (Caps))
        return MMSYSERR_BADDEVICEID;
    if (devices[id].capsFail)
        return MMSYSERR_ERROR;
    *caps = {};
    // Leaves room for the terminator: MAXPNAMELEN is 32, so a 40-character name comes back as its
    // first 31 characters. The copy takes its limit in bytes, hence sizeof rather than a character
    // count.
    const auto name = juce::String (devices[id].name).substring (0, MAXPNAMELEN - 1);
    name.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (caps->szPname), sizeof (caps->szPname));
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::outGetDevCaps (UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size)
{
    auto& d = self();
    const std::lock_guard<std::mutex> l (d.lock);
    return devCaps (d.outputDevices, id, caps, size);
}

MMRESULT WINAPI FakeWinMm::outOpen (LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR, DWORD flags)
{
    auto& d = self();
    {
        std::unique_lock<std::mutex> l (d.lock);
        d.enter (l, "midiOutOpen");
        if (id >= d.outputDevices.size())
            return MMSYSERR_BADDEVICEID;
        if (d.outIsOpen)
            return MMSYSERR_ALLOCATED;
        if ((flags & CALLBACK_TYPEMASK) != CALLBACK_EVENT)
            d.violation ("the output was opened without CALLBACK_EVENT");
        d.outIsOpen = true;
        d.outCloseTried = false;
        // The address of outId also serves as the handle. The output functions ignore the handle
        // they are given, so it only has to be a distinct value that is not null.
        d.outId = (int) id;
        d.outEvent = (HANDLE) callback;
        *handle = reinterpret_cast<HMIDIOUT> (&d.outId);
        // The event is therefore set before any message has been sent, and the port's first wait
        // can end with nothing done.
        d.signalOutput(); // MOM_OPEN
    }
    if (d.wire != nullptr)
    {
        const std::lock_guard<std::mutex> w (d.wireLock);
        d.wireOut = d.wire->openOutput (0);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::outClose (HMIDIOUT)
{
    auto& d = self();
    {
        std::unique_lock<std::mutex> l (d.lock);
        d.enter (l, "midiOutClose");
        if (const auto refused = d.refusal ("midiOutClose"); refused != MMSYSERR_NOERROR)
            return refused;
        // Set after the scripted refusal but before the check for held messages: a close that
        // fails with MIDIERR_STILLPLAYING counts as tried, and from then on violations expects the
        // held headers to be parked.
        d.outCloseTried = true;
        // As winmm: not while a long message has not come back.
        if (! d.outHeld.empty())
            return MIDIERR_STILLPLAYING;
        // Must come before outEvent is cleared, or the port would get no signal for the close.
        d.signalOutput(); // MOM_CLOSE
        d.outIsOpen = false;
        d.outEvent = nullptr;
    }
    const std::lock_guard<std::mutex> w (d.wireLock);
    d.wireOut.reset();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::outPrepare (HMIDIOUT, LPMIDIHDR header, UINT size)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiOutPrepareHeader");
    if (size != sizeof (MIDIHDR))
        return MMSYSERR_INVALPARAM;
    // This includes a header that is flagged done but still playing, so MHDR_DONE alone does not
    // make it free for reuse.
    if (d.holdsOutput (header))
    {
        d.violation ("output header " + hex (header) + " prepared again while the driver held it");
        return MIDIERR_STILLPLAYING;
    }
    d.outPrepared.insert (header);
    setFlags (header, MHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::outUnprepare (HMIDIOUT, LPMIDIHDR header, UINT)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiOutUnprepareHeader");
    if (const auto refused = d.refusal ("midiOutUnprepareHeader"); refused != MMSYSERR_NOERROR)
        return refused;
    if (d.holdsOutput (header))
        return MIDIERR_STILLPLAYING;
    // The device has finished playing from the buffer. This is the last chance to notice that the
    // port changed the bytes between the done flag and now.
    if (const auto still = d.outStillPlaying.find (header); still != d.outStillPlaying.end())
    {
        if (bytesOf (header) != still->second.snapshot)
            d.violation ("output buffer " + hex (header) + " changed while the driver held it");
        d.outStillPlaying.erase (still);
    }
    d.outPrepared.erase (header);
    setFlags (header, 0, MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// Only logged: short messages do not reach the wire, and a test sees them through calls or count.
MMRESULT WINAPI FakeWinMm::outShortMsg (HMIDIOUT, DWORD)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiOutShortMsg");
    return MMSYSERR_NOERROR;
}

// Registers the message as held, blocks if the plan says so, then refuses it or gives it a due
// time. Completion is left to serve or to a reset.
MMRESULT WINAPI FakeWinMm::outLongMsg (HMIDIOUT, LPMIDIHDR header, UINT size)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiOutLongMsg");
    if (size != sizeof (MIDIHDR))
        return MMSYSERR_INVALPARAM;
    if (d.outPrepared.count (header) == 0)
        return MIDIERR_UNPREPARED;
    if (d.holdsOutput (header))
    {
        d.violation ("output header " + hex (header) + " sent again while the driver held it");
        return MIDIERR_STILLPLAYING;
    }

    // Taken at the send, and the reference for every later check that the port left the buffer
    // alone; serve also sends these bytes, not the buffer's present ones.
    const auto snapshot = bytesOf (header);
    const auto plan = d.planner ? d.planner (++d.longCount, { snapshot.begin(), snapshot.end() }) : Plan {};
    d.sentHeaders.push_back (header);

    // From here the driver holds it, while it blocks too.
    auto& held = d.outHeld[header];
    // Starts as never due, so serve cannot complete the message while this call is still blocking.
    // A reset still can.
    held = { snapshot, d.longCount, Clock::time_point::max(), true, plan.keepThroughReset, plan.stillPlayingMs };
    setFlags (header, MHDR_INQUEUE, MHDR_DONE);
    d.changed.notify_all();

    if (plan.blockMs > 0)
    {
        // Sleeps without the lock, so that other threads can reset the output or wait for the held
        // message meanwhile.
        l.unlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (plan.blockMs));
        l.lock();
    }

    if (plan.refuse != MMSYSERR_NOERROR)
    {
        // With keepRefused the call fails and yet the header stays with the driver, never due, so
        // only a reset can bring it back.
        if (! plan.keepRefused)
        {
            d.outHeld.erase (header);
            setFlags (header, 0, MHDR_INQUEUE);
        }
        d.changed.notify_all();
        return plan.refuse;
    }

    // Looked up again because a reset during the block may have erased the entry, leaving the
    // earlier reference invalid. The delay counts from here: blockMs 20 and doneAfterMs 30 make
    // the message due about 50 ms after the call began. A negative doneAfterMs leaves it to a
    // reset.
    if (auto it = d.outHeld.find (header); it != d.outHeld.end() && plan.doneAfterMs >= 0)
    {
        it->second.never = false;
        it->second.due = Clock::now() + std::chrono::milliseconds (plan.doneAfterMs);
    }
    d.changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::outReset (HMIDIOUT)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiOutReset");
    if (const auto refused = d.refusal ("midiOutReset"); refused != MMSYSERR_NOERROR)
        return refused;
    // Held messages come back flagged done, but without being added to completed or sent to the
    // wire here. Those planned to survive a reset stay held, and a close then fails.
    for (auto it = d.outHeld.begin(); it != d.outHeld.end();)
    {
        if (it->second.keepThroughReset)
        {
            ++it;
            continue;
        }
        // Both are copied out because the erase destroys the entry they come from.
        const auto held = it->second;
        auto* header = it->first;
        it = d.outHeld.erase (it);
        d.markDone (header, held);
    }
    d.changed.notify_all();
    return MMSYSERR_NOERROR;
}

UINT WINAPI FakeWinMm::inGetNumDevs()
{
    const std::lock_guard<std::mutex> l (self().lock);
    return (UINT) self().inputDevices.size();
}

MMRESULT WINAPI FakeWinMm::inGetDevCaps (UINT_PTR id, LPMIDIINCAPSW caps, UINT size)
{
    auto& d = self();
    const std::lock_guard<std::mutex> l (d.lock);
    return devCaps (d.inputDevices, id, caps, size);
}

MMRESULT WINAPI FakeWinMm::inOpen (LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    auto& d = self();
    {
        std::unique_lock<std::mutex> l (d.lock);
        d.enter (l, "midiInOpen");
        if (id >= d.inputDevices.size())
            return MMSYSERR_BADDEVICEID;
        if (d.inIsOpen)
            return MMSYSERR_ALLOCATED;
        if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION)
        {
            d.violation ("the input was opened without CALLBACK_FUNCTION");
            return MMSYSERR_INVALFLAG;
        }
        d.inIsOpen = true;
        d.inCloseTried = false;
        d.inStarted = false;
        d.inId = (int) id;
        d.inProc = (LPDRVCALLBACK) callback;
        d.inInstance = instance;
        d.inHandle = reinterpret_cast<HMIDIIN> (&d.inId);
        *handle = d.inHandle;
    }
    // Made on the opening thread before midiInOpen returns, with the handle already stored and the
    // lock released.
    d.callInput (MIM_OPEN, 0);
    if (d.wire != nullptr)
    {
        d.wireIn = d.wire->openInput (0, &d);
        d.wireIn->start();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::inClose (HMIDIIN)
{
    auto& d = self();
    {
        std::unique_lock<std::mutex> l (d.lock);
        d.enter (l, "midiInClose");
        if (const auto refused = d.refusal ("midiInClose"); refused != MMSYSERR_NOERROR)
            return refused;
        d.inCloseTried = true;
        // A buffer whose callback is still running blocks the close just as a queued one does.
        if (! d.inQueue.empty() || ! d.inFlight.empty())
            return MIDIERR_STILLPLAYING;
    }
    // The pedal's thread may be handing a reply to the driver: the wire goes
    // without the driver's lock.
    if (d.wireIn != nullptr)
        d.wireIn->stop();
    d.wireIn.reset();
    d.callInput (MIM_CLOSE, 0);

    // The input counts as open until MIM_CLOSE has been delivered, so a midiInOpen in the meantime
    // gets MMSYSERR_ALLOCATED. Input not yet handed over is discarded here without counting as
    // dropped.
    const std::lock_guard<std::mutex> l (d.lock);
    d.inIsOpen = false;
    d.pending.clear();
    d.changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::inPrepare (HMIDIIN, LPMIDIHDR header, UINT size)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiInPrepareHeader");
    if (const auto refused = d.refusal ("midiInPrepareHeader"); refused != MMSYSERR_NOERROR)
        return refused;
    if (size != sizeof (MIDIHDR))
        return MMSYSERR_INVALPARAM;
    if (std::find (d.inQueue.begin(), d.inQueue.end(), header) != d.inQueue.end() || d.inFlight.count (header) != 0)
    {
        d.violation ("input header " + hex (header) + " prepared again while queued");
        return MIDIERR_STILLPLAYING;
    }
    // Remembers the address and length as prepared; midiInAddBuffer and the hand-over both compare
    // the header with them.
    d.inPrepared[header] = { header->lpData, header->dwBufferLength };
    setFlags (header, MHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::inUnprepare (HMIDIIN, LPMIDIHDR header, UINT)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiInUnprepareHeader");
    if (const auto refused = d.refusal ("midiInUnprepareHeader"); refused != MMSYSERR_NOERROR)
        return refused;
    // Also refuses a header whose callback is still running, so the port has to wait for that
    // callback to return before it unprepares.
    if (std::find (d.inQueue.begin(), d.inQueue.end(), header) != d.inQueue.end() || d.inFlight.count (header) != 0)
        return MIDIERR_STILLPLAYING;
    d.inPrepared.erase (header);
    setFlags (header, 0, MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::inAddBuffer (HMIDIIN, LPMIDIHDR header, UINT size)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiInAddBuffer");
    if (const auto refused = d.refusal ("midiInAddBuffer"); refused != MMSYSERR_NOERROR)
        return refused;
    if (size != sizeof (MIDIHDR))
        return MMSYSERR_INVALPARAM;
    const auto prepared = d.inPrepared.find (header);
    if (prepared == d.inPrepared.end())
        return MIDIERR_UNPREPARED;
    // Once the driver has called back with it, the header is the port's
    // again, even while the callback is still running.
    if (std::find (d.inQueue.begin(), d.inQueue.end(), header) != d.inQueue.end())
    {
        d.violation ("input header " + hex (header) + " queued again while queued");
        return MIDIERR_STILLPLAYING;
    }
    // Recorded, but the buffer is queued all the same; the hand-over compares it again before
    // writing to it.
    if (header->lpData != prepared->second.data || header->dwBufferLength != prepared->second.length)
        d.violation ("input header " + hex (header) + " changed after it was prepared");
    setFlags (header, MHDR_INQUEUE, MHDR_DONE);
    d.inQueue.push_back (header);
    // Wakes the driver's thread, which may be keeping a message until a buffer is queued.
    d.changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::inStart (HMIDIIN)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiInStart");
    if (const auto refused = d.refusal ("midiInStart"); refused != MMSYSERR_NOERROR)
        return refused;
    d.inStarted = true;
    // Input sent before the start is already pending, and this lets the driver's thread deliver
    // it.
    d.changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeWinMm::inStop (HMIDIIN)
{
    auto& d = self();
    std::unique_lock<std::mutex> l (d.lock);
    d.enter (l, "midiInStop");
    if (const auto refused = d.refusal ("midiInStop"); refused != MMSYSERR_NOERROR)
        return refused;
    // Queued buffers stay with the driver and pending input is kept, so a later midiInStart
    // carries on from there.
    d.inStarted = false;
    return MMSYSERR_NOERROR;
}

// Hands every queued buffer back, done and empty, on the caller's thread, and
// returns once no callback of the driver's thread is still running.
MMRESULT WINAPI FakeWinMm::inReset (HMIDIIN)
{
    auto& d = self();
    std::deque<MIDIHDR*> returned;
    {
        std::unique_lock<std::mutex> l (d.lock);
        d.enter (l, "midiInReset");
        if (const auto refused = d.refusal ("midiInReset"); refused != MMSYSERR_NOERROR)
            return refused;
        d.inStarted = false;
        if (! d.keepInput)
            returned.swap (d.inQueue);
        for (auto* header : returned)
        {
            // A count of 0 lets the port tell a buffer returned by the reset from one that carries
            // input.
            header->dwBytesRecorded = 0;
            setFlags (header, MHDR_DONE, MHDR_INQUEUE);
            d.inFlight.insert (header);
        }
    }
    for (auto* header : returned)
        d.callInput (MIM_LONGDATA, (DWORD_PTR) header);

    // This call's own headers must leave the in-flight set first, or the wait below would never
    // end. For the same reason the port must not reset from inside a long-input callback: that
    // header stays in flight until the callback returns.
    std::unique_lock<std::mutex> l (d.lock);
    for (auto* header : returned)
        d.inFlight.erase (header);
    d.changed.notify_all();
    d.changed.wait (l, [&d] { return d.inFlight.empty(); });
    return MMSYSERR_NOERROR;
}

WinMmStackFacts FakeWinMm::stackFacts()
{
    const std::lock_guard<std::mutex> l (self().lock);
    return self().facts;
}
