#include "evolve/WashProcessor.h"
#include "evolve/GrainTables.h"
#include "evolve/Hashes.h"
#include "evolve/PeriodicHann.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

void WashProcessor::prepare (double r, int fish)
{
    rate = r;
    window = sharedPeriodicHann<frameSize>();
    // Fresh zeros are the cleared state: nothing writes them until the voice runs.
    memory.reset (sizeof (Buffers));
    buffers = std::launder (static_cast<Buffers*> (memory.data()));
    // The transform's work buffers are the voice's own pages too (the 256 voices' heap copies
    // would be resident whether Evolve runs or not). Only in-place transforms run here, so the
    // frame buffer doubles as the spare one.
    fft = SimdFFTHolder (frameSize, false, buffers->buffer);
    fft.fft->lendScratch (buffers->scratch[0], buffers->scratch[1]);
    seed = 357937u + 9176u * (uint32_t) fish;
    staggerSamples = (37 * fish) % 256;
    drainedSamples = frameSize;
    amount.reset ((int) std::floor (0.1 * rate));
    amount.setCurrentAndTargetValue (0.0f);
    fastRamp = false;
    target = 0.0f;
    stagger();
}

void WashProcessor::reset() noexcept
{
    std::memset (buffers->inputRing, 0, sizeof buffers->inputRing);
    std::memset (buffers->outputRing, 0, sizeof buffers->outputRing);
    std::memset (buffers->power, 0, sizeof buffers->power);
    std::memset (buffers->phase, 0, sizeof buffers->phase);
    drainedSamples = frameSize;
    position = 0;
    countdown = hop;
}

void WashProcessor::resetStaggered() noexcept
{
    reset();
    stagger();
}

void WashProcessor::stagger() noexcept
{
    state = seed;
    position = staggerSamples;
    countdown = hop - staggerSamples;
}

void WashProcessor::processFrame() noexcept
{
    const auto& sine = getSineTable4096();
    const float b = (float) std::exp (-(double) hop / ((2.5 * target * target + 0.025) * rate));
    // The transform's inverse is unscaled; 2/3 restores unity under Hann² at a quarter hop.
    constexpr float outputScale = 0.6666667f / (float) frameSize;
    auto& inputRing = buffers->inputRing;
    auto& outputRing = buffers->outputRing;
    auto& power = buffers->power;
    auto& phase = buffers->phase;
    float* buffer = buffers->buffer;
    drainedSamples = 0;

    auto lookup = [&sine] (float cycles) noexcept
    {
        const float x = cycles * 4096.0f;
        const int i = std::min ((int) x, 4095);
        const float f = x - (float) i;
        return sine[(size_t) i] + f * (sine[(size_t) i + 1] - sine[(size_t) i]);
    };

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* in = inputRing[ch];
        for (int n = 0; n < frameSize; ++n)
            buffer[n] = in[(position + n) & (frameSize - 1)] * window[n];
        fft.fft->forwardInPlace (buffer);

        float* p = power[ch];
        float* ph = phase[ch];
        for (int k = 0; k < bins; ++k)
        {
            const float re = buffer[2 * k], im = buffer[2 * k + 1];
            p[k] = (re * re + im * im) * (1.0f - b) + b * p[k];
            state = xorshift32 (state);
            const float jitter = ((float) (state >> 8) * 0x1p-24f - 0.5f) * 0.3f;
            float next = ph[k] + (float) k * 0.25f + jitter;
            next -= std::floor (next);
            ph[k] = next;
            float cosinePhase = next + 0.25f;
            cosinePhase -= std::floor (cosinePhase);
            const float amplitude = std::sqrt (p[k]);
            buffer[2 * k] = amplitude * lookup (cosinePhase);
            buffer[2 * k + 1] = amplitude * lookup (next);
        }
        buffer[1] = 0.0f;
        buffer[frameSize + 1] = 0.0f;
        fft.fft->inverseInPlace (buffer);

        float* out = outputRing[ch];
        for (int n = 0; n < frameSize; ++n)
            out[(position + n) & (frameSize - 1)] += buffer[n] * window[n] * outputScale;
    }
}
