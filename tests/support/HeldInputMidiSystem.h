#pragma once

#include "midi/MidiSystem.h"
#include "platform/PollSleeper.h"

#include <deque>
#include <memory>
#include <mutex>

// Wraps a MIDI system so that its inputs' deliveries stop for a stretch of the
// clock, as a MIDI input thread that a loaded machine does not run, or a page
// whose main thread the browser holds: what reaches an input meanwhile waits,
// in order, and is handed on when the stretch is over. Time is the wrapped
// pause's clock (the pedal's, in the tests), and this is the pause the update
// is given, so that the held messages go on at the first pause after the
// hold. Its inputs offer awaitDelivery, during which the clock goes on until
// the hold is over; with `tellsDeliveries` false they say notTold instead, as
// an input that cannot tell.
class HeldInputMidiSystem final : public MidiSystem, public PollSleeper
{
public:
    HeldInputMidiSystem (MidiSystem& wrapped, PollSleeper& clock)
        : inner (wrapped)
        , pause (clock)
    {
    }

    // Once the `messageNumber`-th message (1-based, over all inputs) has been
    // handed on, the next `micros` of the clock deliver nothing.
    void holdAfter (int messageNumber, int64_t micros)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        holdAfterMessage = messageNumber;
        holdMicros = micros;
    }

    void setTellsDeliveries (bool tells) { tellsDeliveries = tells; }

    // How many messages waited for the hold's end, and how many times the
    // update asked for the deliveries.
    int getHeldCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return heldCount;
    }
    int getAwaitCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return awaitCount;
    }

    juce::StringArray getInputDeviceNames() override { return inner.getInputDeviceNames(); }
    juce::StringArray getOutputDeviceNames() override { return inner.getOutputDeviceNames(); }
    std::unique_ptr<MidiOutputPort> openOutput (int index, juce::String* whyNot = nullptr) override
    {
        return inner.openOutput (index, whyNot);
    }
    juce::StringArray takeReports() override { return inner.takeReports(); }

    std::unique_ptr<MidiInputPort> openInput (int index, juce::MidiInputCallback* callback,
                                              juce::String* whyNot = nullptr) override
    {
        auto input = std::make_unique<Input> (*this, callback);
        input->port = inner.openInput (index, input.get(), whyNot);
        if (input->port == nullptr)
            return nullptr;
        return input;
    }

    void sleepOnePoll() override
    {
        pause.sleepOnePoll();
        const std::lock_guard<std::mutex> lock (mutex);
        deliverWhatWaitedLocked();
    }

    int64_t nowMicros() override { return pause.nowMicros(); }

private:
    struct Held
    {
        juce::MidiInputCallback* callback;
        juce::MidiInput* source;
        juce::MidiMessage message;
    };

    class Input final : public MidiInputPort, public juce::MidiInputCallback
    {
    public:
        Input (HeldInputMidiSystem& s, juce::MidiInputCallback* cb)
            : system (s)
            , callback (cb)
        {
        }

        ~Input() override
        {
            port.reset();
            const std::lock_guard<std::mutex> lock (system.mutex);
            system.waiting.clear();
        }

        bool start() override { return port->start(); }
        void stop() override { port->stop(); }
        const juce::MidiInput* getSourceIdentity() const noexcept override { return port->getSourceIdentity(); }

        Delivery awaitDelivery (const std::function<bool()>& shouldStop) override
        {
            {
                const std::lock_guard<std::mutex> lock (system.mutex);
                ++system.awaitCount;
            }
            if (! system.tellsDeliveries)
                return Delivery::notTold;

            for (;;)
            {
                {
                    const std::lock_guard<std::mutex> lock (system.mutex);
                    system.deliverWhatWaitedLocked();
                    if (! system.heldLocked() && system.waiting.empty())
                        return Delivery::caughtUp;
                }
                if (shouldStop())
                    return Delivery::stopped;
                system.pause.sleepOnePoll();
            }
        }

        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> lock (system.mutex);
            system.deliverWhatWaitedLocked();
            if (system.heldLocked() || ! system.waiting.empty())
            {
                system.waiting.push_back ({ callback, source, message });
                ++system.heldCount;
                return;
            }
            system.handOnLocked (callback, source, message);
        }

        std::unique_ptr<MidiInputPort> port;

    private:
        HeldInputMidiSystem& system;
        juce::MidiInputCallback* const callback;
    };

    bool heldLocked() const { return holdUntil >= 0 && pause.nowMicros() < holdUntil; }

    void handOnLocked (juce::MidiInputCallback* callback, juce::MidiInput* source, const juce::MidiMessage& message)
    {
        callback->handleIncomingMidiMessage (source, message);
        if (++handedOn == holdAfterMessage)
            holdUntil = pause.nowMicros() + holdMicros;
    }

    void deliverWhatWaitedLocked()
    {
        while (! heldLocked() && ! waiting.empty())
        {
            const auto next = waiting.front();
            waiting.pop_front();
            handOnLocked (next.callback, next.source, next.message);
        }
    }

    MidiSystem& inner;
    PollSleeper& pause;
    bool tellsDeliveries = true;

    mutable std::mutex mutex; // everything below, and every hand-on
    int holdAfterMessage = 0;
    int64_t holdMicros = 0;
    int64_t holdUntil = -1;
    int handedOn = 0;
    int heldCount = 0;
    int awaitCount = 0;
    std::deque<Held> waiting;
};
