/*
 * Keeps 256 per-fish 16-bit step patterns, an epoch and a bar count in two sequence-counted sets.
 * Set A holds the defaults built at construction, and set B whatever writePattern last stored
 * under its lock. readStepSnapshot copies set B once it has been written, else set A, and retries
 * any copy a write overlapped.
 */
#include "evolve/SchoolSequencerState.h"

namespace
{
uint16_t rotl16 (uint16_t v, int r) noexcept
{
    r &= 15;
    // Masking the right shift keeps r = 0 at shift 0, returning v; 0x8001 rotated by 1 gives
    // 0x0003.
    return (uint16_t) ((v << r) | (v >> ((16 - r) & 15)));
}

constexpr uint16_t basePatterns[2][8] = {
    { 0x0101, 0x4444, 0x0820, 0x9088, 0x1040, 0x2202, 0x4004, 0x4210 },
    { 0x0101, 0x4444, 0x2008, 0x8890, 0x4010, 0x0222, 0x0440, 0x1042 },
};
} // namespace

SchoolSequencerState::SchoolSequencerState()
{
    // Fish i = 64·b + 8·r + c: the block's base rhythm for column c, rotated by its row.
    for (int i = 0; i < numFish; ++i)
    {
        // For i = 75, b = 1, r = 1 and c = 3, so the pattern is row 1's column 3 rotated left by
        // one.
        const int b = i / 64, r = (i / 8) % 8, c = i % 8;
        defaultPattern[(size_t) i] = rotl16 (basePatterns[b % 2][c], r);
    }

    // The count is odd during the stores and ends at 2, so a reader finding an even count sees the
    // finished defaults.
    setA.sequence.fetch_add (1, std::memory_order_acq_rel);
    for (int i = 0; i < numFish; ++i)
        setA.pattern[(size_t) i].store (defaultPattern[(size_t) i], std::memory_order_relaxed);
    setA.epoch.store (0, std::memory_order_relaxed);
    setA.bars.store (0, std::memory_order_relaxed);
    setA.sequence.fetch_add (1, std::memory_order_acq_rel);
}

void SchoolSequencerState::writePattern (const std::array<uint16_t, numFish>& pattern, uint32_t epoch, int32_t bars)
{
    const juce::ScopedLock sl (writeLock);
    setB.sequence.fetch_add (1, std::memory_order_acq_rel); // odd: readers retry
    for (int i = 0; i < numFish; ++i)
        setB.pattern[(size_t) i].store (pattern[(size_t) i], std::memory_order_relaxed);
    setB.epoch.store ((int32_t) epoch, std::memory_order_relaxed);
    setB.bars.store (juce::jlimit (0, 16, (int) bars), std::memory_order_relaxed);
    setB.sequence.fetch_add (1, std::memory_order_acq_rel); // even: published
}

bool SchoolSequencerState::tryCopy (const Set& set, Snapshot& out) noexcept
{
    const auto before = set.sequence.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    for (int i = 0; i < numFish; ++i)
        out.pattern[(size_t) i] = (uint16_t) set.pattern[(size_t) i].load (std::memory_order_relaxed);
    out.epoch = (uint32_t) set.epoch.load (std::memory_order_relaxed);
    out.bars = set.bars.load (std::memory_order_relaxed);
    // Keeps the data loads from moving past the second sequence read; an unchanged count means no
    // write started during the copy.
    std::atomic_thread_fence (std::memory_order_acquire);
    return set.sequence.load (std::memory_order_relaxed) == before;
}

SchoolSequencerState::Snapshot SchoolSequencerState::readStepSnapshot() const noexcept
{
    Snapshot snapshot;
    const auto b = setB.sequence.load (std::memory_order_acquire);
    // A count of 0 means set B was never written, so the defaults in set A are read instead.
    if (b != 0 && (b & 1) == 0 && tryCopy (setB, snapshot))
        return snapshot;
    if (b != 0) // set B has been written: wait out a writer in progress
    {
        while (! tryCopy (setB, snapshot)) {}
        return snapshot;
    }
    while (! tryCopy (setA, snapshot)) {}
    return snapshot;
}
