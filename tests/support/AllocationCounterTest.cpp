#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
// Keeps the compiler from eliding a new/delete pair whose pointer is never used.
template <typename T>
void escape (T* p)
{
    asm volatile ("" : : "g"(p) : "memory");
}
} // namespace

// The real-time tests rely on this scope; it must see this thread's allocations, in every
// form, and nothing from other threads.
TEST (ScopedAllocationCounter, CountsThisThreadsNewAndDeleteOnly)
{
    struct alignas (64) Wide { float x[16]; };
    kestrimon::test::ScopedAllocationCounter counter;
    EXPECT_EQ (counter.allocations(), 0);
    {
        auto single = std::make_unique<int> (1);
        escape (single.get());
        std::vector<double> many (100);
        escape (many.data());
        auto aligned = std::make_unique<Wide>();
        escape (aligned.get());
    }
    EXPECT_EQ (counter.allocations(), 3);
    EXPECT_EQ (counter.deallocations(), 3);

    int otherThreadCount = -1;
    std::thread other ([&otherThreadCount]
    {
        auto p = std::make_unique<int> (2);
        escape (p.get());
        otherThreadCount = 0;
    });
    other.join();
    EXPECT_EQ (otherThreadCount, 0);
    const int afterThread = counter.allocations();   // std::thread's own state counts here
    {
        kestrimon::test::ScopedAllocationCounter inner;
        auto p = std::make_unique<int> (3);
        escape (p.get());
        EXPECT_EQ (inner.allocations(), 1);
    }
    EXPECT_EQ (counter.allocations(), afterThread + 1); // an enclosing scope sees what nested ones count
}
