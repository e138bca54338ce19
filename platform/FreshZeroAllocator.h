#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

/*  An allocator for arrays of numbers that start as zeros: blocks of freshzero::minimumMappedBytes
    or more get an anonymous mapping of their own (fresh zero pages, resident only once written or
    populated), smaller ones come from the heap, cleared. Value-initialising an element writes
    nothing (the memory is zero already), so a std::vector resized with this allocator takes no
    resident memory until its pages are written; call populateFreshZero (or the owner's
    makeResident) from an ordinary thread before a real-time thread first writes them.

    Threads: allocate and deallocate off the audio thread (they map, unmap or use the heap).
    populateFreshZero from any thread while the block lives; it never changes the contents.
*/
namespace freshzero
{
constexpr std::size_t minimumMappedBytes = 8192;

/** A fresh anonymous mapping of `bytes` (rounded up to whole pages): zeros, no page resident,
    and kept out of transparent huge pages, so that a page comes in only where it is written.
    Free it with munmap. Throws std::bad_alloc. */
void* mapZeroPages (std::size_t bytes);
/** Zeroed memory of `bytes` (mapped when large, by mapZeroPages). Throws std::bad_alloc. */
void* allocate (std::size_t bytes);
/** Frees what allocate returned for the same byte count; null is ignored. */
void deallocate (void* block, std::size_t bytes) noexcept;
/** Makes a mapped block's pages resident without changing them, then reads each page once so
    that a hypervisor that maps pages into the process lazily does so now. Kernels older than 5.14
    cannot: there, with zerosOnly (the caller knows the block still holds only zeros and no
    other thread uses it), the zeros are written again, else the pages are left to fault in
    when written. Heap blocks are resident already. May block in the kernel; not for the audio
    thread. */
void populate (const void* block, std::size_t bytes, bool zerosOnly = false) noexcept;
/** Reads one byte of each of a mapped block's resident pages (mincore tells which), so that
    a thread that works on the block next does not meet them cold (see populate); pages not
    resident are left alone, and nothing is written. Heap blocks are left alone. A system call
    per 512 pages; not for the audio thread. */
void readResident (const void* block, std::size_t bytes) noexcept;
/** The share of the block's pages that are resident (mincore), -1 when it cannot tell. */
double residentFraction (const void* block, std::size_t bytes) noexcept;
} // namespace freshzero

template <typename T>
struct FreshZeroAllocator
{
    static_assert (std::is_arithmetic_v<T>, "only numbers are zero when their bytes are");
    using value_type = T;

    FreshZeroAllocator() noexcept = default;
    template <typename U>
    FreshZeroAllocator (const FreshZeroAllocator<U>&) noexcept {}

    T* allocate (std::size_t n) { return static_cast<T*> (freshzero::allocate (n * sizeof (T))); }
    void deallocate (T* p, std::size_t n) noexcept { freshzero::deallocate (p, n * sizeof (T)); }

    /** Value-initialisation: the element is zero already. */
    template <typename U>
    void construct (U*) noexcept {}
    template <typename U, typename... Args>
    void construct (U* p, Args&&... args) { ::new ((void*) p) U (std::forward<Args> (args)...); }

    template <typename U>
    bool operator== (const FreshZeroAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const FreshZeroAllocator<U>&) const noexcept { return false; }
};

/** A vector of numbers whose resize to a larger size writes nothing. */
template <typename T>
using FreshZeroVector = std::vector<T, FreshZeroAllocator<T>>;

/** populate, readResident and residentFraction for a whole vector. */
template <typename T>
void populateFreshZero (const FreshZeroVector<T>& v, bool zerosOnly = false) noexcept
{
    freshzero::populate (v.data(), v.capacity() * sizeof (T), zerosOnly);
}
template <typename T>
void readResidentFreshZero (const FreshZeroVector<T>& v) noexcept { freshzero::readResident (v.data(), v.capacity() * sizeof (T)); }
template <typename T>
double freshZeroResidentFraction (const FreshZeroVector<T>& v) noexcept { return freshzero::residentFraction (v.data(), v.capacity() * sizeof (T)); }
