#pragma once

#include "midi/MidiSystem.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// A MIDI system of our own for machines without one (this build machine has no
// ALSA) and for tests: configurable device lists, devices that refuse to open,
// and a peer (the virtual pedal) on the far side of the outputs.
//
// Thread safety: every member may be called from any thread. Messages are
// delivered to an input's callback on the thread that calls deliverToInput(),
// as a real MIDI driver delivers on its own thread; stop() and closing an input
// wait for a delivery in progress, so after stop() returns no callback runs.
class VirtualMidiSystem final : public MidiSystem
{
public:
    // Whatever is connected to our outputs: it receives every message that is
    // sent on an open output, on the sender's thread, and must not block.
    class Peer
    {
    public:
        virtual ~Peer() = default;
        virtual void messageFromHost (int outputIndex, const juce::MidiMessage& message) = 0;
    };

    VirtualMidiSystem();
    ~VirtualMidiSystem() override;

    void setInputDevices (const juce::StringArray& names);
    void setOutputDevices (const juce::StringArray& names);
    // A device whose open fails, with the reason its open then gives; the
    // default is no refusal the product would meet, so that a test of the
    // reason's way names the reason it expects.
    static constexpr const char* defaultOpenRefusal = "the virtual MIDI system refused to open it";
    void setInputOpenFails (int index, bool fails, const juce::String& reason = defaultOpenRefusal);
    void setOutputOpenFails (int index, bool fails, const juce::String& reason = defaultOpenRefusal);
    void setPeer (Peer* newPeer);

    // What becomes of each send, numbered from 1 over all outputs; a send
    // whose outcome is not `sent` never reaches the peer, as a message the
    // system refused or failed to send. None set: every send is sent.
    using SendOutcomes = std::function<MidiSendResult (int sendNumber, const juce::MidiMessage& message)>;
    void setSendOutcomes (SendOutcomes outcomes);

    // What every output says of the longest message it delivers whole
    // (MidiOutputPort::largestWholeMessage); 0, no limit, unless set.
    void setLargestWholeMessage (size_t bytes) { largestWhole = bytes; }

    // Delivers `message` to every open, started input of device `index`, as
    // coming from that input. Returns the number of inputs that took it.
    int deliverToInput (int index, const juce::MidiMessage& message);

    // Delivers `message` to the same callbacks but names another input as its
    // source, as a second MIDI input sharing the callback would.
    int deliverFromForeignSource (int index, const juce::MidiMessage& message);

    // Device indices handed to openInput()/openOutput(), in call order,
    // including attempts that failed.
    std::vector<int> getInputOpenRequests() const;
    std::vector<int> getOutputOpenRequests() const;
    int getOpenInputCount() const;
    int getOpenOutputCount() const;

    juce::StringArray getInputDeviceNames() override;
    juce::StringArray getOutputDeviceNames() override;
    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                              juce::String* whyNot = nullptr) override;
    std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) override;

private:
    class InputPort;
    class OutputPort;

    int deliver (int index, const juce::MidiMessage& message, bool foreign);
    MidiSendResult sendFromOutput (int outputIndex, const juce::MidiMessage& message);

    mutable std::recursive_mutex deviceLock; // lists, open ports, deliveries
    std::mutex peerLock;
    juce::StringArray inputNames, outputNames;
    std::map<int, juce::String> failingInputs, failingOutputs; // the reason of each
    std::vector<int> inputOpenRequests, outputOpenRequests;
    std::set<InputPort*> openInputs;
    int openOutputs = 0;
    Peer* peer = nullptr;
    SendOutcomes sendOutcomes; // under peerLock
    int sendCount = 0;         // under peerLock
    std::atomic<size_t> largestWhole { 0 };

    // An address that no open input has: the source of "foreign" messages.
    char foreignSourceToken = 0;

    JUCE_DECLARE_NON_COPYABLE (VirtualMidiSystem)
};
