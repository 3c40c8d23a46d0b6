#include "tools/virtual_pedal/AlsaRawMidiPort.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

AlsaRawMidiPort::AlsaRawMidiPort (const std::string& name, size_t bufferBytes, MessageHandler handler)
    : device (name)
    , assembler (std::move (handler))
{
    const auto fail = [this] (const std::string& what, int err)
    {
        lastError = what + " " + device + ": " + snd_strerror (err);
        for (auto** port : { &input, &output })
        {
            if (*port != nullptr)
                snd_rawmidi_close (*port);
            *port = nullptr;
        }
    };

    // The input is read as it comes (never blocking the reader past its
    // wake-up); a reply is small and waits for room in the device's output.
    if (const int err = snd_rawmidi_open (&input, nullptr, device.c_str(), SND_RAWMIDI_NONBLOCK); err < 0)
    {
        input = nullptr;
        fail ("cannot open the input of", err);
        return;
    }
    if (const int err = snd_rawmidi_open (nullptr, &output, device.c_str(), 0); err < 0)
    {
        output = nullptr;
        fail ("cannot open the output of", err);
        return;
    }

    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca (&params);
    int err = snd_rawmidi_params_current (input, params);
    if (err >= 0)
        err = snd_rawmidi_params_set_buffer_size (input, params, bufferBytes);
    if (err >= 0)
        err = snd_rawmidi_params (input, params);
    if (err >= 0)
        err = snd_rawmidi_params_current (input, params);
    if (err < 0)
    {
        fail ("cannot size the input buffer of", err);
        return;
    }
    inputBufferBytes = snd_rawmidi_params_get_buffer_size (params);

    if (pipe (wakePipe) != 0)
    {
        fail ("out of resources for", -errno);
        return;
    }

    opened = true;
    reader = std::thread ([this] { readLoop(); });
}

AlsaRawMidiPort::~AlsaRawMidiPort()
{
    if (reader.joinable())
    {
        quit = true;
        const char wake = 1;
        [[maybe_unused]] const auto written = write (wakePipe[1], &wake, 1);
        reader.join();
    }
    for (int fd : wakePipe)
        if (fd >= 0)
            close (fd);
    // The reader has ended: nothing else touches the ports now.
    for (auto* port : { input, output })
        if (port != nullptr)
            snd_rawmidi_close (port);
}

bool AlsaRawMidiPort::send (const std::vector<uint8_t>& message)
{
    const std::lock_guard<std::mutex> l (sendLock);
    if (output == nullptr || message.empty())
    {
        ++failedSends;
        return false;
    }
    const auto written = snd_rawmidi_write (output, message.data(), message.size());
    if (written == (ssize_t) message.size())
        return true;
    ++failedSends;
    return false;
}

void AlsaRawMidiPort::readLoop()
{
    const int count = snd_rawmidi_poll_descriptors_count (input);
    std::vector<pollfd> fds ((size_t) count + 1);
    snd_rawmidi_poll_descriptors (input, fds.data(), (unsigned int) count);
    fds[(size_t) count] = { wakePipe[0], POLLIN, 0 };

    snd_rawmidi_status_t* status = nullptr;
    snd_rawmidi_status_alloca (&status);
    std::vector<uint8_t> buffer (inputBufferBytes > 0 ? inputBufferBytes : 4096);

    while (! quit)
    {
        if (poll (fds.data(), (nfds_t) fds.size(), -1) < 0 && errno != EINTR)
            break;

        for (;;)
        {
            if (quit)
                return;
            const auto got = snd_rawmidi_read (input, buffer.data(), buffer.size());
            if (got == -EAGAIN)
                break;
            if (got < 0)
            {
                // The device has gone (unplugged). Its card is freed only
                // once every file of it is closed, and the unplug waits for
                // that.
                const std::lock_guard<std::mutex> l (sendLock);
                snd_rawmidi_close (input);
                snd_rawmidi_close (output);
                input = output = nullptr;
                return;
            }
            bytesRead += got;
            assembler.take (buffer.data(), (size_t) got);
        }

        // Bytes the kernel found no room for in the input buffer.
        if (snd_rawmidi_status (input, status) == 0)
            overruns += (int64_t) snd_rawmidi_status_get_xruns (status);
    }
}

std::string AlsaRawMidiPort::whereText() const
{
    return "ALSA raw MIDI device " + device + ", input buffer " + std::to_string (inputBufferBytes) + " bytes";
}

std::string AlsaRawMidiPort::countsText() const
{
    return "raw MIDI " + device + ": " + std::to_string (bytesRead.load()) + " bytes, "
           + std::to_string (overruns.load()) + " overruns, " + std::to_string (assembler.cutMessages())
           + " cut messages, " + std::to_string (failedSends.load()) + " failed sends";
}
