/*
 * Runs each blocking close on its own thread and tracks it twice: a running count that waiters
 * sleep on, and a per-thread flag that tells whether a join would return at once. Finished threads
 * are reaped at the next close or count, and the destructor settles the rest. Where both locks are
 * held, closingsLock is taken first.
 */
#include "midi/DeviceCloser.h"

#include <condition_variable>
#include <cstdio>

// What a closing thread touches after it was started: this and its own flag,
// both held by the thread itself, so that a thread left running at the end
// never touches a closer that is gone.
struct DeviceCloser::Shared
{
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

DeviceCloser::DeviceCloser (std::chrono::milliseconds bound)
    : boundAtEnd (bound)
    , shared (std::make_shared<Shared>())
{
}

DeviceCloser::~DeviceCloser()
{
    waitForAll (boundAtEnd);

    const std::lock_guard<std::mutex> guard (closingsLock);
    const std::lock_guard<std::mutex> sharedGuard (shared->lock);
    for (auto& closing : closings)
    {
        if (*closing.finished)
        {
            // Joining under the shared lock cannot deadlock: a flag seen true here means its
            // thread has already released that lock.
            closing.thread.join();
            continue;
        }

        std::fprintf (stderr, "a MIDI device was still closing after %lld ms; its thread ends with the process\n",
                      (long long) boundAtEnd.count());
        // Destroying a std::thread that is still joinable would terminate the process.
        closing.thread.detach();
    }
}

void DeviceCloser::close (std::function<void()> closeDevice)
{
    joinFinished();

    auto finished = std::make_shared<bool> (false);
    {
        const std::lock_guard<std::mutex> sharedGuard (shared->lock);
        // Counted before the thread starts, so a wait that follows at once cannot miss this close.
        ++shared->running;
    }

    std::thread thread (
        [s = shared, finished, job = std::move (closeDevice)]
        {
            // Runs without the lock, so a slow close holds up neither other closes nor a bounded
            // wait.
            job();
            const std::lock_guard<std::mutex> sharedGuard (s->lock);
            *finished = true;
            --s->running;
            s->ended.notify_all();
        });

    const std::lock_guard<std::mutex> guard (closingsLock);
    closings.push_back ({ std::move (thread), std::move (finished) });
}

bool DeviceCloser::waitForAll (std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> sharedGuard (shared->lock);
    return shared->ended.wait_for (sharedGuard, bound, [this] { return shared->running == 0; });
}

size_t DeviceCloser::threadCount()
{
    joinFinished();
    const std::lock_guard<std::mutex> guard (closingsLock);
    return closings.size();
}

void DeviceCloser::joinFinished()
{
    const std::lock_guard<std::mutex> guard (closingsLock);
    for (auto it = closings.begin(); it != closings.end();)
    {
        bool done = false;
        {
            const std::lock_guard<std::mutex> sharedGuard (shared->lock);
            done = *it->finished;
        }
        if (! done)
        {
            ++it;
            continue;
        }
        // Ended but for its last instructions: the join is immediate.
        it->thread.join();
        it = closings.erase (it);
    }
}
