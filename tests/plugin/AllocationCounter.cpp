/*
 * Replaces the global allocation operators with malloc and free, and counts calls while a
 * CountAllocations scope is alive. Flag and counter are thread-local, so a scope sees only its own
 * thread.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    // malloc may return null for zero bytes, which would look like a failure, so one byte is
    // requested.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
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
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Counts for itself, since allocate throws on failure and this form must return null.
    if (counting)
        ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace plugintest
{
CountAllocations::CountAllocations()
{
    allocations = 0;
    counting = true;
}

CountAllocations::~CountAllocations()
{
    counting = false;
}

long CountAllocations::count() const
{
    return allocations;
}
} // namespace plugintest
