/*
 * Turns an analysis peak spectrum into a filter that only attenuates, with minimum phase, and
 * renders the impulse through it. renderCorrectedImpulse chooses the path. When the spectrum's
 * transform size K equals the whole-length size F, correctImpulseWhole designs the filter with
 * integer windows and applies it with one K-point transform per channel. Otherwise
 * designCorrectionFilter designs it with fractional windows, and the kernel is trimmed and applied
 * by overlap-add. Both designs share WindowMaximum for the sliding peak and
 * minimumPhaseFromLogMagnitude for smoothing and phase. Only effectiveChannelCount channels are
 * computed; a duplicated right channel is copied afterwards.
 */
#include "builder/ImpulseCorrection.h"
#include "builder/AnalysisCommon.h"

#include "builder/ImpulseAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    using analysis_common::isCancelled;

    bool isPowerOfTwo (std::int64_t x) noexcept
    {
        // x & (x - 1) clears the lowest set bit, so a zero result means exactly one bit was set; x
        // > 0 rejects zero and negatives.
        return x > 0 && (x & (x - 1)) == 0;
    }

    /** Transform size K of a peak spectrum, or 0 when it cannot be one. */
    int analysisSizeOf (const std::vector<float>& peakSpectrum) noexcept
    {
        if (peakSpectrum.size() < 2)
            return 0;

        // d bins belong to a real transform of K = 2 (d - 1) points, e.g. 4097 bins give K = 8192.
        const auto K = 2 * static_cast<std::int64_t> (peakSpectrum.size() - 1);
        // A larger K would need a transform order the cache has no slot for.
        if (! isPowerOfTwo (K) || K > (std::int64_t { 1 } << (transformCacheSlots - 1)))
            return 0;

        return static_cast<int> (K);
    }

    /** F: the smallest power of two >= 2N, at least 2. */
    int wholeSizeFor (int N) noexcept
    {
        // Example: N = 3000 gives 2N = 6000, order 13, F = 8192; N = 1 gives order 1, F = 2.
        return 1 << std::max (1, transformOrderFor (2 * static_cast<std::int64_t> (N)));
    }

    // The impulse plus 0.16 s for the filter's ringing, never past F; at 48 kHz with N = 48000, F
    // = 131072 and the length is 48000 + 7680 = 55680.
    int correctedLength (int F, int N, double sourceRate) noexcept
    {
        const auto tail = static_cast<std::int64_t> (std::ceil (0.16 * sourceRate));
        return static_cast<int> (std::min<std::int64_t> (F, N + tail));
    }

    /** Sliding maximum over integer bins whose window ends only move forward. */
    class WindowMaximum
    {
    public:
        // Each bin enters the queue at most once, so values.size() slots always suffice.
        explicit WindowMaximum (const std::vector<float>& values) : s (values), queue (values.size()) {}

        /** Maximum of s over lo..hi (inclusive); lo and hi never decrease between calls. */
        float get (int lo, int hi) noexcept
        {
            // Pushes every bin up to hi, keeping the queued values strictly decreasing from head
            // to tail.
            while (next <= hi)
            {
                // Bins smaller than a newer one can never be the maximum again.
                while (tail > head && s[(size_t) queue[(size_t) tail - 1]] <= s[(size_t) next])
                    --tail;
                queue[(size_t) tail++] = next++;
            }

            // Indices left of the window leave from the front; the front is then the window's
            // maximum. Each index is pushed and popped once, so a full sweep is linear.
            while (head < tail && queue[(size_t) head] < lo)
                ++head;

            // An empty window (hi < lo) yields 0.
            return head < tail ? s[(size_t) queue[(size_t) head]] : 0.0f;
        }

    private:
        const std::vector<float>& s;
        std::vector<int> queue;
        int head = 0, tail = 0, next = 0;
    };

    /** Smooths the log magnitudes q (L/2 + 1 bins) across frequency and turns them into the
        minimum-phase spectrum with magnitude min(e^q, 1). */
    std::vector<std::complex<float>> minimumPhaseFromLogMagnitude (std::vector<float>& q, int L, double sourceRate)
    {
        const int half = L / 2;
        // Example: sourceRate 48000 and L = 131072 give exp(-0.183) ≈ 0.833, so u ≈ 0.167.
        const auto u = static_cast<float> (1.0 - std::exp (-sourceRate / (2.0 * L)));

        // Each pass moves a bin only the fraction u from its smoothed neighbour toward its own
        // value; running forward then backward makes the smoothing symmetric, so peaks are not
        // shifted to one side.
        for (int w = 1; w <= half; ++w)
            q[(size_t) w] = q[(size_t) w - 1] + (q[(size_t) w] - q[(size_t) w - 1]) * u;
        for (int w = half - 1; w >= 0; --w)
            q[(size_t) w] = q[(size_t) w + 1] + (q[(size_t) w] - q[(size_t) w + 1]) * u;

        auto& entry = getTransformForOrder (transformOrderFor (L));
        TransformBuffer c (static_cast<size_t> (L) + 2);

        // Log magnitudes go into the real parts of the packed spectrum, an even, real spectrum
        // whose inverse is the real cepstrum.
        for (int w = 0; w <= half; ++w)
            c[2 * (size_t) w] = q[(size_t) w];

        inverseTransformScaled (entry, c.data());

        // Folding the real cepstrum onto positive quefrencies makes the spectrum's log magnitude
        // stay q and its phase the minimum phase.
        for (int n = 1; n < half; ++n)
            c[(size_t) n] *= 2.0f;
        // Quefrencies 0 and half stay unscaled; only the ones between them are doubled.
        for (int n = half + 1; n < L; ++n)
            c[(size_t) n] = 0.0f;

        // The forward transform of the folded cepstrum gives the log spectrum: real part a is the
        // log magnitude, imaginary part b the phase.
        forwardTransform (entry, c.data());

        std::vector<std::complex<float>> H ((size_t) half + 1);

        for (int w = 0; w <= half; ++w)
        {
            const double a = c[2 * (size_t) w];
            const double b = c[2 * (size_t) w + 1];
            // q is never positive, so e^a can pass 1 only by rounding; the clamp keeps every bin a
            // pure attenuation.
            const double magnitude = std::min (std::exp (a), 1.0);
            H[(size_t) w] = { static_cast<float> (magnitude * std::cos (b)), static_cast<float> (magnitude * std::sin (b)) };
        }

        return H;
    }

    // Per-bin complex products on the packed layout (interleaved real and imaginary parts) are a
    // circular convolution in time.
    void multiplySpectrum (float* data, const std::complex<float>* spectrum, int bins) noexcept
    {
        for (int k = 0; k < bins; ++k)
        {
            const std::complex<float> x { data[2 * k], data[2 * k + 1] };
            const auto y = x * spectrum[k];
            data[2 * k] = y.real();
            data[2 * k + 1] = y.imag();
        }
    }

    /** Copies channel 0 into channel 1 when only one channel of a stereo pair was computed. */
    void copyDuplicatedChannel (juce::AudioBuffer<float>& output, int computedChannels)
    {
        // Only the stereo case where effectiveChannelCount returned 1 needs the copy.
        if (output.getNumChannels() == 2 && computedChannels == 1)
            output.copyFrom (1, 0, output, 0, 0, output.getNumSamples());
    }

    /** The filter's kernel spectrum: the first `taps` kernel samples zero-padded to `size`. */
    std::vector<std::complex<float>> kernelSpectrum (const float* kernel, int taps, int size)
    {
        auto& entry = getTransformForOrder (transformOrderFor (size));
        TransformBuffer buffer (static_cast<size_t> (size) + 2);
        // The kernel's spectrum must be taken at the block's own size so the bins line up in
        // multiplySpectrum.
        std::memcpy (buffer.data(), kernel, sizeof (float) * static_cast<size_t> (taps));
        forwardTransform (entry, buffer.data());

        std::vector<std::complex<float>> spectrum ((size_t) size / 2 + 1);
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = { buffer[2 * k], buffer[2 * k + 1] };
        return spectrum;
    }
}

void inverseTransformScaled (TransformCacheEntry& entry, float* buffer) noexcept
{
    runFftDeferralCheck (entry.size);
    entry.fft->inverseInPlace (buffer);

    const float scale = 1.0f / static_cast<float> (entry.size);
    // Only the first size floats are scaled: after the inverse they hold the time samples.
    for (int n = 0; n < entry.size; ++n)
        buffer[n] *= scale;
}

std::vector<std::complex<float>> designCorrectionFilter (const std::vector<float>& peakSpectrum, double sourceRate,
                                                         int F, double threshold)
{
    const juce::ScopedNoDenormals noDenormals;

    const int K = analysisSizeOf (peakSpectrum);
    // The negated comparison also rejects a NaN rate.
    if (K == 0 || ! (sourceRate > 0.0) || F <= 0)
        return {};

    const auto& S = peakSpectrum;
    const int d = static_cast<int> (S.size());
    const int L = K;
    // 8 Hz on the F grid, rounded up, in K-grid bins. Example: F = 262144 at 48 kHz gives
    // ceil(43.7) = 44 F bins, so 44 * 65536 / 262144 = 11 bins for K = 65536.
    const double halfWindow = std::max (std::ceil (8.0 * F / sourceRate), 1.0) * K / F;

    // Linear interpolation between neighbouring bins; at or past the last bin it returns the last
    // value.
    const auto interpolate = [&S, d] (double x)
    {
        const int i = static_cast<int> (std::floor (x));
        if (i >= d - 1)
            return static_cast<double> (S[(size_t) d - 1]);
        const double a = S[(size_t) i];
        return a + (static_cast<double> (S[(size_t) i + 1]) - a) * (x - i);
    };

    WindowMaximum window (S);
    std::vector<float> q ((size_t) L / 2 + 1);

    for (int w = 0; w <= L / 2; ++w)
    {
        const double hi = std::min (w + halfWindow, static_cast<double> (d - 1));
        const double lo = std::max (w - halfWindow, 0.0);

        // The window always holds bin w itself, so the integer range is never empty.
        double J = window.get (static_cast<int> (std::ceil (lo)), static_cast<int> (std::floor (hi)));
        // The interpolated ends catch a peak's slope beyond the integer range. The threshold floor
        // keeps threshold/J at most 1; e.g. J = 3 with threshold 1.5 gives q = ln 0.5 ≈ -0.69.
        J = std::max ({ J, interpolate (hi), interpolate (lo), threshold });
        q[(size_t) w] = std::log (static_cast<float> (threshold / J));
    }

    return minimumPhaseFromLogMagnitude (q, L, sourceRate);
}

juce::AudioBuffer<float> correctImpulseWhole (const juce::AudioBuffer<float>& impulse, double sourceRate,
                                              const std::vector<float>& peakSpectrum, double threshold)
{
    const juce::ScopedNoDenormals noDenormals;

    const int K = analysisSizeOf (peakSpectrum);
    const int N = impulse.getNumSamples();
    const int channels = effectiveChannelCount (impulse);

    if (K == 0 || N <= 0 || channels <= 0 || ! (sourceRate > 0.0))
        return {};

    const auto& S = peakSpectrum;
    const int d = static_cast<int> (S.size());
    // Example: K = 131072 at 48 kHz gives ceil(21.8) = 22 bins each side.
    const int halfWindow = static_cast<int> (std::max (std::ceil (8.0 * K / sourceRate), 1.0));

    WindowMaximum window (S);
    std::vector<float> q ((size_t) d);

    for (int i = 0; i < d; ++i)
    {
        const double J = window.get (std::max (i - halfWindow, 0), std::min (i + halfWindow, d - 1));
        // Clamping J to at least the threshold keeps every log at or below 0.
        q[(size_t) i] = std::log (static_cast<float> (std::min (threshold / std::max (J, threshold), 1.0)));
    }

    const auto H = minimumPhaseFromLogMagnitude (q, K, sourceRate);

    const int outLength = correctedLength (K, N, sourceRate);
    juce::AudioBuffer<float> output (impulse.getNumChannels(), outLength);
    output.clear();

    auto& entry = getTransformForOrder (transformOrderFor (K));
    TransformBuffer buffer (static_cast<size_t> (K) + 2);

    for (int channel = 0; channel < channels; ++channel)
    {
        // The whole buffer is zeroed first, so the part past the copied samples is zero padding.
        buffer.clear (buffer.size());
        std::memcpy (buffer.data(), impulse.getReadPointer (channel), sizeof (float) * (size_t) std::min (N, K));

        forwardTransform (entry, buffer.data());
        multiplySpectrum (buffer.data(), H.data(), K / 2 + 1);
        inverseTransformScaled (entry, buffer.data());

        output.copyFrom (channel, 0, buffer.data(), outLength);
    }

    copyDuplicatedChannel (output, channels);
    return output;
}

juce::AudioBuffer<float> renderCorrectedImpulse (const juce::AudioBuffer<float>& impulse, double sourceRate,
                                                 const std::vector<float>& peakSpectrum, double threshold,
                                                 const std::function<bool()>& shouldCancel)
{
    const juce::ScopedNoDenormals noDenormals;

    // Checked before any allocation or transform.
    if (isCancelled (shouldCancel))
        return {};

    const int K = analysisSizeOf (peakSpectrum);
    const int N = impulse.getNumSamples();
    const int channels = effectiveChannelCount (impulse);

    if (K == 0 || N <= 0 || channels <= 0 || ! (sourceRate > 0.0))
        return {};

    // The analysis covered the whole impulse exactly when its grid is the whole-length size.
    const int F = wholeSizeFor (N);

    if (K == F)
        return correctImpulseWhole (impulse, sourceRate, peakSpectrum, threshold);

    const int L = K;
    const auto H = designCorrectionFilter (peakSpectrum, sourceRate, F, threshold);

    if (isCancelled (shouldCancel))
        return {};

    // The kernel, trimmed where what is left of its tail sums to 1e-5.
    TransformBuffer kernel (static_cast<size_t> (L) + 2);
    for (size_t k = 0; k < H.size(); ++k)
    {
        kernel[2 * k] = H[k].real();
        kernel[2 * k + 1] = H[k].imag();
    }
    inverseTransformScaled (getTransformForOrder (transformOrderFor (L)), kernel.data());

    // Scans from the end, summing |kernel|; the first index where the tail sum passes 1e-5 sets
    // taps. If it never does, one tap remains.
    int taps = 1;
    double tailSum = 0.0;
    for (int n = L - 1; n >= 0; --n)
    {
        tailSum += std::abs (static_cast<double> (kernel[(size_t) n]));
        if (tailSum > 1e-5)
        {
            taps = n + 1;
            break;
        }
    }

    const int outLength = correctedLength (F, N, sourceRate);

    // A block of B points holds one hop of input convolved with the kernel without wrapping.
    // B >= 2 * taps always holds while K < F; the second bound only guards a mismatched call.
    int blockSize = 1 << transformOrderFor (std::min (std::max (8192, 2 * taps), F));
    blockSize = std::max (blockSize, 1 << transformOrderFor (2 * taps));
    const int hop = blockSize - taps + 1;
    const auto spectrum = kernelSpectrum (kernel.data(), taps, blockSize);

    // The last block may fit a smaller transform with a kernel cut to what it still reaches.
    const int lastStart = (N - 1) - ((N - 1) % hop);
    int lastSize = blockSize;
    std::vector<std::complex<float>> lastSpectrum;

    // lastStart of 0 means one block only, which keeps the full-size spectrum.
    if (lastStart >= 1)
    {
        // Kernel taps reaching past outLength are dropped, and the transform only has to hold the
        // remaining input plus lastTaps - 1 samples.
        const int lastTaps = std::min (taps, outLength - lastStart);
        const int size = 1 << transformOrderFor ((N - lastStart) + lastTaps - 1);

        if (size < blockSize)
        {
            lastSize = size;
            lastSpectrum = kernelSpectrum (kernel.data(), lastTaps, size);
        }
    }

    juce::AudioBuffer<float> output (impulse.getNumChannels(), outLength);
    output.clear();
    TransformBuffer buffer (static_cast<size_t> (blockSize) + 2);

    for (int channel = 0; channel < channels; ++channel)
    {
        const float* in = impulse.getReadPointer (channel);
        float* out = output.getWritePointer (channel);

        for (int s = 0; s < N; s += hop)
        {
            // A cancel mid-render throws away everything written so far.
            if (isCancelled (shouldCancel))
                return {};

            const bool isSmallLast = s == lastStart && lastSize < blockSize;
            const int size = isSmallLast ? lastSize : blockSize;
            const auto& blockSpectrum = isSmallLast ? lastSpectrum : spectrum;
            const int length = std::min (hop, N - s);

            // Zeroing size + 2 floats clears old data from the smaller last block too.
            buffer.clear (static_cast<size_t> (size) + 2);
            std::memcpy (buffer.data(), in + s, sizeof (float) * (size_t) length);

            auto& entry = getTransformForOrder (transformOrderFor (size));
            forwardTransform (entry, buffer.data());
            multiplySpectrum (buffer.data(), blockSpectrum.data(), size / 2 + 1);
            inverseTransformScaled (entry, buffer.data());

            // One block's linear convolution has length + taps - 1 samples; they are added onto
            // the previous block's tail, stopping at outLength.
            const int count = std::min (taps - 1 + length, outLength - s);
            for (int n = 0; n < count; ++n)
                out[s + n] += buffer[(size_t) n];
        }
    }

    copyDuplicatedChannel (output, channels);
    return output;
}
