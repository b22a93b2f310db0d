/*
 * Checks that a ReplyWorkers run calls its task once for each index from 0 up to the count, with
 * zero, one or three workers; that a throwing task ends the run early and its exception reaches
 * the caller while the pool still serves later runs; and that two threads calling run at once each
 * get all of their own tasks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "jsonserver/ReplyWorkers.h"

TEST(ReplyWorkersTest, RunsEveryTaskOnceWhateverTheNumberOfWorkers) {
    for (const std::size_t workers : {0u, 1u, 3u}) {
        ReplyWorkers pool(workers);
        // The pool counts one thread more than the workers asked for, so even zero workers report
        // one.
        EXPECT_EQ(pool.threads(), workers + 1);
        for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
            // Atomic counters, since tasks may run on several threads at once; a count of 0 checks
            // an empty run.
            std::vector<std::atomic<int>> calls(count);
            pool.run(count, [&](std::size_t i) { calls[i].fetch_add(1); });
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << workers << " " << count << " " << i;
        }
    }
}

TEST(ReplyWorkersTest, AFailingTaskStopsTheRunAndIsThrownToTheCaller) {
    ReplyWorkers pool(3);
    constexpr std::size_t kTasks = 100000;
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(pool.run(kTasks,
                          [&](std::size_t i) {
                              ran.fetch_add(1);
                              if (i == 10) throw std::runtime_error("task 10");
                          }),
                 std::runtime_error);
    // With 100000 tasks, fewer having run shows the run stopped after task 10 threw.
    EXPECT_LT(ran.load(), kTasks);
    // The pool goes on serving later runs.
    std::atomic<std::size_t> later{0};
    pool.run(50, [&](std::size_t) { later.fetch_add(1); });
    EXPECT_EQ(later.load(), 50u);
}

TEST(ReplyWorkersTest, RunsOfSeveralCallersTakeTurns) {
    ReplyWorkers pool(2);
    std::atomic<std::size_t> sums[2] = {{0}, {0}};
    std::vector<std::thread> callers;
    for (int c = 0; c < 2; ++c) {
        callers.emplace_back([&, c] {
            for (int r = 0; r < 50; ++r) pool.run(100, [&](std::size_t i) { sums[c].fetch_add(i); });
        });
    }
    for (auto& caller : callers) caller.join();
    // Each caller makes 50 runs over indices 0 to 99, which sum to 4950, so each total must be
    // 247500.
    for (const auto& sum : sums) EXPECT_EQ(sum.load(), 50u * (99u * 100u / 2));
}
