#pragma once

#include "engine/VectorKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/** One bank of the resonance suppressor: up to 48 narrow peaking cuts on a fixed logarithmic
    grid, each driven by how far its band's energy stands above the bands around it.

    Three bank types share the code and differ only in their grid:
      - typeMain (2): 48 bands, 120 Hz .. min(0.42 * rate, upperLimit), taper from 0.85 * top;
      - typeLow  (0): 32 bands, 20 Hz .. 1000 Hz, taper from 650 Hz;
      - typeSub  (1): 20 bands, 10 Hz .. 150 Hz, taper from 85 Hz.

    Every band has a detector band-pass (k = 0.125) with a 45 ms power follower and a peaking
    filter (Q 4 at unity gain) in series with the others. Gains are recomputed every 32 samples
    (attack 45 ms, release 300 ms, at most 6 dB * weight * amount of cut per band); between
    updates the peaking coefficients move linearly, so no transcendental function runs per
    sample. Filter states and coefficients are double; audio is float.

    Threads: prepare on the message thread while no audio runs; reset and process on the one
    thread that owns the bank (audio thread or a real-time worker). Neither reset nor process
    allocates, locks or frees. No latency. */
class SootheBank
{
public:
    static constexpr int maxBands = 48;
    static constexpr int updateInterval = 32;   // samples between gain updates
    static constexpr int typeLow = 0;
    static constexpr int typeSub = 1;
    static constexpr int typeMain = 2;

    /** 32 active bands, all records zero with weight 1; not usable before prepare. The band
        loops run on the widest vectors the features allow (KernelCpuFeatures::current() by
        default); every choice gives the same bits. */
    SootheBank() noexcept;
    explicit SootheBank (KernelCpuFeatures) noexcept;

    /** The vectors the band loops run on: pairs of doubles (SSE2), AVX2 or AVX-512. */
    enum class BandVectors { pairs, avx2, avx512 };
    BandVectors getBandVectors() const noexcept    { return bandVectors; }

    /** Computes the coefficients and the band grid for sampleRate (Hz) and bank type (0..2);
        upperLimit (Hz) caps the top band of the main type only. Clears every band to unity
        gain and the amount smoother to 0 with a 60 ms ramp. Message thread; no allocation. */
    void prepare (double sampleRate, int type, double upperLimit) noexcept;

    /** Back to unity gain: detector and bell states, powers and gains zero, countdown 32,
        amount smoother at 0 and not ramping. The grid and the weights stay. */
    void reset() noexcept;

    /** Processes channels 0 and 1 of buffer in place over numSamples samples.
        amount (0..1, clamped) is the target of the 60 ms amount smoother. sideChain, when
        given, feeds the detectors instead of the buffer (the buffer is still what is cut).
        perSampleAmount, when given, holds numSamples amounts that replace the smoother
        (used unclamped). Non-finite samples are read as 0 so that no filter state is ever
        poisoned. Owner thread; no allocation. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples, float amount,
                  const juce::AudioBuffer<float>* sideChain = nullptr,
                  const float* perSampleAmount = nullptr) noexcept;

    /** The 32-sample gain update: new targets from the band powers, attack or release
        smoothing, new peaking targets and per-sample increments. Returns the reduction value
        (largest current cut in dB, >= 0). Called by process; public for tests. */
    float updateGains (float amount) noexcept;

    /** Largest current cut over all bands in dB as a positive number; 0 when none. */
    float getReductionDb() const noexcept          { return reductionDb; }

    int getNumBands() const noexcept               { return numBands; }
    double getCentreHz (int band) const noexcept   { return bands[(size_t) band].centre; }
    float getWeight (int band) const noexcept      { return bands[(size_t) band].weight; }
    /** Current gain of a band in dB (<= 0 in use). */
    float getGainDb (int band) const noexcept      { return bands[(size_t) band].currentGain; }
    /** Current mix coefficient of a band's peaking filter (0 = no change). */
    double getBellMix (int band) const noexcept    { return bands[(size_t) band].bellM1; }
    double getAttackCoefficient() const noexcept   { return attackCoefficient; }
    double getReleaseCoefficient() const noexcept  { return releaseCoefficient; }

private:
    struct Band
    {
        double centre = 0.0;
        double g = 0.0;
        double detectorA1 = 0.0, detectorA2 = 0.0, detectorA3 = 0.0;
        double power = 0.0;
        double bellA1 = 0.0, bellA2 = 0.0, bellA3 = 0.0;
        double bellM1 = 0.0;
        double a1Increment = 0.0, m1Increment = 0.0;
        float currentGain = 0.0f;
        float targetGain = 0.0f;
        float weight = 1.0f;
        // The peaking targets of the last gain the update turned into coefficients: a gain that
        // has not changed (at rest, or settled) needs no pow and no divisions.
        float targetsGain = 0.0f;
        double targetA1 = 0.0, targetM1 = 0.0;
        double detectorState[4] {};   // s1 left, s1 right, s2 left, s2 right
        double bellState[4] {};       // s1 left, s1 right, s2 left, s2 right
    };

    // A left/right pair of doubles (one operation serves both channels).
    using Pair = double __attribute__ ((vector_size (16)));

    // A run of samples worked through at once, cut into spans that end at gain updates (the
    // first may be short, the last may end before its update).
    static constexpr int maxRun = 256;
    static constexpr int maxSpans = maxRun / updateInterval + 1;
    struct Spans
    {
        int end[maxSpans];   // one past each span's last sample, from the run's start
        int count = 0;
    };

    void setBellToUnity (Band&) noexcept;
    void setBellTargets (Band&, float gain) noexcept;

    // The run's gain updates, made before any bell runs (they depend on the detectors, the
    // amount and the coefficient ramps only, never on the bells' audio): the peaking increments
    // of every span into the schedules, the band powers at each update from powerAtSpanEnd.
    void scheduleGains (const Spans&, int spanStart, const float* perSampleAmount) noexcept;

    // Count neighbouring bands over a whole run: the detectors and power followers (each
    // band's power at every span end into powerAtSpanEnd), and the bells (a wavefront, each
    // band after the one before it at the same sample, taking each span's increments from the
    // schedules as it enters the span).
    template <int Count>
    static void runDetectors (Band* group, const Pair* in, const Spans&, double followerCoeff, double* powers) noexcept;
    template <int Count>
    static void runBells (Band* group, Pair* y, const Spans&, const double* a1Steps, const double* m1Steps) noexcept;
    // Where the processor has AVX-512, WideBands<8> takes the bands sixteen at a time, four
    // bands' left/right pairs to a vector of eight doubles; with AVX2 only, WideBands<4> takes
    // them eight at a time, two bands' pairs to a vector. The pair code above takes the bands
    // left over, and all of them elsewhere. The same results either way. SootheBankWide.h
    // defines WideBands: one body, compiled for each width.
    template <int Lanes> struct WideBands;
    // Bells whose m1 is zero all run long leave every sample that is not a zero as it is; then
    // every band sees the run's input and the bands run side by side like the detectors.
    bool bellsPassThrough (const Spans&, const Pair* y) const noexcept;

    int numBands = 32;
    BandVectors bandVectors = BandVectors::pairs;
    std::array<Band, maxBands> bands {};
    double followerCoefficient = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    int32_t updateCountdown = updateInterval;
    // Per span of the current run and band (row stride maxBands): the power at the span's end,
    // and the peaking increments in effect during the span.
    double powerAtSpanEnd[maxSpans][maxBands] {};
    double a1Schedule[maxSpans][maxBands] {};
    double m1Schedule[maxSpans][maxBands] {};
    float reductionDb = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoother;

    JUCE_LEAK_DETECTOR (SootheBank)
};
