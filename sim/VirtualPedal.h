#pragma once

#include "sim/PedalClock.h"
#include "sim/VirtualMidiSystem.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The pedal's side of the update conversation, for machines without the pedal
// and for tests: it sits behind a VirtualMidiSystem as the peer of its outputs,
// keeps what it receives in a queue and answers on a thread of its own through
// one virtual MIDI input, as a real device and MIDI driver would.
//
// It behaves like the real thing where the updater depends on it: a standard
// identity reply, a version-up mode, and a 4 MiB NOR-like flash that starts
// with old contents, is set to 0xFF by an erase and refuses to program bytes
// that are not erased. Faults, a link with limited speed and latency, and a
// capture of everything received can be asked for.
//
// Time: with TimeBase::realTime the link model's delays pass in real time (the
// updater then uses its real 1 ms pause). With TimeBase::pollClock time is the
// count of the worker's pauses, one pause standing for 1 ms: the updater must
// then pause through advanceOnePoll() (PedalPollSleeper), which advances the clock by one and
// returns once the pedal has done everything that falls due by then. A
// 30,000-poll timeout then costs no real time, and a reply "after the time
// limit" is exactly that many pauses late.
class VirtualPedal final : public VirtualMidiSystem::Peer, public PedalClock
{
public:
    enum class TimeBase
    {
        realTime,
        pollClock
    };

    enum class CommandKind
    {
        any,      // in a Target: the n-th message of any kind
        identity, // universal identity request
        versionUp,
        erase,
        codePacket,
        processed,
        other // anything else received
    };

    // Which received messages a fault applies to: the `occurrence`-th message
    // of `kind` (1-based), or every message of `kind` when occurrence is 0.
    // With kind `any`, occurrence counts all received messages. A default
    // Target matches nothing.
    struct Target
    {
        CommandKind kind = CommandKind::any;
        int occurrence = 0;

        bool isSet() const noexcept { return kind != CommandKind::any || occurrence > 0; }
    };

    // Bytes per second in each direction (0: no limit) and a fixed latency
    // added to every message.
    struct LinkModel
    {
        double bytesPerSecond = 0.0;
        int64_t latencyMicros = 0;

        static LinkModel none() { return {}; }
        // Class-compliant full-speed USB-MIDI: one 64-byte bulk packet of 16
        // four-byte events (3 SysEx bytes each) per 1 ms frame.
        static LinkModel usbMidi() { return { 48000.0, 1000 }; }
        // 31,250 baud, 10 bits per byte.
        static LinkModel dinMidi() { return { 3125.0, 0 }; }
    };

    // What happens to one received message and its reply.
    struct MessageFault
    {
        enum class Kind
        {
            lostCommand,     // the message is lost on its way in: not acted on, no reply
            droppedReply,    // carried out, but the reply is lost on its way back
            late,            // carried out, the reply `lateByMicros` late
            duplicated,      // carried out, the reply comes twice, the copy `lateByMicros` later
            wrongDeviceCode, // carried out, the reply carries a device code that is not ours
            status           // not carried out: the reply carries `status`, `lateByMicros` late
        };

        Kind kind = Kind::lostCommand;
        int64_t lateByMicros = 0;
        int status = 0;
        // Only when the message is not a resend of the code packet before it;
        // a resend then passes untouched.
        bool firstSendOnly = false;
    };

    // How the flash takes a code packet over bytes that are not erased.
    enum class FlashModel
    {
        nor,      // programming only clears bits: the same bytes again verify and succeed,
                  // bytes that would need a bit set back to 1 fail
        blankOnly // a stricter pedal: anything not erased is refused
    };

    struct Faults
    {
        // Stay silent for the first `silentSends` sends of code packet number
        // `silentPacket` (1-based, resends not counted as new packets). A
        // message met with silence is lost: the pedal does not act on it.
        int silentPacket = 0;
        int silentSends = 0;

        // Stay silent from received message number `silentFrom` (1-based) on.
        int silentFrom = 0;

        // Stay silent to these messages.
        Target silent;

        // Answer `status` instead of the real outcome, without acting on the
        // command. An identity request so targeted gets a vendor status reply.
        Target statusTarget;
        int status = 0;

        // Vendor replies to these messages carry a device code that is not ours.
        Target wrongDeviceCode;

        // Replies to these messages are delayed by `lateByMicros` (a poll of
        // the clock is 1000 microseconds). The command is carried out.
        Target late;
        int64_t lateByMicros = 0;

        // Before every reply: a note on and off, a MIDI clock byte and a
        // System Exclusive message of another maker.
        bool interleaveNoise = false;

        // Every reply comes twice, the copy one millisecond later.
        bool answerTwice = false;

        // Faults for single received messages, by message number (1-based):
        // for schedules of many faults, such as random ones.
        std::map<int, MessageFault> byMessage;
    };

    static constexpr int flashSize = 0x400000;

    VirtualPedal (VirtualMidiSystem& midi, int inputIndex, TimeBase timeBase);
    ~VirtualPedal() override;

    // Configuration; set before the update starts.
    void setModelCode (int code);
    void setVersionUpMode (bool on);
    void setLinkModel (const LinkModel& link);
    void setFaults (const Faults& faults);
    void setFlashModel (FlashModel model);

    // PedalClock: one pause of the updater's wait. With TimeBase::pollClock it
    // advances the clock by one and returns once everything due has happened.
    void advanceOnePoll() override;
    int64_t nowMicros() const override;

    // In TimeBase::pollClock, advanceOnePoll() also pauses for real for 1 ms, as
    // the product does: for tests that must act while the worker waits.
    void setRealPauses (bool on);

    // What it has seen and holds. Safe from any thread.
    std::vector<uint8_t> getFlash() const;
    std::vector<uint8_t> getCapture() const; // every received message, F0...F7 back to back
    std::vector<std::vector<uint8_t>> getReceived() const;
    int getReceivedCount() const;
    int getCodePacketCount() const; // code packets received, resends included
    int getResendCount() const;     // code packets identical to the one before
    int64_t getPollCount() const;
    bool wasProcessed() const; // a processed command was accepted

    // The flash's contents before any command: a pattern that is not 0xFF.
    static uint8_t oldContentAt (uint32_t address) noexcept;

    // VirtualMidiSystem::Peer: called on the sender's thread; only queues.
    void messageFromHost (int outputIndex, const juce::MidiMessage& message) override;

private:
    struct Inbound
    {
        std::vector<uint8_t> bytes;
        int64_t arrival;
    };

    void threadLoop();
    int64_t nowLocked() const;
    bool isSettledLocked() const;
    void handleLocked (const std::vector<uint8_t>& message);
    int carryOutLocked (CommandKind kind, const std::vector<uint8_t>& message);
    int programPacketLocked (const std::vector<uint8_t>& message);
    void scheduleReplyLocked (std::vector<uint8_t> reply, int64_t extraDelay);
    void scheduleLocked (std::vector<uint8_t> message, int64_t extraDelay);
    bool matches (const Target& target, CommandKind kind, int kindCount, int messageNumber) const;
    static int64_t transferMicros (const LinkModel& link, size_t bytes);

    VirtualMidiSystem& midi;
    const int inputIndex;
    const TimeBase timeBase;

    mutable std::mutex lock;
    std::condition_variable wake;    // new input, a clock step, or quitting
    std::condition_variable settled; // the pedal has nothing left that is due

    // Under `lock`.
    int modelCode;
    bool versionUpMode = true;
    FlashModel flashModel = FlashModel::nor;
    bool versionUpAccepted = false;
    bool processed = false;
    LinkModel link;
    Faults faults;
    std::vector<uint8_t> flash;
    std::vector<std::vector<uint8_t>> received;
    std::map<CommandKind, int> kindCounts;
    std::vector<uint8_t> lastPacket;
    int messagesHandled = 0;
    int packetNumber = 0;
    int sendsOfPacket = 0;
    int codePackets = 0;
    int resends = 0;
    std::deque<Inbound> inbound;
    std::multimap<int64_t, std::vector<uint8_t>> outbound; // due time -> message, in order
    int64_t hostLinkFreeAt = 0;
    int64_t pedalLinkFreeAt = 0;
    int64_t polls = 0;
    int64_t currentTime = 0; // of the message being handled
    bool busy = false;
    bool realPauses = false;
    bool quit = false;
    const int64_t realStart;

    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (VirtualPedal)
};
