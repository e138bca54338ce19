#pragma once

#include "core/LinearSmoother.h"
#include "platform/ZeroPageBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

/** Three of the per-fish effects that shape a voice inside its fish row: the collapse
    diffusion, the formant bank and the closing pan-and-size stage (the wash has its own file).

    Each belongs to one FishVoice. prepare (message thread, audio stopped) allocates the delay
    lines in fresh zero pages (ZeroPageBlock: no resident memory until written; where a
    real-time thread will write them, makeResident on an ordinary thread first); reset clears
    them; process runs once per sample on the row that renders the fish (a real-time worker or
    the audio thread) and neither allocates nor locks. */

/** Three all-pass delay lines in series and a one-pole low-pass, faded in by evolvecollapse:
    a short diffuse smear that darkens as the school collapses. */
class CollapseDiffuser
{
public:
    static constexpr int numLines = 3;

    /** Lines of max (1, int ((0.0031 + 0.0053·k) × rate × (1 + 0.013 × (fish mod 11)))) frames,
        cleared. Allocates. */
    void prepare (double rate, int fish);
    /** Faults the lines in without changing them. Not for the audio thread. */
    void makeResident() const noexcept { memory.populate(); }
    const ZeroPageBlock& getMemory() const noexcept { return memory; }
    /** Lines, positions and low-pass state to 0; the smoothers keep their values. */
    void reset() noexcept;

    /** The block's targets: amount := collapse, low-pass coefficient for 15 kHz at collapse
        0 falling to 3 kHz at 1. */
    void setTargets (float collapse, double rate) noexcept;

    /** One stereo sample in place. */
    void process (float& left, float& right) noexcept
    {
        const float a = amount.getNextValue();
        const float lp = lowPass.getNextValue();
        if (a < 1e-7f)
            return;

        float x[2] = { left, right };
        for (int k = 0; k < numLines; ++k)
        {
            // As in the size stage: the frames a few samples on, before the chain needs them.
            int ahead = positions[k] + lookAheads[k];
            if (ahead >= lengths[k]) ahead -= lengths[k];
            __builtin_prefetch (lines[k] + 2 * ahead, 1, 3);
            float* d = lines[k] + 2 * positions[k];
            for (int ch = 0; ch < 2; ++ch)
            {
                const float y = d[ch] - 0.45f * x[ch];
                d[ch] = x[ch] + 0.45f * y;
                x[ch] = y;
            }
            if (++positions[k] >= lengths[k])
                positions[k] = 0;
        }
        state[0] += lp * (x[0] - state[0]);
        state[1] += lp * (x[1] - state[1]);
        left += a * (state[0] - left);
        right += a * (state[1] - right);
    }

    LinearSmoother lowPass { 1.0f };
    LinearSmoother amount { 0.0f };
    bool fastRamp = false;

    int getLength (int k) const noexcept { return lengths[k]; }

private:
    ZeroPageBlock memory;
    float* lines[numLines] {};          // interleaved left/right frames, in memory
    static constexpr int prefetchFrames = 16; // two cache lines of stereo frames ahead
    int lengths[numLines] {};
    int positions[numLines] {};
    int lookAheads[numLines] {};        // min (prefetchFrames, length − 1): one wrap at most
    float state[2] {};
    float lowPassCollapse = std::numeric_limits<float>::quiet_NaN(); // the low-pass target's inputs (NaN: none yet)
    double lowPassRate = 0.0;
    float lowPassTarget = 1.0f;
};

/** Three band-pass state-variable filters (damping 0.75, in double) at formant frequencies
    that follow the fish's formant value; their sum is mixed in by |formant|, so a formant of
    0 is transparent (and costs nothing: the filters rest at 0 while it is exactly 0).
    Coefficients glide over 32 samples and are re-aimed every 32 samples. */
class FormantBank
{
public:
    void prepare (double rate) noexcept;
    /** States 0, cache empty (99), countdown 0; the glides keep their coefficients. */
    void reset() noexcept;

    /** One stereo sample in place, at the smoothed formant value phi (−1..1). */
    void process (float& left, float& right, float phi) noexcept
    {
        if (phi == 0.0f && resting) // a resting bank passes the sample as it is, at no cost
            return;
        // Copies go to the out-of-line filters (see ResonatorBank::process).
        float l = left, r = right;
        processFilters (l, r, phi);
        left = l;
        right = r;
    }

    double getCoefficientTarget (int band) const noexcept { return bands[band].gTarget; }

private:
    void processFilters (float& left, float& right, float phi) noexcept;

    struct Band
    {
        double state1[2] {}, state2[2] {};
        double g = 0.0, h = 1.0, gStep = 0.0, gTarget = 0.0;
    };
    Band bands[3];
    double rate = 48000.0;
    float cached = 99.0f;
    int32_t countdown = 0;
    bool resting = false;
};

/** The voice's last stage: equal-power pan into the row's side signal, then a mid/side width
    with an all-pass decorrelator on the side for sizes above 1 (size ≤ 0.5 is mono, 1 is
    transparent apart from the pan). */
class SizeStage
{
public:
    /** Delay lines of max (1, int (0.0031·rate)) and max (1, int (0.0179·rate)), cleared.
        Allocates. */
    void prepare (double rate);
    /** Faults the lines in without changing them. Not for the audio thread. */
    void makeResident() const noexcept { memory.populate(); }
    const ZeroPageBlock& getMemory() const noexcept { return memory; }
    void reset() noexcept;

    /** Pans y by p (−1..1; non-finite → 0), adds the panned pair into side[0..1], then adds
        the sized pair into out[0..1]. */
    void process (float yL, float yR, float p, float size, float* sideL, float* sideR, float* outL, float* outR) noexcept
    {
        p = std::isfinite (p) ? std::clamp (p, -1.0f, 1.0f) : 0.0f;
        if (p != cachedPan) // the pan rests between glides: two square roots a glide step, not a sample
        {
            cachedPan = p;
            panLeft = std::sqrt (std::max (0.0f, 1.0f - p));
            panRight = std::sqrt (std::max (0.0f, 1.0f + p));
        }
        const float l = yL * panLeft;
        const float r = yR * panRight;
        *sideL += l;
        *sideR += r;

        const float mid = 0.5f * (l + r);
        const float side = 0.5f * (l - r);
        // The lines' frames were last touched blocks ago and have left the first-level cache:
        // ask for the ones a few samples on now, so the reads in the chain below find them.
        {
            int ahead1 = position1 + lookAhead1, ahead2 = position2 + lookAhead2;
            if (ahead1 >= length1) ahead1 -= length1;
            if (ahead2 >= length2) ahead2 -= length2;
            __builtin_prefetch (line1 + ahead1, 1, 3);
            __builtin_prefetch (line2 + ahead2, 1, 3);
        }
        float& d1 = line1[position1];
        const float a1 = d1 - 0.55f * mid;
        d1 = mid + 0.55f * a1;
        float& d2 = line2[position2];
        const float a2 = d2 - 0.55f * a1;
        d2 = a1 + 0.55f * a2;
        if (++position1 >= length1) position1 = 0;
        if (++position2 >= length2) position2 = 0;

        if (size != cachedSize)
        {
            cachedSize = size;
            sideGain = std::clamp (2.0f * size - 1.0f, 0.0f, 1.0f);
            const float e = std::clamp (size - 1.0f, 0.0f, 2.0f);
            decorrelationGain = 0.35f * e / std::sqrt (1.0f + 6.25f * e * e);
        }
        const float sized = side * sideGain + (a1 - a2) * decorrelationGain;
        *outL += mid + sized;
        *outR += mid - sized;
    }

    float getSideGain() const noexcept { return sideGain; }
    float getDecorrelationGain() const noexcept { return decorrelationGain; }

private:
    static constexpr int prefetchSamples = 32; // two cache lines ahead
    ZeroPageBlock memory;
    float* line1 = nullptr;  // both in memory
    float* line2 = nullptr;
    int length1 = 0, length2 = 0;
    int lookAhead1 = 0, lookAhead2 = 0;   // min (prefetchSamples, length − 1): one wrap at most
    int position1 = 0, position2 = 0;
    float cachedSize = -1.0f;
    float sideGain = 1.0f, decorrelationGain = 0.0f;
    float cachedPan = 2.0f;               // outside −1..1: the gains below are not computed yet
    float panLeft = 1.0f, panRight = 1.0f;
};
