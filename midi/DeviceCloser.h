#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Closes devices whose close may block, each on a thread of its own, and owns
// those threads: finished ones are joined as new closes come, and the closer's
// destructor waits for the rest up to a bound and joins them. On Linux the
// close of an unplugged card's raw MIDI output blocks in the kernel, which
// waits up to ten seconds for bytes that will never leave; no one should wait
// for that while the user is looking at the window.
class DeviceCloser
{
public:
    explicit DeviceCloser (std::chrono::milliseconds boundAtEnd = std::chrono::milliseconds (500));

    // Waits up to the bound for the closes still running and joins them. A
    // close that outlasts the bound is left to the end of the process, with a
    // note on stderr: it is blocked in the kernel's close, it touches nothing
    // but its own device and what it shares with its thread, which it keeps
    // alive itself, and the process's end ends the kernel's wait with it.
    ~DeviceCloser();

    // Runs `closeDevice` on a thread of its own.
    void close (std::function<void()> closeDevice);

    // Waits up to `bound` for every close started so far; true when none is
    // still running.
    bool waitForAll (std::chrono::milliseconds bound);

    // Closes started and not yet joined (running, or ended and not reaped).
    size_t threadCount();

private:
    struct Shared;
    struct Closing
    {
        std::thread thread;
        std::shared_ptr<bool> finished; // guarded by Shared::lock
    };

    void joinFinished();

    std::chrono::milliseconds boundAtEnd;
    std::shared_ptr<Shared> shared;
    std::mutex closingsLock;
    std::vector<Closing> closings;
};
