/*
 * Runs a stereo phase vocoder: input from the live ring or from a recording read through
 * CaptureLoop is cut into windowed 1,024-sample frames. Each frame is analysed into per-bin
 * magnitude, instantaneous frequency and phase, then rebuilt by placing every partial at ratio ×
 * its frequency through the window's own spectrum. pushSample and pullLoopSample take the due
 * output from the output ring and, every 256 calls, go through processInputFrame or
 * processLoopFrame to processFrame, which calls analyse and then resynthesise. The bin tables, the
 * analysed/synthesised flags and the shared work buffer carry state between frames, and prepare
 * must run first to fill the window.
 */
#include "engine/SpectralFrameProcessor.h"
#include "core/Maths.h"

#include "engine/CaptureLoop.h"
#include "engine/StepActionProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using kestrimon::maths::pi;
using kestrimon::maths::twoPi;

// Subtracts the nearest multiple of 2π, giving a value in [−π, π]; for example 7 becomes 7 − 2π ≈
// 0.717.
double wrapPhase (double x) noexcept
{
    return x - twoPi * std::round (x / twoPi);
}

// One tap of the window's spectrum for a partial at bin position `distance` away; at the
// removable singularity |1 − 4d²| → 0 the limit is ±π/4, its sign alternating with the bin.
double kernelTap (double u, double distance, int bin) noexcept
{
    const double t = 1.0 - 4.0 * distance * distance;

    if (std::abs (t) < 1.0e-4)
        return (bin % 2 == 0) ? 0.7853982 : -0.7853982;

    return u / t;
}
} // namespace

SpectralFrameProcessor::SpectralFrameProcessor() = default;

void SpectralFrameProcessor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    // The square root of a periodic Hann window. It is applied at analysis and again at synthesis,
    // so the product of the two is a Hann window.
    for (int n = 0; n < frameSize; ++n)
        window[(size_t) n] = static_cast<float> (std::sqrt (0.5 - 0.5 * std::cos (twoPi * n / frameSize)));

    reset();
}

void SpectralFrameProcessor::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        inputRing[(size_t) c].fill (0.0f);
        outputRing[(size_t) c].fill (0.0f);
        previousPhase[(size_t) c].fill (0.0f);
        magnitude[(size_t) c].fill (0.0f);
        frequency[(size_t) c].fill (0.0f);
        phase[(size_t) c].fill (0.0f);
        synthesisPhase[(size_t) c].fill (0.0f);
    }

    analysed = false;
    synthesised = false;
    lastFreeze = false;
    writeIndex = 0;
    counter = 0;
    loopReadPosition = 0.0;
    // Starting at a full hop means the first frame is processed on the 256th call after a reset.
    hopCountdown = hop;
}

StereoSample SpectralFrameProcessor::takeOutput() noexcept
{
    // Zeroing the slot after reading lets overlap-add reuse it 4,096 samples later, so the ring
    // must stay longer than any span a frame writes ahead of counter.
    const auto slot = static_cast<size_t> (counter % outputRingSize);
    const StereoSample out { outputRing[0][slot], outputRing[1][slot] };
    outputRing[0][slot] = 0.0f;
    outputRing[1][slot] = 0.0f;
    return out;
}

StereoSample SpectralFrameProcessor::pushSample (StereoSample input, float ratio, float release, bool freeze) noexcept
{
    inputRing[0][(size_t) writeIndex] = input.left;
    inputRing[1][(size_t) writeIndex] = input.right;

    const auto out = takeOutput();

    // After this step writeIndex points at the oldest stored input, which processInputFrame reads
    // as frame sample 0.
    writeIndex = (writeIndex + 1) % frameSize;
    ++counter;

    if (--hopCountdown <= 0)
    {
        hopCountdown = hop;

        // A released freeze starts over: bin-centre frequencies, no smoothing on the first frame.
        if (lastFreeze && ! freeze)
            analysed = false;

        // outputStart is counter after its increment. A frame built after input T covers T −
        // 1,023..T, so its last sample lands at T + 1 + 1,023 = T + 1,024, the fixed latency.
        processInputFrame (0, (double) hop, ratio, release, freeze, counter);
    }

    return out;
}

StereoSample SpectralFrameProcessor::pullLoopSample (const StepActionProcessor& source) noexcept
{
    const auto out = takeOutput();
    ++counter;

    if (--hopCountdown <= 0)
    {
        hopCountdown = hop;
        // Analysing 64 recording samples per 256 output samples gives the fourfold stretch.
        processLoopFrame (source, loopReadPosition, 64.0, 1.0f, 0.45f, false, counter);
        loopReadPosition += 64.0;
    }

    return out;
}

void SpectralFrameProcessor::processInputFrame (int frameOffset, double analysisHop, float ratio, float release,
                                                bool freeze, std::int64_t outputStart) noexcept
{
    processFrame ([this, frameOffset] (int c, std::array<float, frameSize>& frame)
                  {
                      const auto& ring = inputRing[(size_t) c];

                      for (int n = 0; n < frameSize; ++n)
                      {
                          // The second modulo keeps the slot non-negative when frameOffset is
                          // negative.
                          const int slot = ((writeIndex + n + frameOffset) % frameSize + frameSize) % frameSize;
                          frame[(size_t) n] = ring[(size_t) slot] * window[(size_t) n];
                      }
                  },
                  analysisHop, ratio, release, freeze, outputStart);
}

void SpectralFrameProcessor::processLoopFrame (const StepActionProcessor& source, double frameOffset, double analysisHop,
                                               float ratio, float release, bool freeze, std::int64_t outputStart) noexcept
{
    const double base = frameOffset + source.getMeltBase();

    processFrame ([this, &source, base] (int c, std::array<float, frameSize>& frame)
                  {
                      for (int n = 0; n < frameSize; ++n)
                          frame[(size_t) n] = CaptureLoop::readLinear (source, c, (double) n + base) * window[(size_t) n];
                  },
                  analysisHop, ratio, release, freeze, outputStart);
}

template <typename FillFrame>
void SpectralFrameProcessor::processFrame (FillFrame&& fill, double analysisHop, float ratio, float release,
                                           bool freeze, std::int64_t outputStart) noexcept
{
    // A frozen spectrum is held but keeps sounding: only the analysis stops.
    if (! (freeze && analysed))
    {
        // Freeze still analyses once if nothing has been analysed yet, so there is a spectrum to
        // hold.
        for (int c = 0; c < 2; ++c)
            fill (c, frames[(size_t) c]);

        analyse (analysisHop, release);
    }

    // Runs even while frozen, so synthesisPhase keeps advancing at the held frequencies.
    resynthesise (ratio, outputStart);
    lastFreeze = freeze;
}

void SpectralFrameProcessor::analyse (double h, float release) noexcept
{
    // Per-hop smoothing coefficient, always counted with the 256-sample output hop whatever h is.
    // Release 0.5 at 48 kHz gives τ = 0.09 s, 256 / 4,320 ≈ 0.059, e ≈ 0.942.
    const double e = release > 0.0f ? std::exp (-256.0 / (((double) release * 0.14 + 0.02) * sampleRate)) : 0.0;

    for (int c = 0; c < 2; ++c)
    {
        std::copy (frames[(size_t) c].begin(), frames[(size_t) c].end(), work.begin());
        // The transform works on a buffer of 2 × frameSize, so the upper half is zeroed.
        std::fill (work.begin() + frameSize, work.end(), 0.0f);
        // With only non-negative frequencies, bin k's real and imaginary parts land at work[2k]
        // and work[2k + 1].
        fft.performRealOnlyForwardTransform (work.data(), true);

        for (int k = 0; k < numBins; ++k)
        {
            const double re = work[(size_t) (2 * k)];
            const double im = work[(size_t) (2 * k + 1)];
            const double phi = std::atan2 (im, re);
            double m = std::hypot (re, im);
            // The phase bin k's centre gains over h samples; k = 10 and h = 256 give 5π.
            const double binAdvance = twoPi * k * h / frameSize;

            if (analysed && h > 0.001)
            {
                // The wrapped deviation from the expected advance turns into a frequency in
                // radians per sample. The first frame, or a near-zero hop, falls back to the bin
                // centre.
                const double delta = wrapPhase (phi - previousPhase[(size_t) c][(size_t) k] - binAdvance);
                frequency[(size_t) c][(size_t) k] = static_cast<float> ((delta + binAdvance) / h);
            }
            else
            {
                frequency[(size_t) c][(size_t) k] = static_cast<float> (twoPi * k / frameSize);
            }

            phase[(size_t) c][(size_t) k] = static_cast<float> (phi);
            previousPhase[(size_t) c][(size_t) k] = static_cast<float> (phi);

            if (analysed)
            {
                const double held = magnitude[(size_t) c][(size_t) k];
                // Smooths in the power domain, and only after the first analysis; e = 0 at release
                // 0 keeps the new magnitude.
                m = std::sqrt ((1.0 - e) * m * m + e * held * held);
            }

            magnitude[(size_t) c][(size_t) k] = static_cast<float> (m);
        }
    }

    analysed = true;
}

void SpectralFrameProcessor::resynthesise (float ratio, std::int64_t outputStart) noexcept
{
    double energyIn = 0.0;

    for (int c = 0; c < 2; ++c)
    {
        auto& X = accumulator[(size_t) c];
        X.fill ({});

        for (int j = 1; j < numBins - 1; ++j)
        {
            const double f = (double) ratio * frequency[(size_t) c][(size_t) j];
            // Once synthesis has started, each bin advances by 256 output samples at its scaled
            // frequency. The first frame instead takes the analysis phase plus πj, the phase bin
            // j's centre gains over 512 samples (half a frame).
            double psi = synthesised ? synthesisPhase[(size_t) c][(size_t) j] + 256.0 * f
                                     : phase[(size_t) c][(size_t) j] + pi * j;
            psi = wrapPhase (psi);
            synthesisPhase[(size_t) c][(size_t) j] = static_cast<float> (psi);

            // The fractional bin position of the scaled partial: ratio 2 on bin 10's centre gives
            // b = 20. Partials at or beyond bin 512 or at or below 0 are dropped, as are
            // near-silent ones.
            const double b = frameSize * f / twoPi;
            const double m = magnitude[(size_t) c][(size_t) j];

            if (! (b > 0.0 && b < 512.0) || m < 1.0e-12)
                continue;

            energyIn += m * m;

            const int o = static_cast<int> (std::floor (b));
            // Equals cos(πb), shared by every tap of this partial.
            const double u = std::cos (pi * (b - o)) * ((o % 2 != 0) ? -1.0 : 1.0);
            const double mr = m * std::cos (psi);
            const double mi = m * std::sin (psi);
            // Eight taps, o − 3..o + 4, clamped to bins 0..511.
            const int kFirst = std::max (o - 3, 0);
            const int kLast = std::min (o + 4, 511);

            for (int k = kFirst; k <= kLast; ++k)
            {
                const double d = kernelTap (u, b - k, k);
                X[(size_t) k] += std::complex<float> ((float) (mr * d), (float) (mi * d));
            }

            // Near DC the window's spectrum of the negative-frequency image reaches the
            // positive bins: add it, conjugated.
            if (b < 4.0)
                for (int k = kFirst; k <= kLast; ++k)
                {
                    const double g = kernelTap (u, b + k, k);
                    X[(size_t) k] += std::complex<float> ((float) (mr * g), (float) (-mi * g));
                }
        }
    }

    synthesised = true;

    double energyOut = 0.0;

    for (int c = 0; c < 2; ++c)
    {
        const auto& X = accumulator[(size_t) c];
        // DC counts half in the one-sided energy. Both channels are summed, so a single gain
        // scales both and keeps their balance.
        energyOut += 0.5 * std::norm (std::complex<double> (X[0]));

        for (int k = 1; k < numBins; ++k)
            energyOut += std::norm (std::complex<double> (X[(size_t) k]));
    }

    // All partials dropped: silence, not a division by zero.
    const double gain = energyOut > 1.0e-24 ? std::sqrt (energyIn / energyOut) : 0.0;

    // Scaling by sqrt(energyIn / energyOut) makes the built spectrum's energy equal the sum of the
    // placed partials' squared magnitudes.
    for (int c = 0; c < 2; ++c)
    {
        const auto& X = accumulator[(size_t) c];

        for (int k = 0; k < numBins - 1; ++k)
        {
            work[(size_t) (2 * k)] = static_cast<float> (gain * X[(size_t) k].real());
            work[(size_t) (2 * k + 1)] = static_cast<float> (gain * X[(size_t) k].imag());
        }

        // Clears the DC imaginary part and everything from bin 512 on before the inverse
        // transform, whose real output fills work[0..1023].
        work[1] = 0.0f;
        std::fill (work.begin() + 2 * (numBins - 1), work.end(), 0.0f);
        fft.performRealOnlyInverseTransform (work.data());

        auto& ring = outputRing[(size_t) c];

        for (int n = 0; n < frameSize; ++n)
        {
            const std::int64_t position = outputStart + n;

            // Skipping positions before counter drops samples already output (for example
            // primeMelt's negative starts) and keeps the ring index non-negative.
            if (position >= counter)
                ring[(size_t) (position % outputRingSize)] += 0.5f * window[(size_t) n] * work[(size_t) n];
        }
    }
}
