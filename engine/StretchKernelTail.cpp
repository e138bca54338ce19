#include "engine/StretchKernelTail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

template <int N, int M>
StretchKernel::Tail<N, M>::Spectrum::Spectrum()
    : re (static_cast<size_t> (storedBins), 0.0f), im (static_cast<size_t> (storedBins), 0.0f)
{
}

template <int N, int M>
void StretchKernel::Tail<N, M>::Spectrum::clear() noexcept
{
    std::fill (re.begin(), re.end(), 0.0f);
    std::fill (im.begin(), im.end(), 0.0f);
}

//==============================================================================
template <int N, int M>
StretchKernel::Tail<N, M>::Tail (const float* taps, int count)
    : transform (2 * N)
{
    jassert (count >= 1);
    partitionCount = std::max (1, (count + N - 1) / N);
    allocateState();

    auto spectra = std::make_shared<std::vector<Spectrum>> (static_cast<size_t> (partitionCount));
    for (int i = 0; i < partitionCount; ++i)
    {
        float* w = work.get();
        std::fill (w, w + 4 * N, 0.0f);
        const int length = std::min (N, count - i * N);
        std::copy (taps + i * N, taps + i * N + length, w);
        transform.fft->forwardInPlace (w);
        auto& s = (*spectra)[static_cast<size_t> (i)];
        for (int k = 0; k <= N; ++k)
        {
            s.re[static_cast<size_t> (k)] = w[2 * k];
            s.im[static_cast<size_t> (k)] = w[2 * k + 1];
        }
        s.valid = true;
    }
    partitions = std::move (spectra);
    reset();
}

template <int N, int M>
StretchKernel::Tail<N, M>::Tail (const Tail& other, CloneTag)
    : transform (2 * N), partitions (other.partitions), partitionCount (other.partitionCount)
{
    allocateState();
    reset();
}

template <int N, int M>
void StretchKernel::Tail<N, M>::allocateState()
{
    ring.resize (static_cast<size_t> (partitionCount));
    work.reset (SimdFFT::allocateAligned (static_cast<size_t> (4 * N)));
    std::fill (work.get(), work.get() + 4 * N, 0.0f);
    input.assign (static_cast<size_t> (N), 0.0f);
    output.assign (static_cast<size_t> (N), 0.0f);
    overlap.assign (static_cast<size_t> (N), 0.0f);
    blockFactors.assign (static_cast<size_t> (N), 1.0);
    multiplyAccumulate = selectComplexMultiplyAccumulateKernel();
    blockTime = 0.0;
    gain = 1.0;
    firstFactor = 1.0;
    constantFactor = true;
    fill = 0;
    ringIndex = 0;
    nextPartition = 1;
}

template <int N, int M>
std::unique_ptr<StretchKernel::Tail<N, M>> StretchKernel::Tail<N, M>::clone() const
{
    return std::unique_ptr<Tail> (new Tail (*this, CloneTag {}));
}

template <int N, int M>
void StretchKernel::Tail<N, M>::reset() noexcept
{
    nextPartition = 1;
    fill = 0;
    ringIndex = 0;
    blockTime = 0.0;
    gain = 1.0;
    std::fill (blockFactors.begin(), blockFactors.end(), 1.0);
    std::fill (input.begin(), input.end(), 0.0f);
    std::fill (output.begin(), output.end(), 0.0f);
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    accumulator.clear();
    for (auto& slot : ring)
    {
        slot.valid = false;
        slot.time = 0.0;
    }
}

template <int N, int M>
void StretchKernel::Tail<N, M>::setPhase (int newFill, int newRingIndex, int newNextPartition) noexcept
{
    fill = newFill;
    ringIndex = newRingIndex;
    nextPartition = newNextPartition;
}

//==============================================================================
template <int N, int M>
void StretchKernel::Tail<N, M>::accumulatePartition (int h) noexcept
{
    const auto& x = ring[static_cast<size_t> ((ringIndex + h) % partitionCount)];
    if (! x.valid)
        return;
    // The ring block is weighted to its own block end; bring it to the previous block end.
    const auto w = static_cast<float> (std::exp (std::min (0.0, x.time - blockTime)));
    if (w < 1.0e-20f)
        return;
    const auto& p = (*partitions)[static_cast<size_t> (h)];
    multiplyAccumulate (accumulator.re.data(), accumulator.im.data(), x.re.data(), x.im.data(),
                        p.re.data(), p.im.data(), w, N + 1);
}

template <int N, int M>
void StretchKernel::Tail<N, M>::completeBlock (double tEnd) noexcept
{
    // Move the partial sums (and the overlap below) from the previous block end to this one.
    // Without decay the weight is exactly 1 and the pass over the sums changes nothing.
    const auto w0 = static_cast<float> (std::exp (std::min (0.0, blockTime - tEnd)));
    if (w0 != 1.0f)
    {
        for (int k = 0; k <= N; ++k)
        {
            accumulator.re[static_cast<size_t> (k)] *= w0;
            accumulator.im[static_cast<size_t> (k)] *= w0;
        }
    }

    // Weight each input sample by the decay between it and the block end.
    // The weighting below writes [0, N); the transform reads [0, 2N), so only the zero padding
    // needs clearing.
    float* w = work.get();
    std::fill (w + N, w + 2 * N, 0.0f);
    if (constantFactor)
    {
        const double c = firstFactor;
        const float c1 = static_cast<float> (c), c2 = static_cast<float> (c * c), c3 = static_cast<float> (c * c * c);
        const double c4 = c * c * c * c;
        double power = 1.0;   // c^(4q)
        for (int q = 0; q < N / 4; ++q)
        {
            const int base = N - 4 - 4 * q;
            const auto p = static_cast<float> (power);
            w[base] = input[static_cast<size_t> (base)] * (c3 * p);
            w[base + 1] = input[static_cast<size_t> (base + 1)] * (c2 * p);
            w[base + 2] = input[static_cast<size_t> (base + 2)] * (c1 * p);
            w[base + 3] = input[static_cast<size_t> (base + 3)] * p;
            power *= c4;
        }
    }
    else
    {
        double g = 1.0;
        for (int j = N - 1; j >= 0; --j)
        {
            w[j] = static_cast<float> (g) * input[static_cast<size_t> (j)];
            g *= blockFactors[static_cast<size_t> (j)];
        }
    }

    // The aligned buffer takes the transforms' in-place path: the same results as the copying
    // path without its two copies, which matter on the block that completes a large stage.
    transform.fft->forwardInPlace (w);
    auto& newest = ring[static_cast<size_t> (ringIndex)];
    for (int k = 0; k <= N; ++k)
    {
        newest.re[static_cast<size_t> (k)] = w[2 * k];
        newest.im[static_cast<size_t> (k)] = w[2 * k + 1];
    }
    newest.valid = true;
    newest.time = tEnd;

    // Partition 0 meets the newest block at weight exp(0) = 1.
    const auto& p0 = (*partitions)[0];
    multiplyAccumulate (accumulator.re.data(), accumulator.im.data(), newest.re.data(), newest.im.data(),
                        p0.re.data(), p0.im.data(), 1.0f, N + 1);

    for (int k = 0; k <= N; ++k)
    {
        w[2 * k] = accumulator.re[static_cast<size_t> (k)];
        w[2 * k + 1] = accumulator.im[static_cast<size_t> (k)];
    }
    transform.fft->inverseInPlace (w);
    const float scale = 1.0f / static_cast<float> (2 * N);
    for (int j = 0; j < 2 * N; ++j)
        w[j] *= scale;

    for (int j = 0; j < N; ++j)
    {
        output[static_cast<size_t> (j)] = w0 * overlap[static_cast<size_t> (j)] + w[j];
        overlap[static_cast<size_t> (j)] = w[N + j];
    }

    ringIndex = (ringIndex == 0) ? partitionCount - 1 : ringIndex - 1;
    fill = 0;
    nextPartition = 1;
    accumulator.clear();
    gain = 1.0;
    blockTime = tEnd;
}

template <int N, int M>
void StretchKernel::Tail<N, M>::process (const float* in, float* out, int n, const double* factors,
                                         const double* times) noexcept
{
    const int P = partitionCount;
    while (n > 0)
    {
        const int cnt = std::min (N - fill, n);
        // Copy the whole chunk first: in and out may be the same array.
        std::memcpy (input.data() + fill, in, sizeof (float) * static_cast<size_t> (cnt));
        if (fill == 0)
        {
            firstFactor = factors != nullptr ? factors[0] : 1.0;
            constantFactor = true;
        }
        const float* played = output.data() + fill;
        double* blockFactor = blockFactors.data() + fill;
        if (factors != nullptr)
        {
            bool constant = constantFactor;
            double g = gain;
            for (int i = 0; i < cnt; ++i)
            {
                const double d = factors[i];
                constant = constant & (d == firstFactor);
                blockFactor[i] = d;
                g *= d;
                out[i] = static_cast<float> (g) * played[i];
            }
            constantFactor = constant;
            gain = g;
        }
        else
        {
            constantFactor = constantFactor && (firstFactor == 1.0);
            const auto g = static_cast<float> (gain);
            for (int i = 0; i < cnt; ++i)
            {
                blockFactor[i] = 1.0;
                out[i] = g * played[i];
            }
        }

        const double tEnd = times != nullptr ? times[cnt - 1] : blockTime;
        in += cnt;
        out += cnt;
        if (factors != nullptr)
            factors += cnt;
        if (times != nullptr)
            times += cnt;
        fill += cnt;
        n -= cnt;

        // Spread the older partitions' products evenly over the block.
        const int target = static_cast<int> ((static_cast<std::int64_t> (fill) * (P - 1)) / N) + 1;
        while (nextPartition < target)
        {
            accumulatePartition (nextPartition);
            ++nextPartition;
        }

        if (fill == N)
            completeBlock (tEnd);
    }
}

template class StretchKernel::Tail<64, 7>;
template class StretchKernel::Tail<2048, 12>;
template class StretchKernel::Tail<8192, 14>;
template class StretchKernel::Tail<32768, 16>;
