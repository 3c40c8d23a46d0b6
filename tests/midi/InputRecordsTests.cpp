// The queue and the assembler under every MIDI input that a driver feeds from
// a thread of its own (midi/InputRecords.h): records come out as they went
// in, a record the queue cannot take leaves a gap and never joins bytes across
// it, a writer never waits for another, and only whole, unbroken System
// Exclusive messages are delivered.

#include "midi/InputRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

struct Record
{
    InputRecordKind kind;
    Bytes bytes;

    bool operator== (const Record& other) const { return kind == other.kind && bytes == other.bytes; }
};

std::vector<Record> readAll (InputRecordQueue& queue)
{
    std::vector<Record> records;
    InputRecordKind kind {};
    Bytes bytes;
    while (queue.read (kind, bytes))
        records.push_back ({ kind, bytes });
    return records;
}

InputRecordQueue::Written write (InputRecordQueue& queue, InputRecordKind kind, const Bytes& bytes)
{
    return queue.write (kind, bytes.data(), bytes.size());
}

Bytes sysEx (size_t size, uint8_t seed)
{
    Bytes m (size, 0);
    m.front() = 0xF0;
    for (size_t i = 1; i + 1 < size; ++i)
        m[i] = (uint8_t) ((i * 5 + seed) & 0x7F);
    m.back() = 0xF7;
    return m;
}

// What an assembler delivers for these records, in order.
std::vector<Bytes> assemble (MessageAssembler& assembler, const std::vector<Record>& records)
{
    std::vector<Bytes> delivered;
    for (const auto& r : records)
        assembler.take (r.kind, r.bytes,
                        [&] (const uint8_t* bytes, size_t size) { delivered.emplace_back (bytes, bytes + size); });
    return delivered;
}

std::vector<Bytes> assemble (const std::vector<Record>& records)
{
    MessageAssembler assembler;
    return assemble (assembler, records);
}
} // namespace

// --- The queue --------------------------------------------------------------

TEST (InputRecordQueue, GivesRecordsBackAsTheyWentIn)
{
    InputRecordQueue queue;
    const std::vector<Record> records { { InputRecordKind::shortMessage, { 0x90, 0x3C, 0x64 } },
                                        { InputRecordKind::longData, sysEx (512, 1) },
                                        { InputRecordKind::longError, { 0xF0, 0x01 } },
                                        { InputRecordKind::longData, {} } };
    // Round the ring several times.
    for (int round = 0; round < 200; ++round)
    {
        for (const auto& r : records)
            ASSERT_EQ (write (queue, r.kind, r.bytes), InputRecordQueue::Written::stored);
        ASSERT_EQ (readAll (queue), records) << "round " << round;
    }
}

TEST (InputRecordQueue, ARecordThatFindsNoRoomLeavesAGapBeforeTheNext)
{
    InputRecordQueue queue;
    const auto big = sysEx (60000, 1);
    ASSERT_EQ (write (queue, InputRecordKind::longData, big), InputRecordQueue::Written::stored);
    EXPECT_EQ (write (queue, InputRecordKind::longData, sysEx (10000, 2)), InputRecordQueue::Written::full);

    // Still no room for the gap and this one: dropped too, one gap for both.
    EXPECT_EQ (write (queue, InputRecordKind::longData, sysEx (6000, 3)), InputRecordQueue::Written::full);

    auto records = readAll (queue);
    ASSERT_EQ (records.size(), 1u);
    const auto after = sysEx (20, 4);
    ASSERT_EQ (write (queue, InputRecordKind::longData, after), InputRecordQueue::Written::stored);
    EXPECT_EQ (readAll (queue),
               (std::vector<Record> { { InputRecordKind::gap, {} }, { InputRecordKind::longData, after } }));
}

// A driver's callback that finds another writer in the queue (during a reset
// the driver calls back on the resetting thread while its own thread is
// still in a callback) drops its record at once instead of spinning: on a
// one-processor machine the spinning driver thread could keep the holder from
// ever finishing. The next record that goes in is preceded by a gap.
TEST (InputRecordQueue, AWriterThatFindsTheQueueTakenDropsItsRecordAtOnce)
{
    InputRecordQueue queue;
    const auto first = sysEx (20, 1), second = sysEx (20, 2);

    std::future<InputRecordQueue::Written> meanwhile;
    {
        const InputRecordQueue::Writer other (queue); // a callback in the middle of its write
        ASSERT_TRUE (other);
        meanwhile = std::async (std::launch::async, [&] { return write (queue, InputRecordKind::longData, first); });
        ASSERT_EQ (meanwhile.wait_for (1000ms), std::future_status::ready) << "the writer waited for the other";
    }
    EXPECT_EQ (meanwhile.get(), InputRecordQueue::Written::busy);

    ASSERT_EQ (write (queue, InputRecordKind::longData, second), InputRecordQueue::Written::stored);
    EXPECT_EQ (readAll (queue),
               (std::vector<Record> { { InputRecordKind::gap, {} }, { InputRecordKind::longData, second } }));
}

// Two writers and a reader at full speed: every record that was stored comes
// out whole and in order, and wherever one was dropped a gap stands.
TEST (InputRecordQueue, TwoWritersAndAReaderLoseNothingUnmarked)
{
    InputRecordQueue queue;
    constexpr int perWriter = 20000;
    std::atomic<bool> done { false };

    const auto writer = [&] (uint8_t tag)
    {
        int dropped = 0;
        for (int n = 0; n < perWriter; ++n)
        {
            const Bytes bytes { tag, (uint8_t) (n & 0x7F), (uint8_t) ((n >> 7) & 0x7F), (uint8_t) (n >> 14) };
            if (queue.write (InputRecordKind::longData, bytes.data(), bytes.size())
                != InputRecordQueue::Written::stored)
                ++dropped;
        }
        return dropped;
    };

    std::vector<Record> seen;
    std::thread reader (
        [&]
        {
            InputRecordKind kind {};
            Bytes bytes;
            for (;;)
            {
                const bool finished = done.load();
                while (queue.read (kind, bytes))
                    seen.push_back ({ kind, bytes });
                if (finished)
                    return;
            }
        });
    auto a = std::async (std::launch::async, writer, (uint8_t) 1);
    auto b = std::async (std::launch::async, writer, (uint8_t) 2);
    const int dropped = a.get() + b.get();
    // A gap goes in with the next record stored: one last record, once there
    // is room for it.
    const Bytes last { 3, 0, 0, 0 };
    while (queue.write (InputRecordKind::longData, last.data(), last.size()) != InputRecordQueue::Written::stored)
        std::this_thread::yield();
    done = true;
    reader.join();

    // Each writer's own records come in order; a gap follows every drop.
    ASSERT_FALSE (seen.empty());
    EXPECT_EQ (seen.back().bytes, last);
    seen.pop_back();
    int stored = 0, gaps = 0;
    int lastOf[3] = { -1, -1, -1 };
    for (const auto& r : seen)
    {
        if (r.kind == InputRecordKind::gap)
        {
            ++gaps;
            continue;
        }
        ASSERT_EQ (r.bytes.size(), 4u);
        const int n = r.bytes[1] | (r.bytes[2] << 7) | (r.bytes[3] << 14);
        ASSERT_GT (n, lastOf[r.bytes[0]]);
        lastOf[r.bytes[0]] = n;
        ++stored;
    }
    EXPECT_EQ (stored + dropped, 2 * perWriter);
    EXPECT_EQ (gaps > 0, dropped > 0);
}

// --- The assembler ----------------------------------------------------------

TEST (MessageAssembler, JoinsPiecesAndDeliversShortMessages)
{
    const auto message = sysEx (1200, 1);
    const std::vector<Record> records {
        { InputRecordKind::longData, Bytes (message.begin(), message.begin() + 512) },
        { InputRecordKind::shortMessage, { 0xFE } }, // active sensing between two pieces
        { InputRecordKind::longData, Bytes (message.begin() + 512, message.begin() + 1024) },
        { InputRecordKind::longData, Bytes (message.begin() + 1024, message.end()) },
        { InputRecordKind::shortMessage, { 0xC0, 0x05 } },
    };
    EXPECT_EQ (assemble (records), (std::vector<Bytes> { { 0xFE }, message, { 0xC0, 0x05 } }));
}

// A buffer the driver marked broken (MIM_LONGERROR): nothing of it is
// delivered, not the message it ends, not one whole inside it, nor the
// message it begins; what comes after is delivered again.
struct BrokenCase
{
    const char* name;
    std::vector<Record> records;
};

class MessageAssemblerBroken : public ::testing::TestWithParam<BrokenCase>
{
};

TEST_P (MessageAssemblerBroken, DropsTheMessageWholeAndCountsIt)
{
    const auto after = sysEx (15, 9);
    auto records = GetParam().records;
    records.push_back ({ InputRecordKind::longData, after });

    MessageAssembler assembler;
    EXPECT_EQ (assemble (assembler, records), std::vector<Bytes> { after });
    EXPECT_EQ (assembler.brokenBuffers(), 1);
}

const auto reply = sysEx (15, 2);

INSTANTIATE_TEST_SUITE_P (
    Cases, MessageAssemblerBroken,
    ::testing::Values (BrokenCase { "wholeReplyInABrokenBuffer", { { InputRecordKind::longError, reply } } },
                       BrokenCase { "brokenBufferHoldsTheF7",
                                    { { InputRecordKind::longData, Bytes (reply.begin(), reply.begin() + 7) },
                                      { InputRecordKind::longError, Bytes (reply.begin() + 7, reply.end()) } } },
                       BrokenCase { "brokenBufferBeginsTheMessage",
                                    { { InputRecordKind::longError, Bytes (reply.begin(), reply.begin() + 7) },
                                      { InputRecordKind::longData, Bytes (reply.begin() + 7, reply.end()) } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MessageAssembler, AGapEndsTheMessageItCutAndAStatusByteInsideOneToo)
{
    const auto message = sysEx (30, 3);
    const std::vector<Record> records {
        { InputRecordKind::longData, Bytes (message.begin(), message.begin() + 10) },
        { InputRecordKind::gap, {} },
        { InputRecordKind::longData, Bytes (message.begin() + 10, message.end()) },
        { InputRecordKind::longData, { 0xF0, 0x01, 0x90, 0x02, 0xF7 } },
        { InputRecordKind::longData, { 0xF0, 0x01, 0xF8, 0x02, 0xF7 } }, // a clock byte inside is skipped
    };
    EXPECT_EQ (assemble (records), (std::vector<Bytes> { { 0xF0, 0x01, 0x02, 0xF7 } }));
}
