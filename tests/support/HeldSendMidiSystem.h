#pragma once

#include "midi/MidiSystem.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// Wraps a MIDI system so that one chosen send on its outputs lasts as long as
// asked before the message goes on, whatever the sending thread is asked
// meanwhile: a library call that does not look at the exit request. It notes
// whether an output was closed while that send was in progress, which is what
// freeing a device under a running worker looks like.
class HeldSendMidiSystem final : public MidiSystem
{
public:
    explicit HeldSendMidiSystem (MidiSystem& wrapped)
        : inner (wrapped)
    {
    }

    // `sendNumber` counts the sends of all outputs from 1; set before they come.
    void holdSend (int sendNumber, std::chrono::milliseconds duration)
    {
        heldDuration = duration;
        heldNumber = sendNumber;
    }

    bool sendHeld() const { return held.load(); }
    bool outputClosedDuringSend() const { return closedDuringSend.load(); }

    juce::StringArray getInputDeviceNames() override { return inner.getInputDeviceNames(); }
    juce::StringArray getOutputDeviceNames() override { return inner.getOutputDeviceNames(); }
    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                              juce::String* whyNot = nullptr) override
    {
        return inner.openInput (index, callback, whyNot);
    }
    juce::StringArray takeReports() override { return inner.takeReports(); }
    std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) override
    {
        auto port = inner.openOutput (index, whyNot);
        if (port == nullptr)
            return nullptr;
        return std::make_unique<Output> (*this, std::move (port));
    }

private:
    class Output final : public MidiOutputPort
    {
    public:
        Output (HeldSendMidiSystem& s, std::unique_ptr<MidiOutputPort> p)
            : system (s)
            , port (std::move (p))
        {
        }

        ~Output() override
        {
            if (system.held.load())
                system.closedDuringSend = true;
        }

        MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
        {
            if (++system.sends == system.heldNumber.load())
            {
                system.held = true;
                std::this_thread::sleep_for (system.heldDuration);
                const auto result = port->sendMessageNow (message);
                system.held = false;
                return result;
            }
            return port->sendMessageNow (message);
        }

        size_t largestWholeMessage() const override { return port->largestWholeMessage(); }

    private:
        HeldSendMidiSystem& system;
        std::unique_ptr<MidiOutputPort> port;
    };

    MidiSystem& inner;
    std::atomic<int> heldNumber { 0 };
    std::chrono::milliseconds heldDuration { 0 };
    std::atomic<int> sends { 0 };
    std::atomic<bool> held { false };
    std::atomic<bool> closedDuringSend { false };
};
