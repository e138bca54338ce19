#pragma once

#include "engine/ModeMorph.h"
#include "engine/PeakLimiter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** The last stage of the master path: a lookahead multiband peak limiter.

    Two all-pass phase stages (200 Hz and 10 kHz) and the input gain come first. The signal is
    split into 26 bands spaced evenly on the mel scale (25 Butterworth low-passes, the bands
    their differences, so the bands sum back to the input). Per sample a solver finds band
    gains that keep the output under 0.985 x the ceiling while cutting loud bands more than
    quiet ones; the gains are held for the lookahead, attack in 0.4 ms, release per band, and
    are applied to the signal delayed by the lookahead. An anti-aliased soft clip rounds off
    what is left and a 2 ms lookahead PeakLimiter catches the remainder, so no output sample
    exceeds the ceiling (0.8912509 at the fixed -1 dB) while the stage is active.

    A host bypass crossfades in 10 ms to the clamped dry input delayed by the same latency;
    the processed path keeps running underneath.

    Latency: getLookahead() + getLimiterHold() samples (192 + 96 at 48 kHz, 177 + 89 at
    44.1 kHz); the processor adds both to its reported latency.
    Thread: `prepare`, `setSettings` and `reset` while no audio runs (prepare allocates the
    rings); `process` on the audio thread, no allocation, no lock.
    Precision: filter states and coefficients double, audio float. Not-a-number or infinite
    input becomes 0 and finite input is clamped to +-64 before anything else.
*/
class MelBandDynamics
{
public:
    static constexpr int numBands = 26;
    static constexpr int numFilters = numBands - 1;

    struct Settings
    {
        float drive = 0.0f;        // dB, 0..24
        float ceiling = -1.0f;     // dB, -12..0
        float release = 100.0f;    // ms, 20..500
        float blend = 0.65f;       // 0..1, share of the spectral solution
        float transient = 0.0f;    // 0..1, how much transients are spared
        float outputGain = 0.0f;   // dB, 0..6
        float knee = 0.5f;         // 0..1
        bool compensate = false;
        bool bypass = false;
        int lowEdgeMode = 0;       // ModeMorph mode of the 200 Hz stage
        int highEdgeMode = 0;      // ModeMorph mode of the 10 kHz stage
    };

    /** Peaks and reductions of the last process call, rebuilt by every call. */
    struct BlockStatistics
    {
        float inputPeak = 0.0f;
        float outputPeak = 0.0f;
        float limiterReductionDb = 0.0f;
        float bandReductionDb[numBands] {};
    };

    /** Rate 48 kHz, lookahead 192, hold 48; filters, rings and phase stages zero. Call
        prepare before processing. */
    MelBandDynamics();

    /** sampleRate in Hz, clamped to 8,000..384,000. Designs the band filters, sizes the rings,
        applies the fixed settings (drive 0, ceiling -1 dB, release 100 ms, blend 0.65,
        transient 0, output 0 dB, knee 0.5) without ramping, then resets. Allocates. */
    void prepare (double sampleRate);

    /** Clamps the record in place, stores it and sets the smoother targets and per-band
        release coefficients. */
    void setSettings (Settings& newSettings) noexcept;

    /** Clears filters, rings, followers and the limiter; gains 1; active 1. */
    void reset() noexcept;

    /** Processes numSamples samples in place. numChannels 1 or 2; with one channel it serves as
        both left and right and only it is written. bypassed ramps to the delayed dry input in
        10 ms. */
    void process (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept;

    /** The first latency value: max (1, ceil (0.004 * rate)) samples. */
    int getLookahead() const noexcept { return lookahead; }

    /** The second latency value: the peak limiter's hold, max (1, ceil (0.002 * rate)). */
    int getLimiterHold() const noexcept { return limiter.getHold(); }

    double getRate() const noexcept { return rate; }
    const Settings& getSettings() const noexcept { return settings; }
    const BlockStatistics& getBlockStatistics() const noexcept { return statistics; }

    /** The per-sample band-gain solver: gains for the 26 left and right band values (whose
        sums are the samples) so that both sums stay at or under threshold, cutting each band
        in proportion to its weight, blended with the broadband gain by blend (0..1). */
    static void solveBandGains (const float* bandsLeft, const float* bandsRight, const float* weights,
                                float threshold, float blend, float* gains) noexcept;

    /** The knee: x up to 1 - k, then a parabola to the level 1 at 1 + k, k = (1 - knee) * 0.2.
        In float. */
    static float softClip (float x, float knee) noexcept;

    /** An antiderivative of softClip (x) - x, in double; the soft clip's anti-aliasing takes
        its difference quotient. */
    static double softClipResidualIntegral (double x, float knee) noexcept;

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    struct BandFrame
    {
        float left[numBands];
        float right[numBands];
    };

    struct TransientFrame
    {
        float amount[numBands];
    };

    struct StereoPair
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    // The 25 low-passes of one channel; b2 equals b0.
    struct BandFilterBank
    {
        double b0[numFilters] {}, b1[numFilters] {}, a1[numFilters] {}, a2[numFilters] {};
        double s1[numFilters] {}, s2[numFilters] {};
    };

    void splitBands (BandFilterBank& bank, double x, float* bands) noexcept;
    double clipSample (double x, double& previous, float knee) noexcept;

    std::vector<BandFrame> frameRing;
    std::vector<TransientFrame> transientRing;
    std::vector<StereoPair> inputRing;
    std::vector<StereoPair> dryRing;
    PeakLimiter limiter;
    int lookahead = 192;
    int frameIndex = 0, dryIndex = 0;
    float attackCoefficient = 0.0f;
    double rate = 48000.0;
    Settings settings;
    ModeMorph lowEdge, highEdge;
    BlockStatistics statistics;
    BandFilterBank bandFilters[2];
    float smoothedGain[numBands];
    float heldGain[numBands];
    float releaseCoefficient[numBands] {};
    float fastFollower[numBands] {};
    float slowFollower[numBands] {};
    std::int32_t holdCounter[numBands] {};
    double previousClipInput[2] {};
    int holdLength = 48;
    float fastCoefficient = 0.99f;
    float slowCoefficient = 0.99f;
    Smoother inputGain, outputGain, spectralBlend, transientAmount, knee, compensation;
    Smoother active;
};
