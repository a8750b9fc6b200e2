#pragma once

// Counts heap allocations made on the current thread while a ScopedAllocationCounter is alive, so a test can
// prove that a processing path never allocates. The counting operator new lives in AllocationCounter.cpp,
// which is linked into the test executable once.
#include <atomic>
#include <cstddef>

namespace AllocationCounter
{
// While not zero, every allocation of at least this many bytes fails, on every thread: for tests of what an
// allocation failure leaves behind.
inline std::atomic<std::size_t> failFromBytes{0};

inline bool failsAllocation(std::size_t size) noexcept
{
    const auto threshold = failFromBytes.load(std::memory_order_relaxed);
    return threshold != 0 && size >= threshold;
}

inline thread_local int activeScopes = 0;
inline thread_local long allocations = 0;

// Called by the replaced operator new for every allocation.
inline void noteAllocation() noexcept
{
    if (activeScopes > 0)
        ++allocations;
}

class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept : startCount(allocations) { ++activeScopes; }
    ~ScopedAllocationCounter() { --activeScopes; }
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    // Allocations on this thread since the scope opened.
    long count() const noexcept { return allocations - startCount; }

private:
    long startCount;
};
} // namespace AllocationCounter
