// A recursive lock built from an auto-reset event and an interlocked hold counter. On machines
// with more than one processor a contended TryEnter spins a while before giving up, because the
// holder is usually about to leave.
#pragma once

#include <memory>

#include "platform/win32.h"
#include "support/kernel_handle.h"

class RecursiveLock {
public:
    RecursiveLock() = default;
    ~RecursiveLock() { Destroy(); }
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    // Creates the wake event and the state block; false when the event cannot be created.
    bool Create();
    // True when the calling thread now holds the lock (one more hold if it held it already).
    bool TryEnter();
    // Blocks until the calling thread holds the lock.
    void Enter();
    // Releases one hold; the last one hands the lock to one waiting thread.
    void Leave();
    // Releases the event and the state block; the lock must not be held. Safe to repeat.
    void Destroy();

    // The state as other threads see it, for diagnostics and tests.
    LONG SpinCount() const;
    LONG LockCount() const;  // holds plus waiters
    DWORD Owner() const;     // thread id of the holder, 0 when free
    LONG Recursion() const;

    // Forgets the process-wide processor check, so the next Create asks the system again.
    static void ForgetProcessorCount();

private:
    struct State {
        LONG spinCount;
        LONG lockCount;
        LONG owner;
        LONG recursion;
    };

    void TakeOwnership();

    KernelHandle wakeEvent_;
    std::unique_ptr<State> state_;
};

// Holds a RecursiveLock for one scope.
class RecursiveLockGuard {
public:
    explicit RecursiveLockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Enter(); }
    ~RecursiveLockGuard() { lock_.Leave(); }
    RecursiveLockGuard(const RecursiveLockGuard&) = delete;
    RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

private:
    RecursiveLock& lock_;
};
