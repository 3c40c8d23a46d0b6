#pragma once

#include "midi/WinMmApi.h"
#include "sim/VirtualMidiSystem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A WinMM driver for the updater's own WinMM ports, behind the table of
// functions they call (midi/WinMmApi.h). It behaves as the API says a driver
// may: it owns a long message's header and buffer from midiOutLongMsg until it
// marks them done, on a thread of its own and after a delay chosen per
// message, or never; it refuses, blocks inside a call, keeps a header through
// midiOutReset and answers MIDIERR_STILLPLAYING to unprepares when told to.
// Input comes into the buffers the port queued, cut into pieces, and finds
// none queued now and then: it then waits for one or is dropped, as Windows 11
// drops it.
//
// Any call can be refused on request, input can come back marked broken
// (MIM_LONGERROR), and the driver can keep the input's buffers through the
// reset and the unprepares (then hand them back late, after the port parked
// them).
//
// It checks the port as a driver would suffer from it: a header it holds that
// is prepared, sent or queued again, a buffer whose bytes change while it
// holds them, a header it still held when the port closed that the port did
// not park (so freed or reused under the driver), and any winmm call made
// from inside its callback. violations() lists them.
//
// With a wire (a VirtualMidiSystem whose output and input 0 face the virtual
// pedal) every long message it completes goes on to the pedal, and the
// pedal's replies come back as input. One driver at a time.
class FakeWinMm final : private juce::MidiInputCallback
{
public:
    using Clock = std::chrono::steady_clock;

    // What becomes of one long message, numbered from 1.
    struct Plan
    {
        MMRESULT refuse = MMSYSERR_NOERROR; // midiOutLongMsg's answer
        bool keepRefused = false;           // a refused header kept all the same, never done
        int blockMs = 0;                    // midiOutLongMsg returns only after this long
        int doneAfterMs = 0;                // done this long after it was taken; never when negative
        bool keepThroughReset = false;      // midiOutReset does not hand it back
        int stillPlayingMs = 0;             // unprepare refused this long after done; for good when negative
    };
    using Planner = std::function<Plan (int number, const std::vector<uint8_t>& bytes)>;

    struct Device
    {
        std::string name;
        bool capsFail = false; // midiXxxGetDevCaps refuses it
    };

    // When input finds no buffer queued.
    enum class NoBuffer
    {
        wait, // until the port queues one
        drop  // the message is lost
    };

    explicit FakeWinMm (VirtualMidiSystem* wire = nullptr);
    ~FakeWinMm() override;

    const WinMmApi& api() const;

    // Configuration; one "Pedal" each way unless set.
    void setDevices (std::vector<Device> inputs, std::vector<Device> outputs);
    void setPlanner (Planner planner);
    void setNoBuffer (NoBuffer what);
    void setStackFacts (const WinMmStackFacts& facts);
    // The `nth` call of `call` ("midiInAddBuffer") from now answers `result`
    // and does nothing else; the calls before and after it act as ever.
    void refuse (const std::string& call, MMRESULT result, int nth = 1);
    // While set, midiInReset hands no queued buffer back, so each unprepare
    // of one answers MIDIERR_STILLPLAYING.
    void setKeepInputBuffers (bool keep);
    // Hands back, filled with `bytes`, every input buffer still queued that
    // the port has parked: a driver that let go of them late.
    void handBackParkedInput (const std::vector<uint8_t>& bytes);

    // Input as the device sends it, handed over by the driver's thread: a
    // System Exclusive message in buffers of at most `pieceBytes` bytes (0:
    // as many as a buffer holds), a short message as MIM_DATA.
    void sendInput (const std::vector<uint8_t>& message, size_t pieceBytes = 0);
    // A message in one buffer that the driver marks broken (MIM_LONGERROR).
    void sendBrokenInput (const std::vector<uint8_t>& message);
    void sendShortInput (DWORD packed);
    // Returns once every input sent has been handed over or dropped.
    bool waitForInputHandedOver (std::chrono::milliseconds bound);

    // Returns once the driver holds `count` long messages (taken, not done).
    bool waitUntilHolding (size_t count, std::chrono::milliseconds bound);

    // What it saw.
    std::vector<std::string> violations() const;
    std::vector<std::vector<uint8_t>> completed() const; // long messages the device took, in order
    std::vector<const MIDIHDR*> longHeaders() const;     // the header of each long message, in order
    std::vector<std::string> calls() const;              // every call, by name
    int count (const std::string& call) const;           // of one call
    int droppedInputs() const;
    size_t queuedInputBuffers() const;
    size_t preparedInputBuffers() const;
    std::vector<const MIDIHDR*> queuedInputHeaders() const;
    size_t fewestQueuedOnArrival() const; // buffers queued when a message came, at the fewest
    int openedOutputId() const;
    int openedInputId() const;
    DWORD driverThreadId() const;

private:
    struct HeldOutput
    {
        std::vector<char> snapshot;
        int number = 0;
        Clock::time_point due;
        bool never = false;
        bool keepThroughReset = false;
        int stillPlayingMs = 0;
    };
    struct StillPlaying
    {
        std::vector<char> snapshot;
        Clock::time_point until;
        bool forever = false;
    };
    struct PreparedInput
    {
        char* data;
        DWORD length;
    };
    struct PendingInput
    {
        std::vector<uint8_t> bytes;
        size_t pieceBytes = 0;
        size_t offset = 0;
        bool isShort = false;
        DWORD packed = 0;
        bool broken = false;
    };
    struct Refusal
    {
        MMRESULT result;
        int callsLeft; // before the refused one
    };

    // The table's functions reach the one driver through this.
    static FakeWinMm* active;
    static FakeWinMm& self() { return *active; }

    // Each call: logged, and a violation when made inside the callback.
    void enter (std::unique_lock<std::mutex>& lock, const char* call);
    void violation (const std::string& what); // under the lock
    MMRESULT refusal (const char* call);      // under the lock: the answer asked for, if any
    bool holdsOutput (MIDIHDR* header);       // under the lock
    static std::vector<char> bytesOf (const MIDIHDR* header);
    void markDone (MIDIHDR* header, const HeldOutput& held); // under the lock
    void signalOutput();                                     // under the lock
    void callInput (UINT message, DWORD_PTR param1);         // not under the lock
    void serve();
    bool handOverInput (std::unique_lock<std::mutex>& lock); // one step; false when nothing can go now
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override;

    static UINT WINAPI outGetNumDevs();
    template <typename Caps>
    static MMRESULT devCaps (const std::vector<Device>& devices, UINT_PTR id, Caps* caps, UINT size);
    static MMRESULT WINAPI outGetDevCaps (UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size);
    static MMRESULT WINAPI outOpen (LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    static MMRESULT WINAPI outClose (HMIDIOUT);
    static MMRESULT WINAPI outPrepare (HMIDIOUT, LPMIDIHDR header, UINT size);
    static MMRESULT WINAPI outUnprepare (HMIDIOUT, LPMIDIHDR header, UINT size);
    static MMRESULT WINAPI outShortMsg (HMIDIOUT, DWORD message);
    static MMRESULT WINAPI outLongMsg (HMIDIOUT, LPMIDIHDR header, UINT size);
    static MMRESULT WINAPI outReset (HMIDIOUT);
    static UINT WINAPI inGetNumDevs();
    static MMRESULT WINAPI inGetDevCaps (UINT_PTR id, LPMIDIINCAPSW caps, UINT size);
    static MMRESULT WINAPI inOpen (LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    static MMRESULT WINAPI inClose (HMIDIIN);
    static MMRESULT WINAPI inPrepare (HMIDIIN, LPMIDIHDR header, UINT size);
    static MMRESULT WINAPI inUnprepare (HMIDIIN, LPMIDIHDR header, UINT size);
    static MMRESULT WINAPI inAddBuffer (HMIDIIN, LPMIDIHDR header, UINT size);
    static MMRESULT WINAPI inStart (HMIDIIN);
    static MMRESULT WINAPI inStop (HMIDIIN);
    static MMRESULT WINAPI inReset (HMIDIIN);
    static WinMmStackFacts stackFacts();

    VirtualMidiSystem* const wire;
    std::mutex wireLock;                     // the driver's thread sends through wireOut without `lock`
    std::unique_ptr<MidiOutputPort> wireOut; // under wireLock
    std::unique_ptr<MidiInputPort> wireIn;   // only the opening and closing calls

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Device> inputDevices { { "Pedal" } }, outputDevices { { "Pedal" } };
    Planner planner;
    NoBuffer noBuffer = NoBuffer::wait;
    WinMmStackFacts facts;
    std::map<std::string, std::vector<Refusal>> refusals;
    bool keepInput = false;
    std::vector<std::string> problems, callLog;
    bool quit = false;

    // Output.
    bool outIsOpen = false, outCloseTried = false;
    int outId = -1;
    HANDLE outEvent = nullptr;
    int longCount = 0;
    std::set<MIDIHDR*> outPrepared;
    std::map<MIDIHDR*, HeldOutput> outHeld;
    std::map<MIDIHDR*, StillPlaying> outStillPlaying;
    std::vector<std::vector<uint8_t>> completedMessages;
    std::vector<const MIDIHDR*> sentHeaders;

    // Input.
    bool inIsOpen = false, inCloseTried = false, inStarted = false;
    int inId = -1;
    LPDRVCALLBACK inProc = nullptr;
    DWORD_PTR inInstance = 0;
    HMIDIIN inHandle = nullptr;
    std::map<MIDIHDR*, PreparedInput> inPrepared;
    std::deque<MIDIHDR*> inQueue;
    std::set<MIDIHDR*> inFlight; // handed to the callback, which has not returned yet
    std::deque<PendingInput> pending;
    int dropped = 0;
    size_t fewestQueued = (size_t) -1;

    std::thread thread;
    DWORD threadId = 0;
};
