#include "tools/virtual_pedal/AlsaSeqPort.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

AlsaSeqPort::AlsaSeqPort (const std::string& name, int inputPoolCells, MessageHandler h)
    : assembler (std::move (h))
{
    auto fail = [this] (const char* what, int err)
    {
        lastError = std::string (what) + ": " + snd_strerror (err);
        if (seq != nullptr)
            snd_seq_close (seq);
        seq = nullptr;
        port = -1;
    };

    if (const int err = snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); err < 0)
    {
        seq = nullptr;
        fail ("cannot open the ALSA sequencer", err);
        return;
    }

    snd_seq_set_client_name (seq, name.c_str());
    client = snd_seq_client_id (seq);

    // The library's own buffer must hold the largest event whole, or reading
    // it fails; the kernel's input pool must hold every event that can arrive
    // before the reader gets to it, or the sender is refused and the message
    // is gone.
    snd_seq_set_input_buffer_size (seq, 1 << 17);
    snd_seq_set_output_buffer_size (seq, 1 << 17);

    if (const int err = snd_seq_set_client_pool_input (seq, (size_t) inputPoolCells); err < 0)
    {
        fail ("cannot size the input pool", err);
        return;
    }

    snd_seq_client_pool_t* pool = nullptr;
    snd_seq_client_pool_alloca (&pool);
    if (snd_seq_get_client_pool (seq, pool) == 0)
        stats.inputPoolCells = (int) snd_seq_client_pool_get_input_pool (pool);

    port = snd_seq_create_simple_port (seq, name.c_str(),
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE
                                           | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE
                                           | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0)
    {
        fail ("cannot create the port", port);
        return;
    }

    if (snd_midi_event_new (256, &decoder) < 0 || pipe (wakePipe) != 0)
    {
        lastError = "out of resources";
        snd_seq_close (seq);
        seq = nullptr;
        port = -1;
        return;
    }

    snd_midi_event_no_status (decoder, 1); // every message with its own status byte
    reader = std::thread ([this] { readLoop(); });
}

AlsaSeqPort::~AlsaSeqPort()
{
    if (reader.joinable())
    {
        // quit is set before the wake byte is written, so the reader finds it true when poll()
        // returns. The join comes before anything the reader uses is closed or freed.
        quit = true;
        const char wake = 1;
        [[maybe_unused]] const auto written = write (wakePipe[1], &wake, 1);
        reader.join();
    }

    for (int fd : wakePipe)
        if (fd >= 0)
            close (fd);

    if (decoder != nullptr)
        snd_midi_event_free (decoder);

    if (seq != nullptr)
        snd_seq_close (seq);
}

AlsaSeqPort::Statistics AlsaSeqPort::statistics() const
{
    const std::lock_guard<std::mutex> l (statsLock);
    auto counts = stats;
    counts.messages = assembler.messages();
    counts.cutMessages = assembler.cutMessages();
    counts.largestMessage = assembler.largestMessage();
    return counts;
}

std::string AlsaSeqPort::whereText() const
{
    return "ALSA sequencer port " + std::to_string (client) + ":" + std::to_string (port) + ", input pool "
           + std::to_string (statistics().inputPoolCells) + " cells";
}

std::string AlsaSeqPort::countsText() const
{
    const auto s = statistics();
    return "sequencer: " + std::to_string (s.events) + " events, " + std::to_string (s.overruns) + " overruns, "
           + std::to_string (s.cutMessages) + " cut messages, " + std::to_string (s.failedSends)
           + " failed sends, input pool " + std::to_string (s.inputPoolCells) + " cells";
}

bool AlsaSeqPort::send (const std::vector<uint8_t>& message)
{
    if (! isOpen() || message.empty())
        return false;

    const std::lock_guard<std::mutex> l (sendLock);

    snd_seq_event_t event;
    snd_seq_ev_clear (&event);

    if (message.front() == 0xF0)
    {
        // The event only points at the caller's bytes, so message must stay alive until the output
        // call below has returned.
        snd_seq_ev_set_sysex (&event, (unsigned int) message.size(), const_cast<uint8_t*> (message.data()));
    }
    else
    {
        snd_midi_event_t* encoder = nullptr;
        if (snd_midi_event_new (16, &encoder) < 0)
            return false;
        const long used = snd_midi_event_encode (encoder, message.data(), (long) message.size(), &event);
        snd_midi_event_free (encoder);
        // Bytes that make no complete event are refused here and do not count as a failed send.
        if (used <= 0 || event.type == SND_SEQ_EVENT_NONE)
            return false;
    }

    snd_seq_ev_set_source (&event, port);
    snd_seq_ev_set_subs (&event);
    snd_seq_ev_set_direct (&event);

    // A full input pool at the far end is refused with EAGAIN: give the
    // reader there a moment, as a device's USB buffer would wait for the host.
    for (int attempt = 0; attempt < 2000; ++attempt)
    {
        // 2000 attempts with 500 microseconds between them keep trying for at least one second.
        // sendLock is held all that time, so other senders wait and messages do not interleave.
        const int err = snd_seq_event_output_direct (seq, &event);
        if (err >= 0)
            return true;
        if (err != -EAGAIN)
            break;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    const std::lock_guard<std::mutex> s (statsLock);
    ++stats.failedSends;
    return false;
}

void AlsaSeqPort::readLoop()
{
    const int count = snd_seq_poll_descriptors_count (seq, POLLIN);
    std::vector<pollfd> fds ((size_t) count + 1);
    snd_seq_poll_descriptors (seq, fds.data(), (unsigned int) count, POLLIN);
    // The extra last slot watches the wake pipe, without which a poll() with no timeout would
    // sleep through a quit on a silent port.
    fds[(size_t) count] = { wakePipe[0], POLLIN, 0 };

    while (! quit)
    {
        if (poll (fds.data(), (nfds_t) fds.size(), -1) < 0 && errno != EINTR)
            break;

        if (const int delay = readDelayMillis.load(); delay > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));

        for (;;)
        {
            if (quit)
                return;

            snd_seq_event_t* event = nullptr;
            const int err = snd_seq_event_input (seq, &event);

            if (err == -ENOSPC)
            {
                // The kernel threw events away because our input pool was full.
                const std::lock_guard<std::mutex> l (statsLock);
                ++stats.overruns;
                continue;
            }

            if (err < 0 || event == nullptr)
                break;

            takeEvent (*event);
        }
    }
}

void AlsaSeqPort::takeEvent (const snd_seq_event_t& event)
{
    {
        const std::lock_guard<std::mutex> l (statsLock);
        ++stats.events;
    }

    if (event.type == SND_SEQ_EVENT_SYSEX)
    {
        // A long SysEx may come as several events; the bytes tell where it ends.
        assembler.take (static_cast<const uint8_t*> (event.data.ext.ptr), event.data.ext.len);
        return;
    }

    uint8_t bytes[16];
    snd_midi_event_reset_decode (decoder);
    const long size = snd_midi_event_decode (decoder, bytes, (long) sizeof (bytes), &event);
    if (size > 0)
        assembler.take (bytes, (size_t) size);
}
