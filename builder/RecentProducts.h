#pragma once

#include "engine/ContentDigest.h"

#include <cstddef>
#include <cstdint>
#include <memory>

/*  The builder's products the process made last (wet references, impulse analyses, the
    convolver's partition spectra), kept alive by what they are made from, so
    that an instance that prepares the same impulse again finds them even when every instance
    that made them has gone: a host that opens a fresh instance to scan it, restore it or check
    it (a conformance checker does so hundreds of times), an undo or preset switch back to an
    earlier impulse or sample rate.

    The products are immutable once added and shared read-only by every instance and corner
    that finds them. The most recently used are kept until their sizes add up to a fixed
    budget (keptBytes); older ones are dropped (they live on while a user still holds them).
    A product larger than a quarter of the budget is never kept. Keys are content digests
    (ContentDigest.h): equal keys mean equal products, so a key must cover every input of its
    product, and each kind of product mixes a kind of its own into its keys.

    Threads: any but the audio thread or the real-time workers (a mutex guards the table; adding
    allocates). Never destroyed: a build may still run while the process exits. */
namespace RecentProducts
{
    /** What a key is the key of: each user adds its kind to its key first. */
    enum class Kind : std::uint32_t
    {
        wetReference = 1,
        // 2 was the processing-rate copy of an impulse: cheap to make again, and kept it was
        // memory that no instance held (9 MB for the default corners).
        cornerAnalysis = 3,
        tailPartitions = 4
    };

    /** The budget of the kept products' sizes, in bytes. */
    constexpr std::size_t keptBytes = (std::size_t) 48 << 20;

    /** The product added under `key`, now the most recently used; null when none is kept. */
    std::shared_ptr<const void> find (const ContentDigest& key);

    /** Keeps `product` (about `bytes` large) under `key` as the most recently used, replacing
        what `key` held; drops the least recently used beyond the budget. */
    void keep (const ContentDigest& key, std::shared_ptr<const void> product, std::size_t bytes);

    /** Drops every kept product (tests that need a cold process). */
    void clear();

    /** The sum of the kept products' sizes, in bytes. */
    std::size_t getKeptBytes();

    /** The size of a buffer's samples, in bytes. */
    inline std::size_t bytesOf (const juce::AudioBuffer<float>& buffer) noexcept
    {
        return sizeof (float) * (std::size_t) buffer.getNumChannels() * (std::size_t) buffer.getNumSamples();
    }

    /** Typed access: a key's product is always added as one type by its one user. */
    template <typename Product>
    std::shared_ptr<const Product> findAs (const ContentDigest& key)
    {
        return std::static_pointer_cast<const Product> (find (key));
    }
}
