// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/AllocationCounter.h"

#include <cstdlib>
#include <new>

// Replacing the global operator new in the executable replaces it for every library
// linked into it. JUCE's own containers (Array, HeapBlock, MemoryBlock) call malloc
// directly, so the link also wraps malloc, calloc and realloc of every object linked
// statically into the executable: our libraries and JUCE.
extern "C"
{
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);
}

namespace
{
thread_local std::uint64_t allocationsOfThisThread = 0;
} // namespace

extern "C"
{
    void* __wrap_malloc (std::size_t size)
    {
        ++allocationsOfThisThread;
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t count, std::size_t size)
    {
        ++allocationsOfThisThread;
        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        ++allocationsOfThisThread;
        return __real_realloc (p, size);
    }
}

namespace
{
void* allocate (std::size_t size)
{
    ++allocationsOfThisThread;

    if (auto* p = __real_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++allocationsOfThisThread;
    const auto align = static_cast<std::size_t> (alignment);

    // aligned_alloc wants a size that is a multiple of the alignment.
    if (auto* p = std::aligned_alloc (align, ((size == 0 ? 1 : size) + align - 1) / align * align))
        return p;

    throw std::bad_alloc();
}
} // namespace

std::uint64_t AllocationCounter::getThreadCount() noexcept
{
    return allocationsOfThisThread;
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
