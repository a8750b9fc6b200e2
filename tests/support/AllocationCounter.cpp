// Replaces the global allocation functions for the whole test executable so AllocationCounter can see every
// allocation. Only this file may define them.
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
// Counts first and decides on failure second, so a request refused by failFromBytes still shows in
// the thread's count. With failFromBytes at 1024, a request for 1023 bytes reaches malloc and one
// for 1024 gets null.
void* allocateOrNull(std::size_t size) noexcept
{
    // Nothing called from here may use operator new, which would re-enter this function.
    AllocationCounter::noteAllocation();
    if (AllocationCounter::failsAllocation(size))
        return nullptr;
    // malloc(0) may return null, which allocate would turn into bad_alloc, so an empty request
    // takes one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept
{
    AllocationCounter::noteAllocation();
    if (AllocationCounter::failsAllocation(size))
        return nullptr;
    void* pointer = nullptr;
    // posix_memalign rejects alignments smaller than a pointer: with 8-byte pointers, 4 is raised
    // to 8 while 64 stays.
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    // Failure comes back as an error code, not through the pointer, so it is mapped to null here.
    return posix_memalign(&pointer, align, size == 0 ? 1 : size) == 0 ? pointer : nullptr;
}

void* allocate(std::size_t size)
{
    if (void* pointer = allocateOrNull(size))
        return pointer;
    // The plain forms of new may not return null, so a simulated failure reaches the caller as the
    // same exception as a real one.
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (void* pointer = allocateAlignedOrNull(size, alignment))
        return pointer;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
// Skips allocate, since an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull(size, alignment);
}

// free accepts memory from both malloc and posix_memalign, so every form of delete can end in it.
// Releases leave the count unchanged.
void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
    std::free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    std::free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
    std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}
// Runs when a constructor throws after the matching nothrow new.
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(pointer);
}
