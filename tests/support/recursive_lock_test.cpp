#include "support/recursive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/machine/current.h"

namespace {

// Installs a machine with `processors` processors and makes the lock ask again.
class ProcessorCount {
public:
    explicit ProcessorCount(std::uint32_t processors) : scope_(MachineWith(processors)) {
        RecursiveLock::ForgetProcessorCount();
    }
    ~ProcessorCount() { RecursiveLock::ForgetProcessorCount(); }

private:
    static sim::Machine MachineWith(std::uint32_t processors) {
        sim::Machine m;
        m.cpu.processors = processors;
        return m;
    }
    sim::ScopedMachine scope_;
};

// Waits (bounded) until `condition` holds; the threads under test make progress on their own.
template <class F>
bool Eventually(F condition) {
    for (int i = 0; i < 200000; ++i) {
        if (condition()) return true;
        std::this_thread::yield();
    }
    return condition();
}

TEST(RecursiveLock, SameThreadEnteringThreeTimesAndLeavingThreeTimesFreesIt) {
    ProcessorCount machine(2);
    RecursiveLock lock;
    ASSERT_TRUE(lock.Create());
    lock.Enter();
    EXPECT_TRUE(lock.TryEnter());
    lock.Enter();
    EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
    EXPECT_EQ(lock.Recursion(), 3);
    EXPECT_EQ(lock.LockCount(), 3);
    lock.Leave();
    lock.Leave();
    EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
    lock.Leave();
    EXPECT_EQ(lock.Owner(), 0u);
    EXPECT_EQ(lock.LockCount(), 0);
    EXPECT_EQ(lock.Recursion(), 0);
}

TEST(RecursiveLock, BlockedThreadProceedsAfterTheLastLeave) {
    ProcessorCount machine(2);
    RecursiveLock lock;
    ASSERT_TRUE(lock.Create());
    lock.Enter();
    lock.Enter();

    std::atomic<bool> entered{false};
    std::atomic<DWORD> waiterId{0};
    std::thread waiter([&] {
        waiterId = GetCurrentThreadId();
        lock.Enter();
        entered = true;
        EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
        lock.Leave();
    });
    // Two holds plus the waiter once it has given up spinning and gone to sleep on the event.
    ASSERT_TRUE(Eventually([&] { return lock.LockCount() == 3; }));
    lock.Leave();
    EXPECT_FALSE(entered);
    lock.Leave();
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(lock.Owner(), 0u);
    EXPECT_EQ(lock.LockCount(), 0);
}

TEST(RecursiveLock, SpinsOnlyOnMultiprocessorMachines) {
    struct Case {
        std::uint32_t processors;
        LONG spinCount;
    };
    for (Case c : {Case{1, 0}, Case{2, 4000}, Case{8, 4000}}) {
        ProcessorCount machine(c.processors);
        RecursiveLock lock;
        ASSERT_TRUE(lock.Create());
        EXPECT_EQ(lock.SpinCount(), c.spinCount) << c.processors;

        // A contended TryEnter gives up after its attempts; the holder itself always succeeds.
        lock.Enter();
        bool other = true;
        std::thread([&] { other = lock.TryEnter(); }).join();
        EXPECT_FALSE(other);
        EXPECT_TRUE(lock.TryEnter());
        lock.Leave();
        lock.Leave();
        EXPECT_EQ(lock.LockCount(), 0);
    }
}

TEST(RecursiveLock, ProcessorCheckIsMadeOnceForTheProcess) {
    ProcessorCount single(1);
    RecursiveLock first;
    ASSERT_TRUE(first.Create());
    sim::Machine bigger;
    bigger.cpu.processors = 4;
    sim::ScopedMachine upgraded(bigger);
    RecursiveLock second;
    ASSERT_TRUE(second.Create());
    EXPECT_EQ(second.SpinCount(), 0);
}

TEST(RecursiveLock, GuardsExcludeOtherThreads) {
    ProcessorCount machine(2);
    RecursiveLock lock;
    ASSERT_TRUE(lock.Create());
    long total = 0;  // plain: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                RecursiveLockGuard outer(lock);
                RecursiveLockGuard inner(lock);
                ++total;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, 8000);
    EXPECT_EQ(lock.LockCount(), 0);
    EXPECT_EQ(lock.Owner(), 0u);
}

}  // namespace
