/*
 * Plays the pedal at the far end of the MIDI link. messageFromHost() stamps each message with its
 * arrival time and queues it; the pedal's own thread acts on it when due, changes the modelled
 * flash and queues the reply with a due time of its own, then delivers it to the host's input.
 * Time is either the count of advanceOnePoll() calls or the steady clock. One mutex guards the
 * state the threads share, and the methods ending in Locked expect it to be held. It is released
 * while a reply is delivered.
 */
#include "sim/VirtualPedal.h"

#include "firmware/ProductSettings.h"
#include "sysex/SysExCodec.h"
#include "sysex/SysExDecode.h"
#include "sysex/SysExMessages.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
// Wire layout of what the updater sends: the body layout shifted by the F0
// in front of it (byte 0 is the F0), and the F7 behind it.
constexpr int wireDeviceCode = 1 + VendorCommand::deviceCodeOffset;
constexpr int wireCommand = 1 + VendorCommand::commandOffset;
constexpr int wireAddress = 1 + VendorCommand::addressOffset;
constexpr int wireEraseSize = 1 + VendorCommand::eraseSizeOffset;
constexpr int wireEraseLength = 2 + VendorCommand::eraseBodyLength;
// The position of the declared length within the message, not a length itself; wirePacketOverhead
// below is a byte count.
constexpr int wirePacketLength = 1 + VendorCommand::packetLengthOffset;
constexpr int wirePacketData = 1 + VendorCommand::packetDataOffset;
constexpr int wirePacketOverhead = 2 + VendorCommand::packetOverhead;

int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

VirtualPedal::CommandKind classify (const std::vector<uint8_t>& m)
{
    using Kind = VirtualPedal::CommandKind;

    // An identity request. Byte 2, the device ID, is left unchecked, so a request to any ID
    // matches.
    if (m.size() >= 6 && m[0] == 0xF0 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x01)
        return Kind::identity;

    if (m.size() >= 6 && m[0] == 0xF0 && m[1] == ProductSettings::manufacturerId && m[2] == 0x00)
    {
        switch (m[wireCommand])
        {
            case VendorCommand::versionUp: return Kind::versionUp;
            case VendorCommand::codePacket: return Kind::codePacket;
            case VendorCommand::processed: return Kind::processed;
            case VendorCommand::erase: return Kind::erase;
            default: break;
        }
    }

    return Kind::other;
}
} // namespace

// The flash is filled before the thread starts, and the pedal becomes the peer last, so that no
// message can come in before it is ready.
VirtualPedal::VirtualPedal (VirtualMidiSystem& m, int index, TimeBase base)
    : midi (m)
    , inputIndex (index)
    , timeBase (base)
    , modelCode (ProductSettings::acceptedModelCodes[0])
    , flash ((size_t) flashSize)
    , realStart (steadyMicros())
{
    for (uint32_t a = 0; a < (uint32_t) flashSize; ++a)
        flash[a] = oldContentAt (a);

    thread = std::thread ([this] { threadLoop(); });
    midi.setPeer (this);
}

VirtualPedal::~VirtualPedal()
{
    // No sender may be inside messageFromHost once we go.
    midi.setPeer (nullptr);

    {
        const std::lock_guard<std::mutex> l (lock);
        // Set under the lock, so that the change cannot fall between the thread's test of quit and
        // its wait, where the notification would be lost.
        quit = true;
    }

    // Both conditions are signalled: wake for the pedal's thread, settled for a caller still
    // waiting in advanceOnePoll(). The thread must have ended before the members it uses are
    // destroyed.
    wake.notify_all();
    settled.notify_all();
    thread.join();
}

// A repeatable pattern for flash that was never erased: address 0 gives 0x0B and address 1 gives
// 0x30. 0xFF is replaced by 0x00, as at address 0xE4, so old content never looks erased.
uint8_t VirtualPedal::oldContentAt (uint32_t address) noexcept
{
    const auto v = (uint8_t) (((address ^ (address >> 8) ^ (address >> 16)) * 37u + 11u) & 0xFFu);
    return v == 0xFF ? 0x00 : v;
}

void VirtualPedal::setModelCode (int code)
{
    const std::lock_guard<std::mutex> l (lock);
    modelCode = code & 0x7F;
}

void VirtualPedal::setVersionUpMode (bool on)
{
    const std::lock_guard<std::mutex> l (lock);
    versionUpMode = on;
}

void VirtualPedal::setLinkModel (const LinkModel& newLink)
{
    const std::lock_guard<std::mutex> l (lock);
    link = newLink;
}

// The counters are not reset, so message and packet numbers in the new faults still count from the
// pedal's first message.
void VirtualPedal::setFaults (const Faults& newFaults)
{
    const std::lock_guard<std::mutex> l (lock);
    faults = newFaults;
}

void VirtualPedal::setFlashModel (FlashModel model)
{
    const std::lock_guard<std::mutex> l (lock);
    flashModel = model;
}

void VirtualPedal::setRealPauses (bool on)
{
    const std::lock_guard<std::mutex> l (lock);
    realPauses = on;
}

std::vector<uint8_t> VirtualPedal::getFlash() const
{
    const std::lock_guard<std::mutex> l (lock);
    return flash;
}

// Joins the messages in the order they were sent. They were recorded on entry, so those that a
// fault later treats as lost are included.
std::vector<uint8_t> VirtualPedal::getCapture() const
{
    const std::lock_guard<std::mutex> l (lock);
    std::vector<uint8_t> stream;
    for (const auto& message : received)
        stream.insert (stream.end(), message.begin(), message.end());
    return stream;
}

std::vector<std::vector<uint8_t>> VirtualPedal::getReceived() const
{
    const std::lock_guard<std::mutex> l (lock);
    return received;
}

int VirtualPedal::getReceivedCount() const
{
    const std::lock_guard<std::mutex> l (lock);
    return (int) received.size();
}

// Counts packets when the thread handles them, resends and silenced ones included; a packet still
// on the link is not in it yet.
int VirtualPedal::getCodePacketCount() const
{
    const std::lock_guard<std::mutex> l (lock);
    return codePackets;
}

int VirtualPedal::getResendCount() const
{
    const std::lock_guard<std::mutex> l (lock);
    return resends;
}

int64_t VirtualPedal::getPollCount() const
{
    const std::lock_guard<std::mutex> l (lock);
    return polls;
}

bool VirtualPedal::wasProcessed() const
{
    const std::lock_guard<std::mutex> l (lock);
    return processed;
}

int64_t VirtualPedal::transferMicros (const LinkModel& linkModel, size_t bytes)
{
    if (linkModel.bytesPerSecond <= 0.0)
        return 0;

    return (int64_t) std::ceil ((double) bytes * 1.0e6 / linkModel.bytesPerSecond);
}

int64_t VirtualPedal::nowLocked() const
{
    // One poll is 1 ms, so 250 polls make 250000 microseconds. On this clock time stands still
    // between calls to advanceOnePoll(), however long the host takes.
    return timeBase == TimeBase::pollClock ? polls * 1000 : steadyMicros() - realStart;
}

int64_t VirtualPedal::nowMicros() const
{
    const std::lock_guard<std::mutex> l (lock);
    return nowLocked();
}

void VirtualPedal::messageFromHost (int, const juce::MidiMessage& message)
{
    std::vector<uint8_t> bytes (message.getRawData(), message.getRawData() + message.getRawDataSize());

    {
        const std::lock_guard<std::mutex> l (lock);
        received.push_back (bytes);

        // The host's side of the link carries one message after the other.
        hostLinkFreeAt = std::max (nowLocked(), hostLinkFreeAt) + transferMicros (link, bytes.size());
        // Latency delays the arrival but does not occupy the link, so several messages can be
        // under way at once. With the link busy until 40000, a 25-byte message at 3125 B/s takes
        // 8000, leaves the link free at 48000 and arrives at 48000 plus the latency.
        inbound.push_back ({ std::move (bytes), hostLinkFreeAt + link.latencyMicros });
    }

    wake.notify_all();
}

// Settled means that nothing is due and no reply is being delivered. Something due exactly now
// still counts as work, matching the <= tests in threadLoop(). busy is needed because the lock is
// free during a delivery.
bool VirtualPedal::isSettledLocked() const
{
    const auto now = nowLocked();
    return ! busy && (inbound.empty() || inbound.front().arrival > now)
           && (outbound.empty() || outbound.begin()->first > now);
}

// On the poll clock this moves time on by 1 ms and lets the pedal's thread catch up before
// returning, so results do not depend on thread scheduling. It must not be called from the
// callback of a reply: busy is set then, and the wait would run to its limit.
void VirtualPedal::advanceOnePoll()
{
    bool pauseForReal = timeBase == TimeBase::realTime;

    if (timeBase == TimeBase::pollClock)
    {
        std::unique_lock<std::mutex> l (lock);
        ++polls;

        // Whatever falls due by now happens before the pause ends; with
        // nothing due the pause ends at once. The bound only guards against a
        // pedal thread that never gets to run.
        if (! isSettledLocked())
        {
            // On the poll clock the thread waits without a timeout, so it has to be woken;
            // wait_for() releases the lock to let it work.
            wake.notify_all();
            settled.wait_for (l, std::chrono::seconds (10), [this] { return quit || isSettledLocked(); });
        }

        pauseForReal = realPauses;
    }

    // The sleep comes after the lock is released, so that the pedal's thread can go on meanwhile.
    if (pauseForReal)
        juce::Thread::sleep (1);
}

// Handles one due item per round and then reads the clock again, commands before replies. When
// nothing is due it reports the pedal as settled and waits. Anything still queued at quit is
// dropped.
void VirtualPedal::threadLoop()
{
    std::unique_lock<std::mutex> l (lock);

    while (! quit)
    {
        const auto now = nowLocked();

        if (! inbound.empty() && inbound.front().arrival <= now)
        {
            auto message = std::move (inbound.front());
            inbound.pop_front();
            // Replies are timed from the moment of arrival and not from now, so a thread that runs
            // late does not shift them.
            currentTime = message.arrival;
            handleLocked (message.bytes);
            continue;
        }

        if (! outbound.empty() && outbound.begin()->first <= now)
        {
            const auto reply = std::move (outbound.begin()->second);
            // Taken out of the queue before the lock is released, since new work may change the
            // queue during the delivery.
            outbound.erase (outbound.begin());

            // Delivered as a MIDI driver would, on this thread, without our
            // lock: the updater's callback runs inside the call.
            busy = true;
            // The callback may send in turn, which leads back into messageFromHost() on this same
            // thread; holding the lock here would deadlock. busy keeps advanceOnePoll() waiting
            // until the callback has returned.
            l.unlock();
            midi.deliverToInput (inputIndex, juce::MidiMessage (reply.data(), (int) reply.size()));
            l.lock();
            busy = false;
            continue;
        }

        settled.notify_all();

        // -1 stands for an empty schedule; otherwise next becomes the earlier of the two first due
        // times.
        int64_t next = -1;
        if (! inbound.empty())
            next = inbound.front().arrival;
        if (! outbound.empty() && (next < 0 || outbound.begin()->first < next))
            next = outbound.begin()->first;

        // In real time the thread sleeps until the next item falls due. On the poll clock only
        // advanceOnePoll() moves time, and it wakes the thread itself. An early wake-up does no
        // harm, as the loop tests everything again.
        if (timeBase == TimeBase::realTime && next >= 0)
            wake.wait_for (l, std::chrono::microseconds (next - now));
        else
            wake.wait (l);
    }
}

// Kind any compares with the number of the message among all messages; another kind compares with
// its count within that kind, 0 matching every one. Resends count here: for the sends A, A, B,
// "packet:3" means B, which is only the second distinct packet.
bool VirtualPedal::matches (const Target& target, CommandKind kind, int kindCount, int messageNumber) const
{
    if (! target.isSet())
        return false;

    if (target.kind == CommandKind::any)
        return target.occurrence == messageNumber;

    return target.kind == kind && (target.occurrence == 0 || target.occurrence == kindCount);
}

void VirtualPedal::handleLocked (const std::vector<uint8_t>& message)
{
    // The counts go up before any fault is applied, so that a lost message keeps its number.
    const int messageNumber = ++messagesHandled;
    const auto kind = classify (message);
    const int kindCount = ++kindCounts[kind];

    if (kind == CommandKind::codePacket)
    {
        ++codePackets;

        // A resend is recognised by being identical to the packet before it. For the sends A, A,
        // B, packetNumber runs 1, 1, 2 and sendsOfPacket 1, 2, 1, with one resend counted.
        if (message == lastPacket)
        {
            ++sendsOfPacket;
            ++resends;
        }
        else
        {
            ++packetNumber;
            sendsOfPacket = 1;
            lastPacket = message;
        }
    }

    const auto scheduled = faults.byMessage.find (messageNumber);
    const MessageFault* fault = scheduled != faults.byMessage.end() ? &scheduled->second : nullptr;
    // A fault meant for the first send only is dropped when its message number turns out to be a
    // resend.
    if (fault != nullptr && fault->firstSendOnly && kind == CommandKind::codePacket && sendsOfPacket > 1)
        fault = nullptr;
    using FaultKind = MessageFault::Kind;

    // Silence: the message is lost on its way, and not acted upon.
    if (fault != nullptr && fault->kind == FaultKind::lostCommand)
        return;
    if (faults.silentFrom > 0 && messageNumber >= faults.silentFrom)
        return;
    if (matches (faults.silent, kind, kindCount, messageNumber))
        return;
    if (kind == CommandKind::codePacket && packetNumber == faults.silentPacket && sendsOfPacket <= faults.silentSends)
        return;

    if (kind == CommandKind::other)
        return;

    // A vendor command for another model is not for us.
    if (kind != CommandKind::identity && message[wireDeviceCode] != modelCode)
        return;

    // The two delays add up: 500 ms from faults.late and 200 ms from the fault of this message
    // give 700 ms.
    int64_t extraDelay = matches (faults.late, kind, kindCount, messageNumber) ? faults.lateByMicros : 0;
    if (fault != nullptr && (fault->kind == FaultKind::late || fault->kind == FaultKind::status))
        extraDelay += fault->lateByMicros;

    const bool forcedStatus = matches (faults.statusTarget, kind, kindCount, messageNumber)
                              || (fault != nullptr && fault->kind == FaultKind::status);
    // The status set for this very message takes precedence over the general one.
    const int forcedValue = fault != nullptr && fault->kind == FaultKind::status ? fault->status : faults.status;

    std::vector<uint8_t> reply;

    if (kind == CommandKind::identity && ! forcedStatus)
    {
        // Universal identity reply: F0 7E dd 06 02 mm ff ff nn nn vv vv vv vv F7,
        // the model code being the first byte of the family code.
        reply = { 0xF0, 0x7E, 0x10, 0x06, 0x02, ProductSettings::manufacturerId, (uint8_t) modelCode, 0x00, 0x01, 0x00,
                  0x03, 0x00, 0x00, 0x00, 0xF7 };
    }
    else
    {
        // A forced status replaces the work as well as the answer: carryOutLocked() is not called,
        // so the flash and the version-up state stay as they were. An identity request with a
        // forced status also ends up here and gets a status reply.
        const int status = forcedStatus ? forcedValue : carryOutLocked (kind, message);
        reply = { 0xF0, ProductSettings::manufacturerId, 0x00, (uint8_t) modelCode, 0x00, (uint8_t) status, 0xF7 };

        // Only status replies can carry the wrong code. The mask keeps it a data byte: 0x7F
        // becomes 0x00.
        if (matches (faults.wrongDeviceCode, kind, kindCount, messageNumber)
            || (fault != nullptr && fault->kind == FaultKind::wrongDeviceCode))
            reply[wireDeviceCode] = (uint8_t) ((modelCode + 1) & 0x7F);
    }

    // Comes after the command was carried out: the flash has changed although the host hears
    // nothing, unlike lostCommand, which leaves the pedal untouched.
    if (fault != nullptr && fault->kind == FaultKind::droppedReply)
        return;

    const bool twice = fault != nullptr && fault->kind == FaultKind::duplicated;
    scheduleReplyLocked (reply, extraDelay);

    // The second copy bypasses scheduleReplyLocked(), so it brings no noise of its own and is not
    // doubled again by answerTwice.
    if (twice)
        scheduleLocked (std::move (reply), extraDelay + fault->lateByMicros);
}

int VirtualPedal::carryOutLocked (CommandKind kind, const std::vector<uint8_t>& message)
{
    if (kind == CommandKind::versionUp)
    {
        if (! versionUpMode)
            return PedalStatus::notInVersionUpMode;

        versionUpAccepted = true;
        return PedalStatus::accepted;
    }

    // Nothing touches the flash before an accepted version-up.
    if (! versionUpAccepted)
        return PedalStatus::notInVersionUpMode;

    if (kind == CommandKind::processed)
    {
        processed = true;
        return PedalStatus::accepted;
    }

    if (kind == CommandKind::erase)
    {
        uint32_t address = 0, size = 0;

        // The order of these tests matters: the length is checked before the fields are read, and
        // the address before the subtraction, which therefore cannot wrap. With 4 MiB of flash,
        // address 0x3F0000 allows a size of up to 0x10000. A size of 0 is accepted and erases
        // nothing.
        if (message.size() != (size_t) wireEraseLength || ! readGroups5 (&message[wireAddress], address)
            || ! readGroups5 (&message[wireEraseSize], size) || address > (uint32_t) flashSize
            || size > (uint32_t) flashSize - address)
            return PedalStatus::failure;

        std::fill (flash.begin() + address, flash.begin() + address + size, (uint8_t) 0xFF);
        return PedalStatus::accepted;
    }

    // Only code packets get this far: handleLocked() returns early for other messages and answers
    // identity requests itself.
    return programPacketLocked (message);
}

int VirtualPedal::programPacketLocked (const std::vector<uint8_t>& message)
{
    if (message.size() < (size_t) wirePacketOverhead || message.back() != 0xF7)
        return PedalStatus::failure;

    const int packedLength = (int) message.size() - wirePacketOverhead;
    uint32_t address = 0, crc = 0;
    int declaredLength = 0;

    // The packed data must unpack to exactly the declared length, and the checksum is read from
    // directly behind that data.
    if (! readGroups5 (&message[wireAddress], address) || ! readGroups2 (&message[wirePacketLength], declaredLength)
        || unpackedLength (packedLength) != declaredLength
        || ! readGroups5 (&message[(size_t) (wirePacketData + packedLength)], crc))
        return PedalStatus::failure;

    // At least one byte, so that data() points at real storage even when the declared length is 0.
    std::vector<uint8_t> data ((size_t) std::max (declaredLength, 1));

    // The checksum covers the unpacked bytes, not the 7-bit form on the wire.
    if (Convert78 (data.data(), declaredLength, &message[wirePacketData], packedLength) != declaredLength
        || CalcCrc32 (data.data(), declaredLength) != crc)
        return PedalStatus::failure;

    if (address > (uint32_t) flashSize || (uint32_t) declaredLength > (uint32_t) flashSize - address)
        return PedalStatus::failure;

    // Programming NOR flash can only clear bits: the same bytes again over
    // programmed flash verify, while a bit that would have to go back to 1
    // fails. The stricter pedal takes nothing but erased flash.
    const auto target = flash.begin() + address;
    for (int i = 0; i < declaredLength; ++i)
    {
        const uint8_t now = target[i];
        // For NOR flash each 1 bit of the new byte must still be 1: 0x3C over 0xFF or over 0x3C
        // passes, 0x3D over 0x3C fails. The whole packet is tested before the copy, so a refused
        // packet changes nothing.
        if (flashModel == FlashModel::blankOnly ? now != 0xFF : (now & data[(size_t) i]) != data[(size_t) i])
            return PedalStatus::failure;
    }

    std::copy (data.begin(), data.begin() + declaredLength, target);
    return PedalStatus::accepted;
}

// The noise is scheduled with the same delay as the reply but before it, so it takes the link
// first. The second copy of answerTwice is asked for 1 ms later and has no noise in front.
void VirtualPedal::scheduleReplyLocked (std::vector<uint8_t> reply, int64_t extraDelay)
{
    if (faults.interleaveNoise)
    {
        scheduleLocked ({ 0x90, 0x3C, 0x40 }, extraDelay);                                     // note on
        scheduleLocked ({ 0xF8 }, extraDelay);                                                 // MIDI clock
        scheduleLocked ({ 0x80, 0x3C, 0x00 }, extraDelay);                                     // note off
        scheduleLocked ({ 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7 }, extraDelay); // another maker
        scheduleLocked ({ 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 }, extraDelay); // universal, not identity
    }

    scheduleLocked (reply, extraDelay);

    if (faults.answerTwice)
        scheduleLocked (std::move (reply), extraDelay + 1000);
}

void VirtualPedal::scheduleLocked (std::vector<uint8_t> message, int64_t extraDelay)
{
    // The pedal's side of the link, too, carries one message after the other.
    pedalLinkFreeAt = std::max (currentTime + extraDelay, pedalLinkFreeAt) + transferMicros (link, message.size());
    // A late message holds the link, so those scheduled after it queue behind. Arrival at 10000,
    // 5000 late and a link free at 12000 make 7 bytes at 3125 B/s start at 15000 and end at 17240;
    // the latency comes on top.
    outbound.emplace (pedalLinkFreeAt + link.latencyMicros, std::move (message));
}
