#include "tools/virtual_pedal/MidiMessageAssembler.h"

namespace
{
bool isStatusByte (uint8_t b) noexcept { return (b & 0x80) != 0; }
bool isRealtimeByte (uint8_t b) noexcept { return b >= 0xF8; }

// The data bytes a status byte takes (System Exclusive aside).
size_t dataBytesOf (uint8_t status) noexcept
{
    switch (status & 0xF0)
    {
        case 0xC0:
        case 0xD0: return 1;
        case 0xF0: return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        default: return 2;
    }
}
} // namespace

void MidiMessageAssembler::take (const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t b = data[i];

        if (isRealtimeByte (b))
        {
            handler ({ b });
            continue;
        }

        if (inSysEx)
        {
            if (b == 0xF7 || ! isStatusByte (b))
            {
                pending.push_back (b);
                if (b == 0xF7)
                    finish();
                continue;
            }
            // A new status byte before the F7: the SysEx was cut.
            ++cutCount;
            pending.clear();
            inSysEx = false;
        }

        if (b == 0xF0)
        {
            pending.assign (1, b);
            inSysEx = true;
            runningStatus = 0;
            continue;
        }

        if (isStatusByte (b))
        {
            // A status byte never ends a short message whole: whatever was
            // waiting for its data bytes is dropped.
            pending.assign (1, b);
            dataBytesDue = dataBytesOf (b);
            runningStatus = b < 0xF0 ? b : 0;
        }
        else if (pending.empty())
        {
            if (runningStatus == 0)
                continue; // a stray data byte
            pending.assign (1, runningStatus);
            dataBytesDue = dataBytesOf (runningStatus);
            pending.push_back (b);
            --dataBytesDue;
        }
        else
        {
            pending.push_back (b);
            --dataBytesDue;
        }

        if (dataBytesDue == 0)
            finish();
    }
}

void MidiMessageAssembler::finish()
{
    auto message = std::move (pending);
    pending.clear();
    inSysEx = false;
    ++messageCount;
    if (message.size() > largest.load())
        largest.store (message.size());
    handler (std::move (message));
}
