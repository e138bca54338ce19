#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The school pattern (a 16-step trigger mask per fish), its epoch and bar count.

    Two published sets: A, written once at construction with the default pattern, and B,
    written by Init preset and by state reads under this object's lock. Readers on any thread
    copy without the lock under the sets' sequence counters (odd while a write is running). */
class SchoolSequencerState
{
public:
    static constexpr int numFish = 256;

    struct Snapshot
    {
        std::array<uint16_t, numFish> pattern {};
        uint32_t epoch = 0;
        int32_t bars = 0;
    };

    SchoolSequencerState();

    /** Entry i of the built-in pattern. */
    uint16_t getDefaultPattern (int fish) const noexcept { return defaultPattern[(size_t) fish]; }

    /** Message or builder thread: publishes a new pattern (set B); bars clamped to 0..16. */
    void writePattern (const std::array<uint16_t, numFish>& pattern, uint32_t epoch, int32_t bars);

    /** Any thread, lock-free: set B once it has been written, else set A. */
    Snapshot readStepSnapshot() const noexcept;

private:
    struct Set
    {
        std::array<std::atomic<int32_t>, numFish> pattern {};
        std::atomic<int32_t> epoch { 0 };
        std::atomic<int32_t> bars { 0 };
        std::atomic<int64_t> sequence { 0 };
    };

    static bool tryCopy (const Set& set, Snapshot& out) noexcept;

    std::array<uint16_t, numFish> defaultPattern {};
    Set setA, setB;
    juce::CriticalSection writeLock;
};
