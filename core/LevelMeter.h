#pragma once

#include <atomic>
#include <cstdint>

/*  The stereo output meter. Per channel a decaying peak (falls by a factor e every 0.3 s, about
    29 dB per second) and a held peak (stays 2 s after its last rise, then falls at the same
    rate); for both channels together a clip indicator that stays on until 2 s pass without a
    sample of magnitude 1 or more. All values are linear magnitudes, 1 = full scale.

    Threads: the audio thread writes (pushSample); the editor reads the published values with
    getSnapshot at frame rate, without a lock. The peaks are published once every 64 samples and
    the clip flag when it changes, so the two threads rarely touch the same cache line. Each
    published value is a single atomic loaded and stored with relaxed order: they are
    independent readings, and nothing else is published through them.
*/
class LevelMeter
{
public:
    struct Snapshot
    {
        float peakLeft = 0.0f, peakRight = 0.0f;
        float heldLeft = 0.0f, heldRight = 0.0f;
        bool clip = false;
    };

    /** Preparation, while the audio thread is not running; no allocation. Sample rate in Hz,
        at least 8,000 (8,000 also for NaN or infinity); clears every working and published value. */
    void prepare (double sampleRate) noexcept;

    /** Audio thread, once per output sample. Constant work, no allocation or lock. A sample
        that is not finite counts as silence. */
    void pushSample (float left, float right) noexcept;

    /** Any thread: the last published values. */
    Snapshot getSnapshot() const noexcept;

    /** The rate prepare settled on, in Hz. */
    double getSampleRate() const noexcept { return sampleRate; }

private:
    void pushChannel (int channel, float magnitude) noexcept;

    static constexpr int publishInterval = 64;

    std::atomic<float> publishedPeak[2] { { 0.0f }, { 0.0f } };
    std::atomic<float> publishedHeld[2] { { 0.0f }, { 0.0f } };
    std::atomic<bool> clip { false };

    // Audio thread only.
    float peak[2] { 0.0f, 0.0f };
    float held[2] { 0.0f, 0.0f };
    std::int64_t holdCountdown[2] { 0, 0 };
    double sampleRate = 48000.0;
    float decay = 0.0f;
    std::int64_t holdSamples = 96000;   // 2 s at sampleRate, truncated
    int publishCounter = 0;
    std::int64_t clipCountdown = 0;
};
