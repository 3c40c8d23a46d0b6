#include "web/WebMidiSystem.h"

#include "midi/OpenRefusal.h"
#include "web/WebPollSleeper.h"

#include <juce_audio_basics/midi/juce_MidiDataConcatenator.h>

#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace
{
// A text the page's half allocated with malloc for us (pageMidi.engineText):
// taken and freed.
juce::String takePageText (int pointer)
{
    if (pointer == 0)
        return {};
    auto* text = reinterpret_cast<char*> (pointer);
    const auto result = juce::String::fromUTF8 (text);
    std::free (text);
    return result;
}

juce::StringArray portNames (bool outputs)
{
    // The page's connected ports now, as a JSON array of strings: a port's
    // name is the device's own and may hold any character, a line break
    // among them, and one name must stay one port.
    const auto names = juce::JSON::parse (
        takePageText (MAIN_THREAD_EM_ASM_INT ({ return pageMidi.namesForEngine ($0); }, outputs ? 1 : 0)));
    juce::StringArray result;
    if (const auto* array = names.getArray())
        for (const auto& name : *array)
            result.add (name.toString());
    return result;
}

// A call of the worker's handed to the main thread without blocking either
// side: the worker waits on `state` with its own bound and its exit request,
// and the main thread, when it comes to the call, takes it only if the worker
// has not given it up. Whoever is last to touch it frees it (malloc'd, as the
// page frees it with Module._free): the worker after `done`, the main thread
// when it finds the call given up.
struct MainThreadCall
{
    enum State : int
    {
        queued = 0,
        taken = 1, // the main thread is at it
        done = 2,
        givenUp = 3
    };

    std::atomic<int> state { queued }; // read and written by the page as Int32 at the call's address
    int answer = 0;                    // the page's, before it stores `done`

    static MainThreadCall* make()
    {
        static_assert (sizeof (std::atomic<int>) == sizeof (int) && alignof (std::atomic<int>) == alignof (int));
        return new (std::malloc (sizeof (MainThreadCall))) MainThreadCall();
    }

    // Worker: the call's answer once done; empty when it was given up first,
    // because `giveUp` said so while the main thread had not taken it.
    template <typename GiveUp> bool await (GiveUp&& giveUp, int& answerOut)
    {
        for (;;)
        {
            const int now = state.load();
            if (now == done)
            {
                answerOut = answer;
                std::free (this);
                return true;
            }
            if (giveUp (now))
            {
                int expected = now;
                if (state.compare_exchange_strong (expected, givenUp))
                    return false; // the page frees it when it comes to it
                continue;
            }
            // Woken by the page's Atomics.notify, or after a slice to look at
            // the bound and the exit request again.
            emscripten_futex_wait (&state, (uint32_t) now, 20.0);
        }
    }
};

class WebInputPort;

// The open inputs by the number the page knows them by. The page delivers on
// the main thread, and opens and closes happen there too, but the lock keeps
// a delivery from ever meeting a port half destroyed whatever thread closes.
std::mutex inputsLock;
std::map<int, WebInputPort*> openInputs;
int lastInputNumber = 0;

class WebInputPort final : public MidiInputPort
{
public:
    WebInputPort (int pageNumber, juce::MidiInputCallback* cb)
        : number (pageNumber)
        , callback (cb)
    {
        const std::lock_guard<std::mutex> lock (inputsLock);
        openInputs[number] = this;
    }

    ~WebInputPort() override
    {
        MAIN_THREAD_EM_ASM ({ pageMidi.closeInput ($0); }, number);
        const std::lock_guard<std::mutex> lock (inputsLock);
        openInputs.erase (number);
    }

    bool start() override
    {
        const std::lock_guard<std::mutex> lock (inputsLock);
        started = true;
        return true;
    }

    void stop() override
    {
        const std::lock_guard<std::mutex> lock (inputsLock);
        started = false;
        concatenator.reset();
    }

    // JUCE's MidiInput cannot be made outside JUCE: the input names itself by
    // the address of a byte it owns, only ever compared.
    const juce::MidiInput* getSourceIdentity() const noexcept override
    {
        return reinterpret_cast<const juce::MidiInput*> (&token);
    }

    // The replies reach this input only when the page's main thread runs
    // their onmidimessage, and the browser holds that thread as it likes (its
    // own "Leave site?" question, a frozen tab). The page answers from a task
    // it queues once it gets to the call, behind whatever the browser had
    // queued for it by then: the answer means every message received before
    // the call has been delivered. No bound: the hold lasts as long as the
    // browser's, and the exit request ends it.
    Delivery awaitDelivery (const std::function<bool()>& shouldStop) override
    {
        auto* call = MainThreadCall::make();
        MAIN_THREAD_ASYNC_EM_ASM ({ pageMidi.confirmDelivered ($0); }, call);
        int unused = 0;
        return call->await ([&shouldStop] (int) { return shouldStop(); }, unused) ? Delivery::caughtUp
                                                                                  : Delivery::stopped;
    }

    // With inputsLock held. Web MIDI gives whole messages, but a SysEx split
    // over events, or running status, is put together as JUCE's own inputs do.
    void deliver (const unsigned char* bytes, int length, double timeStampMs)
    {
        if (! started || callback == nullptr)
            return;
        concatenator.pushMidiData (bytes, length, timeStampMs * 0.001,
                                   const_cast<juce::MidiInput*> (getSourceIdentity()), *callback);
    }

private:
    const int number;
    juce::MidiInputCallback* const callback;
    bool started = false;
    char token = 0;
    // The largest reply the pedal sends is its identity reply; the buffer
    // grows for anything longer.
    juce::MidiDataConcatenator concatenator { 512 };
};

class WebOutputPort final : public MidiOutputPort
{
public:
    WebOutputPort (int pageNumber, size_t largestWhole)
        : number (pageNumber)
        , largestWholeBytes (largestWhole)
    {
    }

    size_t largestWholeMessage() const override { return largestWholeBytes; }

    ~WebOutputPort() override
    {
        MAIN_THREAD_EM_ASM ({ pageMidi.closeOutput ($0); }, number);
    }

    // Web MIDI's send queues the whole message and returns at once, so the
    // worker waits only for the main thread to take the call: at most as long
    // as any send of a system that says nothing of its progress, and not past
    // the exit request. A send given up before the main thread took it never
    // leaves. A port that has gone (unplugged: its state "disconnected")
    // fails the send, as a failed send on the desktop does; so does a send
    // the browser throws out.
    MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
    {
        const auto size = (size_t) message.getRawDataSize();
        const auto limitMs = (double) longSendLimitMs (size);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        bool stopped = false;

        auto* call = MainThreadCall::make();
        MAIN_THREAD_ASYNC_EM_ASM ({ pageMidi.sendForEngine ($0, $1, $2, $3); }, number, message.getRawData(),
                                  (int) size, call);

        // 0: sent; -1: the port has gone; else the browser's words for its
        // refusal, a text of the page's.
        int answer = 0;
        const auto giveUp = [&] (int state)
        {
            if (state != MainThreadCall::queued)
                return false; // taken: the browser's send() returns at once
            stopped = juce::Thread::currentThreadShouldExit();
            return stopped || juce::Time::getMillisecondCounterHiRes() - started >= limitMs;
        };
        if (! call->await (giveUp, answer))
        {
            if (stopped)
                return MidiSendResult::stopped();
            return MidiSendResult::failed ("the page's main thread did not take the message within "
                                           + juce::String ((int) limitMs)
                                           + " ms (the browser held it); the message was not sent");
        }

        if (answer == 0)
            return MidiSendResult::sent();
        if (answer == -1)
            return MidiSendResult::failed (deviceNoLongerThere);
        return MidiSendResult::failed (takePageText (answer));
    }

private:
    const int number;
    const size_t largestWholeBytes;
};
} // namespace

juce::StringArray WebMidiSystem::getInputDeviceNames() { return portNames (false); }

juce::StringArray WebMidiSystem::getOutputDeviceNames() { return portNames (true); }

std::unique_ptr<MidiInputPort> WebMidiSystem::openInput (int index, juce::MidiInputCallback* callback,
                                                         juce::String* whyNot)
{
    int number = 0;
    {
        const std::lock_guard<std::mutex> lock (inputsLock);
        number = ++lastInputNumber;
    }

    // The port is registered before the page starts its input, so that no
    // message can arrive for a number that is not yet known.
    auto port = std::make_unique<WebInputPort> (number, callback);
    if (MAIN_THREAD_EM_ASM_INT ({ return pageMidi.openInput ($0, $1) ? 1 : 0; }, index, number) == 0)
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }
    return port;
}

std::unique_ptr<MidiOutputPort> WebMidiSystem::openOutput (int index, juce::String* whyNot)
{
    const auto number = MAIN_THREAD_EM_ASM_INT ({ return pageMidi.openOutput ($0); }, index);
    if (number <= 0)
    {
        tellWhyNot (whyNot, deviceNoLongerThere);
        return nullptr;
    }
    const auto largestWhole = MAIN_THREAD_EM_ASM_INT ({ return pageMidi.largestWholeMessage ($0); }, number);
    return std::make_unique<WebOutputPort> (number, (size_t) juce::jmax (0, largestWhole));
}

juce::String WebMidiSystem::describeStack (int, int outputIndex)
{
    // The output's version names the browser's MIDI system behind it (on
    // Linux and ChromeOS the ALSA library's version), which decides how long
    // a message it delivers whole.
    const auto version =
        takePageText (MAIN_THREAD_EM_ASM_INT ({ return pageMidi.outputVersionForEngine ($0); }, outputIndex));
    return "Web MIDI in " + takePageText (MAIN_THREAD_EM_ASM_INT ({ return pageMidi.browserForEngine(); }))
           + (version.isNotEmpty() ? "; output port version " + version.quoted() : juce::String());
}

extern "C" EMSCRIPTEN_KEEPALIVE void webMidiInput (int port, const unsigned char* bytes, int length, double timeStampMs)
{
    const std::lock_guard<std::mutex> lock (inputsLock);
    const auto found = openInputs.find (port);
    if (found == openInputs.end())
        return;
    found->second->deliver (bytes, length, timeStampMs);
    // The engine's worker looks at once rather than at the end of its pause.
    WebPollSleeper::messageDelivered();
}
