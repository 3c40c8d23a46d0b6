// libFuzzer target for what a MIDI input does with what its driver hands
// over (midi/InputRecords.h), JUCE-free: the input is a script of records
// written to the queue, reads and losses, each record's bytes arbitrary.
// The queue must give back exactly what it stored, in order, with a gap
// wherever it dropped something; the assembler must deliver only well-formed
// messages and nothing from a buffer marked broken.

#include "midi/InputRecords.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace
{
void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

struct Stored
{
    InputRecordKind kind;
    std::vector<uint8_t> bytes;
};

// One queue for the whole run, as the port keeps one: positions wrap.
InputRecordQueue& queue()
{
    static InputRecordQueue q;
    return q;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& q = queue();
    MessageAssembler assembler;
    std::deque<Stored> model;
    std::vector<uint8_t> read;
    InputRecordKind kind {};

    // Whatever an earlier input left.
    while (q.read (kind, read))
    {
    }

    const auto deliver = [] (const uint8_t* bytes, size_t length)
    {
        check (length >= 1 && bytes[0] >= 0x80);
        if (bytes[0] != 0xF0)
        {
            check (bytes[0] != 0xF7 && length <= 3);
            return;
        }
        check (length >= 2 && bytes[length - 1] == 0xF7 && length <= MessageAssembler::longestMessage + 1);
        for (size_t i = 1; i + 1 < length; ++i)
            check (bytes[i] < 0x80);
    };

    const auto readOne = [&]
    {
        const bool got = q.read (kind, read);
        check (got == ! model.empty());
        if (! got)
            return;
        if (kind == InputRecordKind::gap)
        {
            // Stands for records the model never saw stored.
            check (read.empty());
        }
        else
        {
            check (kind == model.front().kind && read == model.front().bytes);
            model.pop_front();
        }
        const int brokenBefore = assembler.brokenBuffers();
        assembler.take (kind, read, deliver);
        check (assembler.brokenBuffers() == brokenBefore + (kind == InputRecordKind::longError ? 1 : 0));
    };

    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t op = data[at++];
        const auto length = (size_t) data[at++] * ((op & 0x80) != 0 ? 97 : 1); // now and then a long one
        const auto available = std::min (length, size - at);

        switch (op & 0x03)
        {
            case 0: // a record
            {
                const auto recordKind = (InputRecordKind) ((op >> 2) % 3);
                std::vector<uint8_t> bytes (data + at, data + at + available);
                at += available;
                if (q.write (recordKind, bytes.data(), bytes.size()) == InputRecordQueue::Written::stored)
                    model.push_back ({ recordKind, std::move (bytes) });
                break;
            }
            case 1: readOne(); break;
            case 2: // a record that finds another writer in the queue
            {
                const InputRecordQueue::Writer other (q);
                check ((bool) other);
                check (q.write (InputRecordKind::longData, data + at, available) == InputRecordQueue::Written::busy);
                break;
            }
            default: // fill the queue until it refuses
                for (int n = 0; n < 20; ++n)
                {
                    std::vector<uint8_t> bytes (8000, (uint8_t) n);
                    if (q.write (InputRecordKind::longData, bytes.data(), bytes.size())
                        != InputRecordQueue::Written::stored)
                        break;
                    model.push_back ({ InputRecordKind::longData, std::move (bytes) });
                }
                break;
        }
    }

    while (! model.empty())
        readOne();
    check (! q.read (kind, read) || kind == InputRecordKind::gap);
    return 0;
}
