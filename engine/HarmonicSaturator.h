#pragma once

#include "engine/VectorKernels.h"

#include <array>

/** A mono tanh saturator with second-order antiderivative anti-aliasing, run per oversampled
    sample (8x the host rate) on each corner's raw path and on the plug-in's input.

    Drive law: internal drive G = 72 * max(drive - 1, 0)^2 + 24 * drive + 1 (25 at drive 1, 121
    at drive 2); the output is normalised by sqrt(min(G, 25)) and, below drive 1, blended with
    the dry input in proportion drive. A drive at or below 1e-6 passes the input unchanged
    and re-primes the history, so that no anti-aliasing history spans a bypassed gap.

    log cosh (the antiderivative of tanh) and its own antiderivative come from shared tables
    with cubic Hermite interpolation; only the two ill-conditioned fallbacks call tanh.
    Non-finite input samples are treated as 0; the output is finite for any float input.

    Threads: the shared tables are built once per process on first use (thread-safe static
    initialisation; every constructor touches them so that they exist before audio runs) and
    are read-only afterwards. processSample runs on the one thread that owns the saturator; it
    neither allocates, locks nor frees. Latency: one sample (the anti-aliased output is centred
    on the previous input). */
class HarmonicSaturator
{
public:
    static constexpr int tableSize = 4097;            // x = i / 256 for i = 0..4096
    static constexpr double tableStepsPerUnit = 256.0;
    static constexpr double tableRange = 16.0;

    /** The shared tables: T1 = log cosh, T2 = its integral from 0, T3 = tanh, at x = i / 256. */
    struct TanhTables
    {
        std::array<double, tableSize> logCosh {};
        std::array<double, tableSize> logCoshIntegral {};
        std::array<double, tableSize> tanh {};
    };

    /** Builds the tables on first call (thread-safe), then returns them. No heap allocation. */
    static const TanhTables& getTanhTables() noexcept;

    /** Unprimed, drive unset (-1), G 1, normaliser 1. Touches the shared tables and picks the
        widest run kernel the running processor has. */
    HarmonicSaturator() noexcept;

    /** The same with the run kernel picked for the given features (AVX-512, AVX2, or none: a
        per-sample loop), so that every variant can be checked on one machine. */
    explicit HarmonicSaturator (KernelCpuFeatures features) noexcept;

    /** One oversampled sample; drive 0..2 (0 or below 1e-6 bypasses). Owner thread. */
    float processSample (float x, float drive) noexcept;

    /** One oversampled sample of a left and a right saturator with the same drive: exactly
        left.processSample (l, drive) and right.processSample (r, drive), with both channels'
        usual case (primed, drive unchanged, well-conditioned differences) computed together in
        vector lanes. Owner thread. */
    static void processStereo (HarmonicSaturator& left, HarmonicSaturator& right, float& l, float& r, float drive) noexcept;

    /** n consecutive oversampled samples in place, all with one drive: exactly processSample
        on each in order. After the first sample (which may prime the history or set the drive
        law) the samples are computed several at a time in vector lanes, each lane doing the
        scalar operations in the scalar order; the samples whose differences are ill-conditioned
        are redone with the scalar fallbacks. Owner thread. */
    void processRun (float* samples, int n, float drive) noexcept;

    /** left.processRun (l, n, drive) and right.processRun (r, n, drive). */
    static void processStereoRun (HarmonicSaturator& left, HarmonicSaturator& right, float* l, float* r, int n, float drive) noexcept;

    /** n samples of a left and a right saturator with a drive per sample: exactly processStereo
        per sample, computed as processStereoRun over each run of equal drives. */
    static void processStereoSpan (HarmonicSaturator& left, HarmonicSaturator& right, float* l, float* r,
                                   const float* drives, int n) noexcept;

    /** F1(x) = log cosh(x) from the tables (asymptotic beyond |x| = 16). */
    static double logCosh (double x) noexcept;

    /** F2(x) = the integral of log cosh from 0 to x (odd; asymptotic beyond |x| = 16). */
    static double logCoshIntegral (double x) noexcept;

    double getInternalDrive() const noexcept   { return internalDrive; }
    double getNormaliser() const noexcept      { return normaliser; }
    float getWet() const noexcept              { return wet; }
    bool isPrimed() const noexcept             { return primed; }

    /** The anti-aliasing history: the last two scaled inputs and the last F2 and divided difference. */
    struct History
    {
        double x1 = 0.0;
        double x2 = 0.0;
        double previousF2 = 0.0;
        double previousD1 = 0.0;
    };

    /** The run after its first sample: primed, drive law set. Null: per sample. */
    using UsualRunKernel = void (*) (History& history, float* samples, int n, double internalDrive,
                                     double normaliser, float wet) noexcept;

private:
    History history;
    UsualRunKernel usualRun = nullptr;
    bool primed = false;
    float lastDrive = -1.0f;
    float wet = 0.0f;
    double internalDrive = 1.0;
    double normaliser = 1.0;
};
