// The write loop of a card's raw MIDI output, against a model of the kernel's
// output buffer on a clock of its own: a message is written whole, a device
// that takes nothing or goes away ends the send, and a worker asked to stop
// ends its send within one wait slice even on a DIN cable, where a full code
// packet takes 1.5 s, with what the device had not taken dropped.

#include "midi/RawMidiWrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace
{
// A raw MIDI output as the kernel keeps one: a buffer that the device empties
// at a steady rate, and a writer's wait that ends when the buffer has room for
// all but one byte (the wake-up level the product asks for), on an error, or
// after its time-out. Time passes only in the writer's waits.
class ModelDevice final : public RawMidiWriteTarget
{
public:
    ModelDevice (size_t bufferBytes, double deviceBytesPerMs)
        : capacity (bufferBytes)
        , bytesPerMs (deviceBytesPerMs)
    {
    }

    size_t wakeLevel() const { return capacity - 1; }

    double unplugAtMs = -1.0; // the device goes at this time
    double stopAtMs = -1.0;   // the sending thread is asked to stop at this time

    double elapsedMs = 0.0;
    size_t taken = 0;        // bytes the buffer took
    size_t droppedBytes = 0; // bytes dropped from the buffer
    bool dropped = false;
    int writesAfterStop = 0;

    long write (const uint8_t*, size_t size) override
    {
        if (unplugged())
            return -ENODEV;
        if (stopRequested())
            ++writesAfterStop;
        const auto n = std::min (size, capacity - queuedBytes());
        if (n == 0)
            return -EAGAIN;
        queued += (double) n;
        taken += n;
        return (long) n;
    }

    long room() override { return unplugged() ? -1 : (long) (capacity - queuedBytes()); }

    bool waitForRoom (int timeoutMs) override
    {
        if (unplugged())
            return false;
        double dt = (double) timeoutMs;
        if (bytesPerMs > 0.0 && queued > 1.0)
            dt = std::min (dt, (queued - 1.0) / bytesPerMs);
        else if (bytesPerMs > 0.0)
            dt = 0.0;
        if (unplugAtMs >= 0.0 && elapsedMs + dt >= unplugAtMs)
        {
            elapsedMs = unplugAtMs; // the kernel wakes the writer with an error
            return false;
        }
        elapsedMs += dt;
        queued = std::max (0.0, queued - dt * bytesPerMs);
        return true;
    }

    void drop() override
    {
        dropped = true;
        droppedBytes = queuedBytes();
        queued = 0.0;
    }

    bool stopRequested() override { return stopAtMs >= 0.0 && elapsedMs >= stopAtMs; }

    Clock::time_point now() override
    {
        return Clock::time_point() + std::chrono::microseconds ((long long) std::llround (elapsedMs * 1000.0));
    }

private:
    bool unplugged() const { return unplugAtMs >= 0.0 && elapsedMs >= unplugAtMs; }
    size_t queuedBytes() const { return (size_t) std::ceil (queued - 1e-9); }

    size_t capacity;
    double bytesPerMs;
    double queued = 0.0;
};

constexpr double dinBytesPerMs = 3.125;  // 31,250 baud, 10 bits a byte
constexpr double usbBytesPerMs = 48.0;   // a full-speed USB-MIDI cable
constexpr size_t codePacketBytes = 4700; // the longest code packet on the wire

struct WriteCase
{
    const char* name;
    size_t bufferBytes;
    double bytesPerMs;
    size_t messageBytes;
    double stopAtMs, unplugAtMs;
    RawMidiWriteOutcome outcome;
    bool dropped;
    double minMs, maxMs; // when the send returns, on the device's clock
};

const double never = -1.0;
const double slice = RawMidiWriteLimits {}.waitSliceMs;
const double stall = (double) RawMidiWriteLimits {}.stallLimit.count();

const WriteCase writeCases[] = {
    { "din_packet_sent_whole", 4096, dinBytesPerMs, codePacketBytes, never, never, RawMidiWriteOutcome::sent, false,
      1500.0, 1510.0 },
    { "usb_packet_sent_whole", 4096, usbBytesPerMs, codePacketBytes, never, never, RawMidiWriteOutcome::sent, false,
      97.0, 100.0 },
    { "small_buffer_many_wakeups", 256, dinBytesPerMs, codePacketBytes, never, never, RawMidiWriteOutcome::sent, false,
      1500.0, 1510.0 },
    // A close of the window: the worker is asked to stop.
    { "din_stop_before_the_send", 4096, dinBytesPerMs, codePacketBytes, 0.0, never, RawMidiWriteOutcome::stopped, false,
      0.0, 0.0 },
    { "din_stop_while_the_buffer_is_full", 4096, dinBytesPerMs, codePacketBytes, 700.0, never,
      RawMidiWriteOutcome::stopped, true, 700.0, 700.0 + slice },
    { "din_stop_while_the_last_bytes_drain", 4096, dinBytesPerMs, codePacketBytes, 1450.0, never,
      RawMidiWriteOutcome::stopped, true, 1450.0, 1450.0 + slice },
    // A device that takes nothing, and one that goes away.
    { "stalled_device", 4096, 0.0, codePacketBytes, never, never, RawMidiWriteOutcome::stalled, true, stall,
      stall + slice },
    { "unplugged_mid_write", 4096, dinBytesPerMs, codePacketBytes, never, 500.0, RawMidiWriteOutcome::gone, false,
      500.0, 500.0 },
};

class RawMidiWrite : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P (RawMidiWrite, EndsAsTheDeviceAndTheWorkerSay)
{
    const auto& c = GetParam();
    ModelDevice device (c.bufferBytes, c.bytesPerMs);
    device.stopAtMs = c.stopAtMs;
    device.unplugAtMs = c.unplugAtMs;
    const std::vector<uint8_t> message (c.messageBytes, 0x55);

    const auto outcome = writeWholeMessage (device, message.data(), message.size(), device.wakeLevel());

    EXPECT_EQ (outcome, c.outcome);
    EXPECT_EQ (device.dropped, c.dropped);
    if (c.dropped)
    {
        EXPECT_GT (device.droppedBytes, 0u) << "nothing was left to drop";
    }
    EXPECT_GE (device.elapsedMs, c.minMs);
    EXPECT_LE (device.elapsedMs, c.maxMs);
    EXPECT_EQ (device.writesAfterStop, 0) << "bytes were written after the request to stop";
    if (c.outcome == RawMidiWriteOutcome::sent)
    {
        EXPECT_EQ (device.taken, c.messageBytes);
    }
    if (c.stopAtMs == 0.0)
    {
        EXPECT_EQ (device.taken, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, RawMidiWrite, ::testing::ValuesIn (writeCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
