#pragma once

#include "engine/StepActionProcessor.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace steptest
{
/** A steady sixteen-step sequence of equal steps, as the render step would describe it in
    its step records: sample n of the run belongs to step (n ÷ samplesPerStep) mod 16. */
struct StepSequence
{
    std::array<int, 16> values {};
    int samplesPerStep = 4800;
    double rate = 48000.0;
    float smooth = 0.0f;

    StepEvent at (long n) const
    {
        StepEvent e;
        const long inCycle = (long) samplesPerStep * 16;
        e.step = (int) ((n / samplesPerStep) % 16);
        e.cycle = n / inCycle;
        e.mode = values[(size_t) e.step];
        e.previousMode = values[(size_t) ((e.step + 15) % 16)];
        e.nextMode = values[(size_t) ((e.step + 1) % 16)];
        e.smooth = smooth;
        e.position = (double) (n % samplesPerStep) / samplesPerStep;
        e.stepSeconds = samplesPerStep / rate;
        e.running = true;
        return e;
    }
};

struct StereoSignal
{
    std::vector<float> left, right;

    size_t size() const { return left.size(); }
    StereoSample operator[] (size_t i) const { return { left[i], right[i] }; }
};

inline StereoSignal noise (size_t n, unsigned seed, float level = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-level, level);
    StereoSignal s;
    s.left.resize (n);
    s.right.resize (n);

    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = d (rng);
        s.right[i] = d (rng);
    }

    return s;
}

/** Runs samples [first, first + count) of the sequence through the processor. */
inline StereoSignal run (StepActionProcessor& p, const StepSequence& sequence, const StereoSignal& input, long first, long count)
{
    StereoSignal out;
    out.left.resize ((size_t) count);
    out.right.resize ((size_t) count);

    for (long i = 0; i < count; ++i)
    {
        const auto y = p.process (input[(size_t) (first + i)], sequence.at (first + i));
        out.left[(size_t) i] = y.left;
        out.right[(size_t) i] = y.right;
    }

    return out;
}

/** Plain reference: Hann-windowed DFT magnitude at one bin of x[start .. start + 1023],
    scaled so that a full-scale bin-centre sinusoid reads 1. */
inline double dftMagnitude (const std::vector<float>& x, size_t start, int bin)
{
    const double twoPi = 6.283185307179586476925;
    double re = 0.0, im = 0.0;

    for (int n = 0; n < 1024; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (twoPi * n / 1024.0);
        re += w * x[start + (size_t) n] * std::cos (twoPi * bin * n / 1024.0);
        im -= w * x[start + (size_t) n] * std::sin (twoPi * bin * n / 1024.0);
    }

    return std::hypot (re, im) / 256.0;
}

inline int strongestBin (const std::vector<float>& x, size_t start)
{
    int best = 0;
    double bestMagnitude = -1.0;

    for (int k = 1; k < 512; ++k)
        if (const double m = dftMagnitude (x, start, k); m > bestMagnitude)
        {
            bestMagnitude = m;
            best = k;
        }

    return best;
}

inline double rms (const std::vector<float>& x, size_t start, size_t count)
{
    double sum = 0.0;

    for (size_t i = start; i < start + count; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) count);
}
} // namespace steptest
