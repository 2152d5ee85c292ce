#include "support/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Jobs whose work ends in the reverse of their order still finish in their order, no more than
// the limit work at once, and Finish waits for the last of them.
TEST(OrderedPool, FinishesInSubmissionOrderWithBoundedWork) {
    static constexpr int kJobs = 24;
    constexpr std::size_t kLimit = 4;
    std::atomic<int> working{0};
    std::atomic<int> mostAtOnce{0};
    std::vector<int> finished;  // touched only by finishing steps, which never overlap
    {
        support::OrderedPool pool(kLimit);
        for (int i = 0; i < kJobs; ++i) {
            pool.Submit(
                [&, i] {
                    const int now = ++working;
                    int seen = mostAtOnce.load();
                    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
                    }
                    // Later jobs end first, so their finishing must wait.
                    std::this_thread::sleep_for(std::chrono::milliseconds((kJobs - i) % 5));
                    --working;
                },
                [&finished, i] { finished.push_back(i); });
        }
        pool.Finish();
        ASSERT_EQ(finished.size(), static_cast<std::size_t>(kJobs));
        pool.Submit({}, [&finished] { finished.push_back(kJobs); });
    }  // the destructor finishes the job handed in after Finish
    for (int i = 0; i <= kJobs; ++i) EXPECT_EQ(finished[static_cast<std::size_t>(i)], i);
    EXPECT_LE(mostAtOnce.load(), static_cast<int>(kLimit));
    EXPECT_GE(mostAtOnce.load(), 1);
}

}  // namespace
