#pragma once

// Windows' power calls as the tests see them (platform/WindowsPowerApi.h):
// every SetThreadExecutionState noted with its thread, and each thread's
// lasting state kept as Windows keeps it; a failure on request; the reasons
// shown beside windows for declining the session's end. One fake at a time
// (the table holds plain functions); any thread.

#include "platform/WindowsPowerApi.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class WindowsPowerFake
{
public:
    WindowsPowerFake() { current = this; }
    ~WindowsPowerFake() { current = nullptr; }

    const WindowsPowerApi& api() const { return table; }

    struct StateCall
    {
        EXECUTION_STATE flags;
        DWORD thread;
    };

    struct ReasonCall
    {
        bool created; // ShutdownBlockReasonCreate, else ...Destroy
        HWND window;
        std::wstring text;
        DWORD thread;
    };

    // From now on SetThreadExecutionState fails, leaving `error` as the last
    // error.
    void failStateCalls (DWORD error)
    {
        const std::lock_guard<std::mutex> l (lock);
        failWith = error;
        failSetsError = true;
    }

    // From now on SetThreadExecutionState fails and leaves the last error as
    // it was; a thread whose last error was never set or cleared has
    // `earlier`, an error of some earlier call.
    void failStateCallsLeavingTheLastError (DWORD earlier)
    {
        const std::lock_guard<std::mutex> l (lock);
        failWith = ERROR_GEN_FAILURE;
        failSetsError = false;
        earlierError = earlier;
    }

    std::vector<StateCall> stateCalls() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return calls;
    }

    // What the latest lasting call (with ES_CONTINUOUS) left for `thread`:
    // ES_CONTINUOUS alone once cleared, 0 when it never had one.
    EXECUTION_STATE stateOf (DWORD thread) const
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto found = states.find (thread);
        return found != states.end() ? found->second : 0;
    }

    std::vector<ReasonCall> reasonCalls() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return reasons;
    }

private:
    static EXECUTION_STATE WINAPI setThreadExecutionState (EXECUTION_STATE flags)
    {
        auto& self = *current;
        const std::lock_guard<std::mutex> l (self.lock);
        const auto thread = GetCurrentThreadId();
        self.calls.push_back ({ flags, thread });
        if (self.failWith != 0)
        {
            if (self.failSetsError)
                self.lastErrors[thread] = self.failWith;
            return 0;
        }
        // Windows answers with the thread's previous state.
        auto& state = self.states[thread];
        const auto previous = state | ES_CONTINUOUS;
        if ((flags & ES_CONTINUOUS) != 0)
            state = flags;
        return previous;
    }

    static DWORD WINAPI getLastError()
    {
        auto& self = *current;
        const std::lock_guard<std::mutex> l (self.lock);
        const auto found = self.lastErrors.find (GetCurrentThreadId());
        return found != self.lastErrors.end() ? found->second : self.earlierError;
    }

    static void WINAPI setLastError (DWORD error)
    {
        auto& self = *current;
        const std::lock_guard<std::mutex> l (self.lock);
        self.lastErrors[GetCurrentThreadId()] = error;
    }

    static BOOL WINAPI shutdownBlockReasonCreate (HWND window, LPCWSTR text)
    {
        auto& self = *current;
        const std::lock_guard<std::mutex> l (self.lock);
        self.reasons.push_back ({ true, window, text, GetCurrentThreadId() });
        return TRUE;
    }

    static BOOL WINAPI shutdownBlockReasonDestroy (HWND window)
    {
        auto& self = *current;
        const std::lock_guard<std::mutex> l (self.lock);
        self.reasons.push_back ({ false, window, {}, GetCurrentThreadId() });
        return TRUE;
    }

    static inline WindowsPowerFake* current = nullptr;
    const WindowsPowerApi table { &setThreadExecutionState, &getLastError, &setLastError, &shutdownBlockReasonCreate,
                                  &shutdownBlockReasonDestroy };

    mutable std::mutex lock;
    std::vector<StateCall> calls;
    std::map<DWORD, EXECUTION_STATE> states;
    std::map<DWORD, DWORD> lastErrors; // as GetLastError's, each thread's own
    DWORD failWith = 0;
    bool failSetsError = true;
    DWORD earlierError = 0;
    std::vector<ReasonCall> reasons;
};
