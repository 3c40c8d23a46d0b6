#include "tools/virtual_pedal/AlsaRawMidiPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <sound/asound.h>

AlsaRawMidiPort::AlsaRawMidiPort (const std::string& devicePath, size_t bufferBytes, MessageHandler handler)
    : path (devicePath)
    , assembler (std::move (handler))
{
    const auto fail = [this] (const char* what)
    {
        lastError = std::string (what) + " " + path + ": " + std::strerror (errno);
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    };

    // Straight from the file, as the kernel offers it: ALSA's library would
    // open the card's control device too.
    fd = ::open (path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        fail ("cannot open");
        return;
    }

    snd_rawmidi_params params {};
    params.stream = SNDRV_RAWMIDI_STREAM_INPUT;
    params.buffer_size = bufferBytes;
    params.avail_min = 1;
    if (::ioctl (fd, SNDRV_RAWMIDI_IOCTL_PARAMS, &params) < 0)
    {
        fail ("cannot size the input buffer of");
        return;
    }
    inputBufferBytes = params.buffer_size;

    if (::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        fail ("out of resources for");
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
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);
        reader.join();
    }
    for (int end : wakePipe)
        if (end >= 0)
            ::close (end);
    closeDevice();
}

void AlsaRawMidiPort::closeDevice()
{
    const std::lock_guard<std::mutex> l (deviceLock);
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

bool AlsaRawMidiPort::send (const std::vector<uint8_t>& message)
{
    const std::lock_guard<std::mutex> l (deviceLock);
    size_t done = 0;
    // A reply is small; room in the device's output comes within moments
    // unless the device has gone.
    for (int waits = 0; fd >= 0 && done < message.size() && waits < 1000;)
    {
        const auto written = ::write (fd, message.data() + done, message.size() - done);
        if (written > 0)
        {
            done += (size_t) written;
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            break;
        pollfd out { fd, POLLOUT, 0 };
        ::poll (&out, 1, 10);
        ++waits;
    }
    if (done == message.size() && ! message.empty())
        return true;
    ++failedSends;
    return false;
}

void AlsaRawMidiPort::readLoop()
{
    std::vector<uint8_t> buffer (inputBufferBytes > 0 ? inputBufferBytes : 4096);

    while (! quit)
    {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0 && errno != EINTR)
            break;

        for (;;)
        {
            if (quit)
                return;
            const auto got = ::read (fd, buffer.data(), buffer.size());
            if (got > 0)
            {
                bytesRead += got;
                assembler.take (buffer.data(), (size_t) got);
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            closeDevice(); // gone (unplugged)
            return;
        }

        // The bytes the kernel found no room for since the last look.
        snd_rawmidi_status status {};
        status.stream = SNDRV_RAWMIDI_STREAM_INPUT;
        if (::ioctl (fd, SNDRV_RAWMIDI_IOCTL_STATUS, &status) == 0)
            overruns += (int64_t) status.xruns;
    }
}

std::string AlsaRawMidiPort::whereText() const
{
    return "ALSA raw MIDI device " + path + ", input buffer " + std::to_string (inputBufferBytes) + " bytes";
}

std::string AlsaRawMidiPort::countsText() const
{
    return "raw MIDI " + path + ": " + std::to_string (bytesRead.load()) + " bytes, " + std::to_string (overruns.load())
           + " overruns, " + std::to_string (assembler.cutMessages()) + " cut messages, "
           + std::to_string (failedSends.load()) + " failed sends";
}
