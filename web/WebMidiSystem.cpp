#include "web/WebMidiSystem.h"

#include "midi/OpenRefusal.h"

#include <juce_audio_basics/midi/juce_MidiDataConcatenator.h>

#include <emscripten.h>

#include <cstdlib>
#include <map>
#include <mutex>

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
    explicit WebOutputPort (int pageNumber)
        : number (pageNumber)
    {
    }

    ~WebOutputPort() override
    {
        MAIN_THREAD_EM_ASM ({ pageMidi.closeOutput ($0); }, number);
    }

    // Web MIDI's send queues the whole message and returns at once, so the
    // worker waits only for the main thread to take the call. A port that has
    // gone (unplugged: its state "disconnected") fails the send, as a failed
    // send on the desktop does; so does a send the browser throws out.
    MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
    {
        // 0: sent; -1: the port has gone; else the browser's words for its
        // refusal, a text of the page's.
        const auto answer = MAIN_THREAD_EM_ASM_INT ({ return pageMidi.sendFromEngine ($0, $1, $2); }, number,
                                                    message.getRawData(), message.getRawDataSize());

        if (answer == 0)
            return MidiSendResult::sent();
        if (answer == -1)
            return MidiSendResult::failed (deviceNoLongerThere);
        return MidiSendResult::failed (takePageText (answer));
    }

private:
    const int number;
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
    return std::make_unique<WebOutputPort> (number);
}

juce::String WebMidiSystem::describeStack (int, int)
{
    return "Web MIDI in " + takePageText (MAIN_THREAD_EM_ASM_INT ({ return pageMidi.browserForEngine(); }));
}

extern "C" EMSCRIPTEN_KEEPALIVE void webMidiInput (int port, const unsigned char* bytes, int length, double timeStampMs)
{
    const std::lock_guard<std::mutex> lock (inputsLock);
    const auto found = openInputs.find (port);
    if (found != openInputs.end())
        found->second->deliver (bytes, length, timeStampMs);
}
