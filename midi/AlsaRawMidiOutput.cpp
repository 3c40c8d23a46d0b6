#include "midi/AlsaRawMidiOutput.h"

#include "midi/OpenRefusal.h"
#include "midi/RawMidiWrite.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
struct SequencerHandle
{
    snd_seq_t* seq = nullptr;
    ~SequencerHandle()
    {
        if (seq != nullptr)
            snd_seq_close (seq);
    }
};

struct ControlHandle
{
    snd_ctl_t* ctl = nullptr;
    ~ControlHandle()
    {
        if (ctl != nullptr)
            snd_ctl_close (ctl);
    }
};

std::vector<RawMidiSubdevice> outputSubdevicesOfCard (int card)
{
    std::vector<RawMidiSubdevice> outputs;
    ControlHandle control;
    if (snd_ctl_open (&control.ctl, ("hw:" + std::to_string (card)).c_str(), 0) < 0)
        return outputs;

    snd_rawmidi_info_t* info = nullptr;
    snd_rawmidi_info_alloca (&info);

    int device = -1;
    while (snd_ctl_rawmidi_next_device (control.ctl, &device) == 0 && device >= 0)
    {
        snd_rawmidi_info_set_device (info, (unsigned int) device);
        snd_rawmidi_info_set_stream (info, SND_RAWMIDI_STREAM_OUTPUT);
        snd_rawmidi_info_set_subdevice (info, 0);
        if (snd_ctl_rawmidi_info (control.ctl, info) < 0)
            continue; // an input-only device

        const auto count = snd_rawmidi_info_get_subdevices_count (info);
        for (unsigned int sub = 0; sub < count; ++sub)
        {
            snd_rawmidi_info_set_subdevice (info, sub);
            if (snd_ctl_rawmidi_info (control.ctl, info) == 0)
                outputs.push_back ({ device, (int) sub, snd_rawmidi_info_get_subdevice_name (info) });
        }
    }
    return outputs;
}

// A card's raw MIDI output, written a message at a time (see
// writeWholeMessage, which makes the decisions: this class only makes the ALSA
// calls). A failed write is a failed send, returned with ALSA's text for it.
// An unplugged device fails at once (the
// kernel wakes the writer with an error) and every later send fails without a
// write; a device that takes nothing for the stall limit fails the send
// instead of holding the worker, and what it left queued is discarded. A
// worker asked to stop ends its send within one wait slice, what the device
// has not taken dropped, so that no send outlives the panel's wait for it. The
// kernel's own drain is not used: it waits up to ten seconds for a device that
// was unplugged with bytes queued, and it cannot be cut short.
class RawMidiOutputPort final : public MidiOutputPort, private RawMidiWriteTarget
{
public:
    RawMidiOutputPort (snd_rawmidi_t* h, size_t wakeLevelBytes, DeviceCloser& c)
        : handle (h)
        , wakeLevel (wakeLevelBytes)
        , closer (c)
    {
        const int count = snd_rawmidi_poll_descriptors_count (handle);
        descriptors.resize ((size_t) juce::jmax (count, 1));
        descriptorCount = snd_rawmidi_poll_descriptors (handle, descriptors.data(), (unsigned int) descriptors.size());
    }

    ~RawMidiOutputPort() override
    {
        if (! gone)
        {
            snd_rawmidi_close (handle);
            return;
        }

        // Closing makes the kernel wait for the bytes still queued, up to ten
        // seconds, and those of an unplugged device never leave (nor can they
        // be discarded any more). The closer runs the close on a thread that
        // it owns; the MIDI system's end joins it within a bound.
        closer.close ([h = handle] { snd_rawmidi_close (h); });
    }

    MidiSendResult sendMessageNow (const juce::MidiMessage& message) override
    {
        if (gone)
            return MidiSendResult::failed ("the device has gone (" + goneReason + ")");

        switch (writeWholeMessage (*this, message.getRawData(), (size_t) message.getRawDataSize(), wakeLevel))
        {
            case RawMidiWriteOutcome::sent: return MidiSendResult::sent();
            case RawMidiWriteOutcome::stopped: return MidiSendResult::stopped();
            case RawMidiWriteOutcome::stalled:
                return MidiSendResult::failed (
                    "the device took nothing for a second; the rest of the message was dropped");
            case RawMidiWriteOutcome::gone: break;
        }

        gone = true;
        goneReason = lastError != 0 ? juce::String (snd_strerror (lastError))
                                    : juce::String ("the device reported an error or hang-up");
        return MidiSendResult::failed (goneReason);
    }

private:
    long write (const uint8_t* data, size_t size) override
    {
        const auto n = (long) snd_rawmidi_write (handle, data, size);
        if (n < 0 && n != -EAGAIN)
            lastError = (int) n;
        return n;
    }

    long room() override
    {
        snd_rawmidi_status_t* status = nullptr;
        snd_rawmidi_status_alloca (&status);
        if (const int error = snd_rawmidi_status (handle, status); error < 0)
        {
            lastError = error;
            return -1;
        }
        return (long) snd_rawmidi_status_get_avail (status);
    }

    bool waitForRoom (int timeoutMs) override
    {
        if (descriptorCount <= 0)
            return false;

        const int ready = poll (descriptors.data(), (nfds_t) descriptorCount, timeoutMs);
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return true;

        unsigned short events = 0;
        if (snd_rawmidi_poll_descriptors_revents (handle, descriptors.data(), (unsigned int) descriptorCount, &events)
            < 0)
            return false;
        return (events & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }

    void drop() override { snd_rawmidi_drop (handle); }

    // The worker's exit request: the panel's destruction asks for it and then
    // waits for the worker.
    bool stopRequested() override { return juce::Thread::currentThreadShouldExit(); }

    snd_rawmidi_t* handle;
    size_t wakeLevel;
    DeviceCloser& closer;
    std::vector<pollfd> descriptors;
    int descriptorCount = 0;
    // Only the sending thread and then the destructor touch these.
    bool gone = false;
    int lastError = 0; // ALSA's (negative) error code of the last failed call
    juce::String goneReason;
};
} // namespace

std::optional<RawMidiAddress> findCardRawMidiOutput (SequencerAddress port)
{
    SequencerHandle sequencer;
    if (snd_seq_open (&sequencer.seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return std::nullopt;

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_client_info_alloca (&clientInfo);
    if (snd_seq_get_any_client_info (sequencer.seq, port.client, clientInfo) < 0)
        return std::nullopt;

    const int card = snd_seq_client_info_get_card (clientInfo);
    if (card < 0)
        return std::nullopt;

    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_port_info_alloca (&portInfo);
    if (snd_seq_get_any_port_info (sequencer.seq, port.client, port.port, portInfo) < 0)
        return std::nullopt;

    return rawMidiOutputForPort (card, snd_seq_port_info_get_name (portInfo), outputSubdevicesOfCard (card));
}

std::unique_ptr<MidiOutputPort> openRawMidiOutput (const RawMidiAddress& address, DeviceCloser& closer,
                                                   juce::String* whyNot, RawMidiOpenCall open)
{
    if (open == nullptr)
        open = &snd_rawmidi_open;

    // Opened without blocking: a blocking open of a busy device waits until it
    // is free, and the user would see the window hang. A busy device answers
    // -EBUSY at once instead, which is what the user is told.
    snd_rawmidi_t* handle = nullptr;
    if (const int error = open (nullptr, &handle, address.deviceName().c_str(), SND_RAWMIDI_NONBLOCK); error < 0)
    {
        tellWhyNot (whyNot, rawMidiOpenRefusal (error, snd_strerror (error)));
        return nullptr;
    }

    const auto refuse = [&] (const juce::String& reason) -> std::unique_ptr<MidiOutputPort>
    {
        snd_rawmidi_close (handle);
        tellWhyNot (whyNot, reason);
        return nullptr;
    };

    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca (&params);
    if (const int error = snd_rawmidi_params_current (handle, params); error < 0)
        return refuse (snd_strerror (error));

    // Wake the writer only when the buffer is (nearly) empty (see
    // RawMidiOutputPort), and no active-sensing byte from the driver on
    // closing: only the updater's bytes reach the pedal.
    const auto bufferSize = snd_rawmidi_params_get_buffer_size (params);
    if (bufferSize < 2)
        return refuse ("the device's buffer holds " + juce::String ((int) bufferSize) + " bytes");

    const size_t wakeLevel = bufferSize - 1;
    int error = snd_rawmidi_params_set_avail_min (handle, params, wakeLevel);
    if (error >= 0)
        error = snd_rawmidi_params_set_no_active_sensing (handle, params, 1);
    if (error >= 0)
        error = snd_rawmidi_params (handle, params);
    if (error < 0)
        return refuse (snd_strerror (error));

    return std::make_unique<RawMidiOutputPort> (handle, wakeLevel, closer);
}
