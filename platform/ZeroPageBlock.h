#pragma once

#include <cstddef>

/*  A block of zeroed memory whose pages take no resident memory until they are first written:
    an anonymous private mapping of its own, so the zeros come from the kernel and nothing
    (malloc's recycled heap, a clearing pass) has touched them. For large buffers that an
    instance may never fill, such as the Evolve voices' capture loops while Evolve is off.

    A first write to a page faults it in on the writing thread. Where that thread is a
    real-time one, call populate() beforehand from an ordinary thread.

    Thread safety: reset() and the destructor belong to the thread that prepares (allocate and
    free; no other thread may use the block meanwhile). data() and populate() may be called
    from any thread while the block lives; populate() never changes the contents.
*/
class ZeroPageBlock
{
public:
    ZeroPageBlock() noexcept = default;
    ~ZeroPageBlock();

    ZeroPageBlock (const ZeroPageBlock&) = delete;
    ZeroPageBlock& operator= (const ZeroPageBlock&) = delete;

    /** Replaces the block by `bytes` of fresh zeros (0 releases it). Allocates; throws
        std::bad_alloc when the system refuses the mapping. */
    void reset (std::size_t bytes);

    /** The first byte, page-aligned (null when empty). */
    void* data() const noexcept { return memory; }
    std::size_t size() const noexcept { return bytes; }

    /** Makes every page resident without changing what it holds, then reads each page once
        (freshzero::populate), so that a hypervisor mapping pages lazily does it now rather
        than on the first write (best effort: on kernels older than 5.14 it does nothing and
        the pages fault in when written). May block in the kernel; not for the audio thread. */
    void populate() const noexcept;

private:
    void release() noexcept;

    void* memory = nullptr;
    std::size_t bytes = 0;
};
