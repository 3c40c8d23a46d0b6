#include "midi/RawMidiWrite.h"

#include <cerrno>

RawMidiWriteOutcome writeWholeMessage (RawMidiWriteTarget& target, const uint8_t* data, size_t size, size_t wakeLevel,
                                       const RawMidiWriteLimits& limits)
{
    size_t written = 0;
    long lastRoom = -1;
    auto lastProgress = target.now();

    for (;;)
    {
        // Looked at before every write and every wait: a stopping worker sends
        // nothing more, and what the device still holds of this message is
        // not waited for but dropped (earlier messages have all gone).
        if (target.stopRequested())
        {
            if (written > 0)
                target.drop();
            return RawMidiWriteOutcome::stopped;
        }

        if (written < size)
        {
            const auto n = target.write (data + written, size - written);
            if (n > 0)
            {
                written += (size_t) n;
                lastProgress = target.now();
                lastRoom = -1; // the buffer's room starts over from what is left
                continue;
            }
            if (n != -EAGAIN)
                return RawMidiWriteOutcome::gone; // unplugged (-ENODEV) or broken
        }

        const long room = target.room();
        if (room < 0)
            return RawMidiWriteOutcome::gone;
        if (written == size && (size_t) room >= wakeLevel)
            return RawMidiWriteOutcome::sent;
        if (room > lastRoom)
        {
            lastRoom = room;
            lastProgress = target.now();
        }
        if (target.now() - lastProgress > limits.stallLimit)
        {
            // The next message starts clean rather than behind a cut one.
            target.drop();
            return RawMidiWriteOutcome::stalled;
        }

        if (! target.waitForRoom (limits.waitSliceMs))
            return RawMidiWriteOutcome::gone;
    }
}
