/*
 * Plays the system's MIDI devices in memory. A message for an input goes on the caller's thread to
 * the callback of each started port open on that index; a message sent from an output passes the
 * optional send outcomes and then reaches the peer. Ports enter themselves with the system when
 * built and leave it when destroyed. deviceLock guards the device lists, set failures, open
 * requests and open ports; peerLock guards the peer, the outcomes and the send count.
 */
#include "sim/VirtualMidiSystem.h"

#include "midi/OpenRefusal.h"

namespace
{
// JUCE's MidiInput cannot be constructed outside JUCE, so a virtual input names
// itself to the callback by the address of a byte it owns. The pointer is only
// ever compared, never dereferenced.
const juce::MidiInput* sourceFromToken (const char* token) noexcept
{
    return reinterpret_cast<const juce::MidiInput*> (token);
}
} // namespace

class VirtualMidiSystem::InputPort final : public MidiInputPort
{
public:
    InputPort (VirtualMidiSystem& s, int i, juce::MidiInputCallback* cb)
        : system (s)
        , index (i)
        , callback (cb)
    {
        const std::lock_guard<std::recursive_mutex> lock (system.deviceLock);
        system.openInputs.insert (this);
    }

    ~InputPort() override
    {
        // A delivery on another thread holds this lock throughout, so the port cannot vanish while
        // its callback runs.
        const std::lock_guard<std::recursive_mutex> lock (system.deviceLock);
        system.openInputs.erase (this);
    }

    bool start() override
    {
        const std::lock_guard<std::recursive_mutex> lock (system.deviceLock);
        started = true;
        return true;
    }

    void stop() override
    {
        // Waits for a delivery running on another thread: once this returns, the callback hears
        // nothing more until start().
        const std::lock_guard<std::recursive_mutex> lock (system.deviceLock);
        started = false;
    }

    const juce::MidiInput* getSourceIdentity() const noexcept override { return sourceFromToken (&token); }

    // Called with deviceLock held.
    bool deliver (const juce::MidiMessage& message, const juce::MidiInput* source)
    {
        // An open port that was not started takes nothing, and the false keeps it out of the
        // delivery's count.
        if (! started || callback == nullptr)
            return false;

        callback->handleIncomingMidiMessage (const_cast<juce::MidiInput*> (source), message);
        return true;
    }

    int getIndex() const noexcept { return index; }

private:
    VirtualMidiSystem& system;
    const int index;
    juce::MidiInputCallback* const callback;
    bool started = false;
    char token = 0;
};

class VirtualMidiSystem::OutputPort final : public MidiOutputPort
{
public:
    OutputPort (VirtualMidiSystem& s, int i)
        : system (s)
        , index (i)
    {
        const std::lock_guard<std::recursive_mutex> lock (system.deviceLock);
        // Outputs are never searched or called from the system, so a count is enough where inputs
        // need their addresses kept.
        ++system.openOutputs;
    }

    ~OutputPort() override
    {
        const std::lock_guard<std::recursive_mutex> lock (system.deviceLock);
        --system.openOutputs;
    }

    MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
    {
        return system.sendFromOutput (index, message);
    }

    size_t largestWholeMessage() const override { return system.largestWhole.load(); }

private:
    VirtualMidiSystem& system;
    const int index;
};

VirtualMidiSystem::VirtualMidiSystem() = default;

VirtualMidiSystem::~VirtualMidiSystem()
{
    // Ports must not outlive the system that tracks them.
    jassert (openInputs.empty() && openOutputs == 0);
}

// Ports already open keep their index and stay open. With two names cut to one, a port open on
// index 1 still receives, while a new openInput (1) is refused.
void VirtualMidiSystem::setInputDevices (const juce::StringArray& names)
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    inputNames = names;
}

void VirtualMidiSystem::setOutputDevices (const juce::StringArray& names)
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    outputNames = names;
}

// The failure belongs to the index, not to the name there, so it stays in place when the device
// list changes. Setting it again replaces the reason.
void VirtualMidiSystem::setInputOpenFails (int index, bool fails, const juce::String& reason)
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    if (fails)
        failingInputs[index] = reason;
    else
        failingInputs.erase (index);
}

void VirtualMidiSystem::setOutputOpenFails (int index, bool fails, const juce::String& reason)
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    if (fails)
        failingOutputs[index] = reason;
    else
        failingOutputs.erase (index);
}

void VirtualMidiSystem::setPeer (Peer* newPeer)
{
    // Waits for a message the old peer is still handling; after setPeer (nullptr) returns, that
    // peer is not called again.
    const std::lock_guard<std::mutex> lock (peerLock);
    peer = newPeer;
}

int VirtualMidiSystem::deliverToInput (int index, const juce::MidiMessage& message)
{
    return deliver (index, message, false);
}

int VirtualMidiSystem::deliverFromForeignSource (int index, const juce::MidiMessage& message)
{
    return deliver (index, message, true);
}

// Returns how many ports took the message: with two started ports and one stopped on the index, 2;
// with none open there, 0. A foreign message carries an identity that matches no port, so a
// callback that compares sources can tell it apart.
int VirtualMidiSystem::deliver (int index, const juce::MidiMessage& message, bool foreign)
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    int taken = 0;

    for (auto* port : openInputs)
        if (port->getIndex() == index)
            if (port->deliver (message, foreign ? sourceFromToken (&foreignSourceToken) : port->getSourceIdentity()))
                ++taken;

    return taken;
}

void VirtualMidiSystem::setSendOutcomes (SendOutcomes outcomes)
{
    // The send count runs on: new outcomes see the next number, not 1.
    const std::lock_guard<std::mutex> lock (peerLock);
    sendOutcomes = std::move (outcomes);
}

MidiSendResult VirtualMidiSystem::sendFromOutput (int outputIndex, const juce::MidiMessage& message)
{
    // Held while the outcomes and the peer are called, and not recursive: neither may send, or set
    // the peer or the outcomes, from inside that call.
    const std::lock_guard<std::mutex> lock (peerLock);
    // Counted before the outcome is known, so a refused send uses up its number: if send 2 fails,
    // its retry is 3.
    const int number = ++sendCount;

    // Any result but sent goes straight back to the caller, and the peer never sees the message.
    if (sendOutcomes)
        if (auto result = sendOutcomes (number, message); result.kind != MidiSendResult::Kind::sent)
            return result;

    // Without a peer the message is dropped, yet still reported as sent.
    if (peer != nullptr)
        peer->messageFromHost (outputIndex, message);
    return MidiSendResult::sent();
}

std::vector<int> VirtualMidiSystem::getInputOpenRequests() const
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    return inputOpenRequests;
}

std::vector<int> VirtualMidiSystem::getOutputOpenRequests() const
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    return outputOpenRequests;
}

int VirtualMidiSystem::getOpenInputCount() const
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    return (int) openInputs.size();
}

int VirtualMidiSystem::getOpenOutputCount() const
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    return openOutputs;
}

juce::StringArray VirtualMidiSystem::getInputDeviceNames()
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    return inputNames;
}

juce::StringArray VirtualMidiSystem::getOutputDeviceNames()
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    return outputNames;
}

std::unique_ptr<MidiInputPort> VirtualMidiSystem::openInput (int index, juce::MidiInputCallback* callback,
                                                             juce::String* whyNot)
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    // Noted before the checks, so refused attempts are listed too.
    inputOpenRequests.push_back (index);

    // The range is checked first: an index outside the list is reported as gone even when a
    // failure is set for it.
    if (! juce::isPositiveAndBelow (index, inputNames.size()))
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }
    if (const auto failing = failingInputs.find (index); failing != failingInputs.end())
    {
        tellWhyNot (whyNot, failing->second);
        return nullptr;
    }

    // The port's constructor takes deviceLock again on this thread, which works only because the
    // mutex is recursive.
    return std::make_unique<InputPort> (*this, index, callback);
}

std::unique_ptr<MidiOutputPort> VirtualMidiSystem::openOutput (int index, juce::String* whyNot)
{
    const std::lock_guard<std::recursive_mutex> lock (deviceLock);
    outputOpenRequests.push_back (index);

    // With two outputs, 0 and 1 pass; -1 and 2 are refused as no longer there.
    if (! juce::isPositiveAndBelow (index, outputNames.size()))
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }
    if (const auto failing = failingOutputs.find (index); failing != failingOutputs.end())
    {
        tellWhyNot (whyNot, failing->second);
        return nullptr;
    }

    return std::make_unique<OutputPort> (*this, index);
}
