#include "support/recursive_lock.h"

#include <atomic>

namespace {

constexpr LONG kSpinCount = 4000;

// Unknown (-1) until the first lock is created, then 1 on a single-processor machine, else 0.
std::atomic<int> gSingleProcessor{-1};

bool IsSingleProcessor() {
    int known = gSingleProcessor.load();
    if (known < 0) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        int answer = info.dwNumberOfProcessors == 1 ? 1 : 0;
        gSingleProcessor.compare_exchange_strong(known, answer);  // the first answer stays
        known = gSingleProcessor.load();
    }
    return known == 1;
}

// Owner and recursion are written only by the holder but read by every contender.
LONG Load(const LONG& field) {
    return std::atomic_ref<LONG>(const_cast<LONG&>(field)).load(std::memory_order_acquire);
}
void Store(LONG& field, LONG value) {
    std::atomic_ref<LONG>(field).store(value, std::memory_order_release);
}

LONG CurrentThread() {
    return static_cast<LONG>(GetCurrentThreadId());
}

}  // namespace

void RecursiveLock::ForgetProcessorCount() {
    gSingleProcessor.store(-1);
}

bool RecursiveLock::Create() {
    Destroy();
    const bool singleProcessor = IsSingleProcessor();
    wakeEvent_.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!wakeEvent_.IsValid()) return false;
    state_ = std::make_unique<State>(State{0, 0, 0, 0});
    if (!singleProcessor) InterlockedExchange(&state_->spinCount, kSpinCount);
    return true;
}

void RecursiveLock::TakeOwnership() {
    Store(state_->owner, CurrentThread());
    Store(state_->recursion, 1);
}

bool RecursiveLock::TryEnter() {
    const LONG self = CurrentThread();
    for (LONG attemptsLeft = Load(state_->spinCount);; --attemptsLeft) {
        if (InterlockedCompareExchange(&state_->lockCount, 1, 0) == 0) {
            TakeOwnership();
            return true;
        }
        if (Load(state_->owner) == self) {
            InterlockedIncrement(&state_->lockCount);
            Store(state_->recursion, state_->recursion + 1);
            return true;
        }
        if (attemptsLeft <= 0) return false;
    }
}

void RecursiveLock::Enter() {
    if (TryEnter()) return;
    if (InterlockedIncrement(&state_->lockCount) != 1) {
        if (Load(state_->owner) == CurrentThread()) {
            Store(state_->recursion, state_->recursion + 1);
            return;
        }
        WaitForSingleObject(wakeEvent_.Get(), INFINITE);
    }
    TakeOwnership();
}

void RecursiveLock::Leave() {
    const LONG remaining = state_->recursion - 1;
    Store(state_->recursion, remaining);
    if (remaining > 0) {
        InterlockedDecrement(&state_->lockCount);
        return;
    }
    Store(state_->owner, 0);
    if (InterlockedDecrement(&state_->lockCount) > 0) SetEvent(wakeEvent_.Get());
}

void RecursiveLock::Destroy() {
    wakeEvent_.Reset();
    state_.reset();
}

LONG RecursiveLock::SpinCount() const {
    return Load(state_->spinCount);
}
LONG RecursiveLock::LockCount() const {
    return Load(state_->lockCount);
}
DWORD RecursiveLock::Owner() const {
    return static_cast<DWORD>(Load(state_->owner));
}
LONG RecursiveLock::Recursion() const {
    return Load(state_->recursion);
}
