#include "engine/StretchKernelTail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "builder/RecentProducts.h"
#include "engine/ContentDigest.h"

namespace
{
/** Weights in[begin, end) into w by the decay from each sample to the block end, going from
    end down to begin (end a multiple of four from the block end when the factor is constant):
    with one factor c throughout, in groups of four as float (c^3, c^2, c, 1) times float(c^(4q)),
    else by the running product of the factors after each sample. running carries c^(4q) or the
    product from one call to the next and starts at 1 at the block end. */
void weightSamples (const float* in, const double* factors, bool constant, double c, float* w, int begin, int end,
                    double& running) noexcept
{
    if (constant)
    {
        const float c1 = static_cast<float> (c), c2 = static_cast<float> (c * c), c3 = static_cast<float> (c * c * c);
        const double c4 = c * c * c * c;
        double power = running;
        for (int base = end - 4; base >= begin; base -= 4)
        {
            const auto p = static_cast<float> (power);
            w[base] = in[base] * (c3 * p);
            w[base + 1] = in[base + 1] * (c2 * p);
            w[base + 2] = in[base + 2] * (c1 * p);
            w[base + 3] = in[base + 3] * p;
            power *= c4;
        }
        running = power;
        return;
    }
    double g = running;
    for (int j = end - 1; j >= begin; --j)
    {
        w[j] = static_cast<float> (g) * in[j];
        g *= factors[j];
    }
    running = g;
}
} // namespace

template <int N, int M>
StretchKernel::Tail<N, M>::Spectrum::Spectrum()
    : bins (static_cast<size_t> (2 * storedBins))   // zeros, not written
{
}

template <int N, int M>
void StretchKernel::Tail<N, M>::Spectrum::clear() noexcept
{
    std::fill (bins.begin(), bins.end(), 0.0f);
}

//==============================================================================
template <int N, int M>
StretchKernel::Tail<N, M>::Tail (const float* taps, int count, Timing stageTiming)
    : timing (stageTiming)
{
    jassert (count >= 1);
    partitionCount = std::max (1, (count + N - 1) / N);
    allocateState();
    partitions = findOrMakePartitions (taps, count);
    reset();
}

template <int N, int M>
std::shared_ptr<const std::vector<typename StretchKernel::Tail<N, M>::Spectrum>>
    StretchKernel::Tail<N, M>::findOrMakePartitions (const float* taps, int count)
{
    // Stages made from the same taps (the same impulse in another corner, engine or plug-in
    // instance) read one set of spectra: they are read-only once made. The table holds no set
    // alive by itself, and it is never destroyed, so a stage made while the process exits still
    // finds it. The key is the taps' 128-bit digest, so different taps never meet one set.
    struct Entry
    {
        int count;
        ContentDigest digest;
        std::weak_ptr<const std::vector<Spectrum>> spectra;
    };
    static auto* lock = new std::mutex();
    static auto* table = new std::vector<Entry>();

    const auto bytes = sizeof (float) * static_cast<size_t> (count);
    const auto digest = ContentDigest::of (taps, bytes);
    {
        const std::lock_guard<std::mutex> guard (*lock);
        for (const auto& entry : *table)
            if (entry.count == count && entry.digest == digest)
                if (auto existing = entry.spectra.lock())
                    return existing;
    }

    // A set no stage holds any more may still be among the process's recent products: an
    // instance that prepares the same impulse again after the last one went (a host scanning or
    // checking fresh instances, a return to an earlier sample rate) finds it there.
    const auto recentKey = [&]
    {
        ContentDigestBuilder key;
        key.addValue (RecentProducts::Kind::tailPartitions);
        key.addValue (N);
        key.addValue (count);
        key.addValue (digest);
        return key.getDigest();
    }();
    if (auto kept = RecentProducts::findAs<std::vector<Spectrum>> (recentKey))
    {
        const std::lock_guard<std::mutex> guard (*lock);
        table->erase (std::remove_if (table->begin(), table->end(), [] (const Entry& e) { return e.spectra.expired(); }),
                      table->end());
        table->push_back ({ count, digest, kept });
        return kept;
    }

    // A transform of its own with its own buffers, so that the stage's running state stays
    // untouched (the same plan and operations as the stage's transform: the same spectra).
    const SimdFFTHolder maker (2 * N);
    float* const w = maker.fft->getSpareBuffer();
    auto spectra = std::make_shared<std::vector<Spectrum>> (static_cast<size_t> (partitionCount));
    for (int i = 0; i < partitionCount; ++i)
    {
        std::fill (w, w + workFloats, 0.0f);
        const int length = std::min (N, count - i * N);
        std::copy (taps + i * N, taps + i * N + length, w);
        maker.fft->forwardInPlace (w);
        auto& s = (*spectra)[static_cast<size_t> (i)];
        for (int k = 0; k <= N; ++k)
        {
            s.re()[k] = w[2 * k];
            s.im()[k] = w[2 * k + 1];
        }
        s.valid = true;
    }

    size_t spectraBytes = 0;
    for (const auto& s : *spectra)
        spectraBytes += sizeof (Spectrum) + sizeof (float) * s.bins.size();
    RecentProducts::keep (recentKey, spectra, spectraBytes);

    const std::lock_guard<std::mutex> guard (*lock);
    table->erase (std::remove_if (table->begin(), table->end(), [] (const Entry& e) { return e.spectra.expired(); }),
                  table->end());
    table->push_back ({ count, digest, spectra });
    return spectra;
}

template <int N, int M>
StretchKernel::Tail<N, M>::Tail (const Tail& other, CloneTag)
    : partitions (other.partitions),
      partitionCount (other.partitionCount), timing (other.timing)
{
    allocateState();
    reset();
}

template <int N, int M>
void StretchKernel::Tail<N, M>::allocateState()
{
    // Every buffer is resized from empty: fresh zeros, nothing written (see the class comment).
    ring.resize (static_cast<size_t> (partitionCount));
    workBuffer.resize (static_cast<size_t> (workFloats));
    work = workBuffer.data();
    transform = SimdFFTHolder (2 * N, timing == Timing::immediate, work);
    input.resize (static_cast<size_t> (N));
    output.resize (static_cast<size_t> (N));
    overlap.resize (static_cast<size_t> (N));
    blockFactors.resize (static_cast<size_t> (N));
    if (timing == Timing::nextBlock)
    {
        pendingInput.resize (static_cast<size_t> (N));
        pendingFactors.resize (static_cast<size_t> (N));
        nextOutput.resize (static_cast<size_t> (N));
        if (transform.fft->inverseUsesFirstScratch())
            inverseScratch.resize (static_cast<size_t> (workFloats));
    }
    stateWritten = false;
    multiplyAccumulate = selectComplexMultiplyAccumulateTermsKernel();
    splitComplex = selectSplitComplexKernel();
    interleaveComplex = selectInterleaveComplexKernel();
    productTerms.assign (static_cast<size_t> (partitionCount), ComplexProductTerm {});
    // Each weight is exp of its kept exponent; exp (0) is exactly 1.
    partitionExponents.assign (static_cast<size_t> (partitionCount), 0.0);
    partitionWeights.assign (static_cast<size_t> (partitionCount), 1.0f);
    const auto factors = SimdFFT::planFactors (2 * N);
    transformPassCount = factors.size() > 1 ? factors[1] : 0;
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
void StretchKernel::Tail<N, M>::useKernelsFor (const KernelCpuFeatures& features) noexcept
{
    multiplyAccumulate = selectComplexMultiplyAccumulateTermsKernel (features);
    splitComplex = selectSplitComplexKernel (features);
    interleaveComplex = selectInterleaveComplexKernel (features);
    transform.fft->useKernelsFor (features);
}

template <int N, int M>
void StretchKernel::Tail<N, M>::reset() noexcept
{
    // A block's work under way has lent the transform its buffers and left it mid-transform: it
    // is finished first (its result is cleared below), so the next job starts a new transform.
    if (jobPhase != JobPhase::done)
        runJob (std::numeric_limits<std::int64_t>::max() / 4);
    nextPartition = 1;
    fill = 0;
    ringIndex = 0;
    blockTime = 0.0;
    gain = 1.0;
    // A block that starts part-filled (setPhase) weighs its samples from these.
    firstFactor = 1.0;
    constantFactor = true;
    // Untouched state is all zero: clearing it would only fault its pages in. Written state is
    // cleared whole, the ring's spectra and the transform's buffers too (they also serve as
    // scratch), so a stage reset after playing holds what a new one holds.
    if (stateWritten)
    {
        std::fill (blockFactors.begin(), blockFactors.end(), 1.0);
        std::fill (input.begin(), input.end(), 0.0f);
        std::fill (output.begin(), output.end(), 0.0f);
        std::fill (overlap.begin(), overlap.end(), 0.0f);
        accumulator.clear();
        std::fill (pendingInput.begin(), pendingInput.end(), 0.0f);
        std::fill (pendingFactors.begin(), pendingFactors.end(), 1.0);
        std::fill (nextOutput.begin(), nextOutput.end(), 0.0f);
        std::fill (workBuffer.begin(), workBuffer.end(), 0.0f);
        std::fill (inverseScratch.begin(), inverseScratch.end(), 0.0f);
    }
    for (auto& slot : ring)
    {
        if (stateWritten)
            slot.clear();
        slot.valid = false;
        slot.time = 0.0;
    }
    pendingFirstFactor = 1.0;
    pendingConstantFactor = true;
    pendingGain = 1.0;
    jobPosition = 0;
    jobBin = 0;
    jobWeight = 0.0f;
    jobSlot = 0;
    weightGain = 1.0;
    jobTime = 0.0;
    jobPreviousTime = 0.0;
    jobDone = 0;
    jobPhase = JobPhase::done;
}

template <int N, int M>
void StretchKernel::Tail<N, M>::readFactorsFrom (const Tail& partner) noexcept
{
    jassert (&partner != this && partner.factorPartner == nullptr && partner.timing == timing);
    factorPartner = &partner;
    FreshZeroVector<double>().swap (blockFactors);
    FreshZeroVector<double>().swap (pendingFactors);
}

template <int N, int M>
template <typename Visit>
void StretchKernel::Tail<N, M>::forEachStateBuffer (Visit&& visit) const
{
    for (const auto& slot : ring)
        visit (slot.bins);
    visit (accumulator.bins);
    visit (workBuffer);
    for (const auto* v : { &inverseScratch, &input, &output, &overlap, &pendingInput, &nextOutput })
        visit (*v);
    visit (blockFactors);
    visit (pendingFactors);
}

template <int N, int M>
void StretchKernel::Tail<N, M>::makeResident (bool zerosOnly) const noexcept
{
    forEachStateBuffer ([zerosOnly] (const auto& v) { populateFreshZero (v, zerosOnly); });
}

template <int N, int M>
void StretchKernel::Tail<N, M>::readResident() const noexcept
{
    forEachStateBuffer ([] (const auto& v) { readResidentFreshZero (v); });
}

template <int N, int M>
double StretchKernel::Tail<N, M>::residentFraction() const noexcept
{
    double least = 1.0;
    forEachStateBuffer ([&least] (const auto& v)
    {
        if (const double f = freshZeroResidentFraction (v); f >= 0.0)
            least = std::min (least, f);
    });
    return least;
}

template <int N, int M>
void StretchKernel::Tail<N, M>::setPhase (int newFill, int newRingIndex, int newNextPartition) noexcept
{
    fill = newFill;
    ringIndex = newRingIndex;
    // A stage that works on the previous block while this one fills keeps no partition counter.
    nextPartition = timing == Timing::immediate ? newNextPartition : 1;
}

//==============================================================================
template <int N, int M>
void StretchKernel::Tail<N, M>::accumulatePartitions (int from, int to, const float* knownWeights) noexcept
{
    int count = 0;
    // from < to <= partitionCount and ringIndex < partitionCount: one wrap at most.
    int slot = ringIndex + from;
    if (slot >= partitionCount)
        slot -= partitionCount;
    for (int h = from; h < to; ++h)
    {
        const auto& x = ring[static_cast<size_t> (slot)];
        if (++slot == partitionCount)
            slot = 0;
        if (! x.valid)
            continue;
        // The ring block is weighted to its own block end; bring it to the previous block end.
        float w;
        if (knownWeights != nullptr)
        {
            w = knownWeights[h];
        }
        else
        {
            // A steady decay gives a partition the same exponent block after block (the running
            // time advances by equal rounded steps), so exp is taken again only when it changes.
            const double exponent = std::min (0.0, x.time - blockTime);
            auto& kept = partitionExponents[static_cast<size_t> (h)];
            if (! (exponent == kept))
            {
                kept = exponent;
                partitionWeights[static_cast<size_t> (h)] = static_cast<float> (std::exp (exponent));
            }
            w = partitionWeights[static_cast<size_t> (h)];
        }
        if (w < 1.0e-20f)
            continue;
        const auto& p = (*partitions)[static_cast<size_t> (h)];
        productTerms[static_cast<size_t> (count++)] = { x.re(), x.im(), p.re(), p.im(), w };
    }
    if (count > 0)
        multiplyAccumulate (accumulator.re(), accumulator.im(), productTerms.data(), count, 0, N + 1);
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
            accumulator.re()[k] *= w0;
            accumulator.im()[k] *= w0;
        }
    }

    // Weight each input sample by the decay between it and the block end.
    // The weighting below writes [0, N); the transform reads [0, 2N), so only the zero padding
    // needs clearing.
    float* w = work;
    std::fill (w + N, w + 2 * N, 0.0f);
    double weight = 1.0;
    weightSamples (input.data(), factorSource().blockFactors.data(), constantFactor, firstFactor, w, 0, N, weight);

    // The aligned buffer takes the transforms' in-place path: the same results as the copying
    // path without its two copies, which matter on the block that completes a large stage.
    transform.fft->forwardInPlace (w);
    auto& newest = ring[static_cast<size_t> (ringIndex)];
    splitComplex (w, newest.re(), newest.im(), N + 1);
    newest.valid = true;
    newest.time = tEnd;

    // Partition 0 meets the newest block at weight exp(0) = 1.
    const auto& p0 = (*partitions)[0];
    const ComplexProductTerm first { newest.re(), newest.im(), p0.re(), p0.im(), 1.0f };
    multiplyAccumulate (accumulator.re(), accumulator.im(), &first, 1, 0, N + 1);

    // The sums go to the transform and are cleared for the next block in one pass.
    float* sumRe = accumulator.re();
    float* sumIm = accumulator.im();
    interleaveComplex (sumRe, sumIm, w, N + 1);
    std::fill (sumRe, sumRe + storedBins, 0.0f);
    std::fill (sumIm, sumIm + storedBins, 0.0f);
    transform.fft->inverseInPlace (w);

    // Scaled as the overlap-add reads it (the buffer is rewritten before its next use).
    const float scale = 1.0f / static_cast<float> (2 * N);
    for (int j = 0; j < N; ++j)
    {
        const float head = w[j] * scale, second = w[N + j] * scale;
        output[static_cast<size_t> (j)] = w0 * overlap[static_cast<size_t> (j)] + head;
        overlap[static_cast<size_t> (j)] = second;
    }

    ringIndex = (ringIndex == 0) ? partitionCount - 1 : ringIndex - 1;
    fill = 0;
    nextPartition = 1;
    gain = 1.0;
    pendingGain = 1.0;
    blockTime = tEnd;
}

template <int N, int M>
void StretchKernel::Tail<N, M>::playChunk (Tail* right, const float* in, float* out, const float* rightIn, float* rightOut,
                                           int cnt, const double* factors) noexcept
{
    // Copy the whole chunk first: in and out may be the same array.
    std::memcpy (input.data() + fill, in, sizeof (float) * static_cast<size_t> (cnt));
    if (right != nullptr)
        std::memcpy (right->input.data() + fill, rightIn, sizeof (float) * static_cast<size_t> (cnt));
    if (fill == 0)
    {
        firstFactor = factors != nullptr ? factors[0] : 1.0;
        constantFactor = true;
    }
    const float* played = output.data() + fill;
    // A stage that reads its partner's factors stores none: the partner, run first on the
    // same samples, has stored these.
    double* blockFactor = factorPartner == nullptr ? blockFactors.data() + fill : nullptr;
    if (factors != nullptr)
    {
        bool constant = constantFactor;
        double g = gain, pg = pendingGain;
        if (right != nullptr)
        {
            // The partner's products are these very ones: one running product plays both.
            const float* rightPlayed = right->output.data() + fill;
            for (int i = 0; i < cnt; ++i)
            {
                const double d = factors[i];
                constant = constant & (d == firstFactor);
                if (blockFactor != nullptr)
                    blockFactor[i] = d;
                g *= d;
                pg *= d;
                const auto gf = static_cast<float> (g);
                out[i] = gf * played[i];
                rightOut[i] = gf * rightPlayed[i];
            }
        }
        else
        {
            for (int i = 0; i < cnt; ++i)
            {
                const double d = factors[i];
                constant = constant & (d == firstFactor);
                if (blockFactor != nullptr)
                    blockFactor[i] = d;
                g *= d;
                pg *= d;
                out[i] = static_cast<float> (g) * played[i];
            }
        }
        constantFactor = constant;
        gain = g;
        pendingGain = pg;
    }
    else
    {
        constantFactor = constantFactor && (firstFactor == 1.0);
        const auto g = static_cast<float> (gain);
        if (blockFactor != nullptr)
            std::fill (blockFactor, blockFactor + cnt, 1.0);
        for (int i = 0; i < cnt; ++i)
            out[i] = g * played[i];
        if (right != nullptr)
        {
            const float* rightPlayed = right->output.data() + fill;
            for (int i = 0; i < cnt; ++i)
                rightOut[i] = g * rightPlayed[i];
        }
    }

    if (right != nullptr)
    {
        right->firstFactor = firstFactor;
        right->constantFactor = constantFactor;
        right->gain = gain;
        right->pendingGain = pendingGain;
    }
}

template <int N, int M>
void StretchKernel::Tail<N, M>::finishChunk (double tEnd, const float* knownWeights) noexcept
{
    if (timing == Timing::nextBlock)
    {
        // The previous block's work, in proportion to the samples of this block so far; it
        // is complete when this block is.
        if (jobPhase != JobPhase::done)
        {
            const std::int64_t target = (jobUnits() * fill) / N;
            if (target > jobDone)
                runJob (target - jobDone);
        }
        if (fill == N)
        {
            // The partner has already moved on to the block just completed: this stage's
            // weighting of the previous one must be over.
            jassert (factorPartner == nullptr || jobPhase != JobPhase::weight);
            if (jobPhase != JobPhase::done)
                runJob (std::numeric_limits<std::int64_t>::max() / 4);
            // The output made from the block before this one plays next, against the block
            // end it was made for.
            std::swap (output, nextOutput);
            gain = pendingGain;
            pendingGain = 1.0;
            startJob (tEnd);
            fill = 0;
        }
        return;
    }

    // Spread the older partitions' products evenly over the block.
    const int target = static_cast<int> ((static_cast<std::int64_t> (fill) * (partitionCount - 1)) / N) + 1;
    if (nextPartition < target)
    {
        accumulatePartitions (nextPartition, target, knownWeights);
        nextPartition = target;
    }

    if (fill == N)
        completeBlock (tEnd);
}

template <int N, int M>
void StretchKernel::Tail<N, M>::process (const float* in, float* out, int n, const double* factors,
                                         const double* times) noexcept
{
    stateWritten = true;
    while (n > 0)
    {
        const int cnt = std::min (N - fill, n);
        playChunk (nullptr, in, out, nullptr, nullptr, cnt, factors);
        const double tEnd = times != nullptr ? times[cnt - 1] : blockTime;
        in += cnt;
        out += cnt;
        if (factors != nullptr)
            factors += cnt;
        if (times != nullptr)
            times += cnt;
        fill += cnt;
        n -= cnt;
        finishChunk (tEnd, nullptr);
    }
}

template <int N, int M>
bool StretchKernel::Tail<N, M>::inStepWith (const Tail& right) const noexcept
{
    // Everything the shared products and weights depend on; a pair that ran apart (a test
    // driving one stage alone) is simply run one stage after the other.
    return right.factorPartner == this && right.timing == timing && right.partitionCount == partitionCount
           && right.fill == fill && right.ringIndex == ringIndex && right.nextPartition == nextPartition
           && right.blockTime == blockTime && right.gain == gain && right.pendingGain == pendingGain
           && right.firstFactor == firstFactor && right.constantFactor == constantFactor;
}

template <int N, int M>
void StretchKernel::Tail<N, M>::processWithPartner (Tail& right, const float* in, float* out, const float* rightIn,
                                                    float* rightOut, int n, const double* factors,
                                                    const double* times) noexcept
{
    // A call that completes an immediate block before its last sample is run one stage after
    // the other: right then weighs the completed block with the factors this stage holds after
    // the whole call, whose next block has begun to overwrite them.
    if (! inStepWith (right) || (timing == Timing::immediate && n > N - fill))
    {
        process (in, out, n, factors, times);
        right.process (rightIn, rightOut, n, factors, times);
        return;
    }

    // Chunk by chunk, this stage first: right reads the factors this one has just stored, and
    // each stage goes through exactly the operations its own process would.
    stateWritten = true;
    right.stateWritten = true;
    while (n > 0)
    {
        const int cnt = std::min (N - fill, n);
        playChunk (&right, in, out, rightIn, rightOut, cnt, factors);
        const double tEnd = times != nullptr ? times[cnt - 1] : blockTime;
        in += cnt;
        out += cnt;
        rightIn += cnt;
        rightOut += cnt;
        if (factors != nullptr)
            factors += cnt;
        if (times != nullptr)
            times += cnt;
        fill += cnt;
        right.fill += cnt;
        n -= cnt;
        finishChunk (tEnd, nullptr);
        right.finishChunk (tEnd, partitionWeights.data());
    }
}

//==============================================================================
template <int N, int M>
void StretchKernel::Tail<N, M>::lendForwardScratch() noexcept
{
    // The slot's old block, P blocks back, has met its last partition; the accumulator is zero
    // from the last gather (or reset) on. The store phase clears what the transform left there.
    transform.fft->lendScratch (ring[static_cast<size_t> (jobSlot)].bins.data(), accumulator.bins.data());
}

template <int N, int M>
void StretchKernel::Tail<N, M>::lendInverseScratch() noexcept
{
    // The accumulator has been gathered; the next job's store phase clears it again.
    transform.fft->lendScratch (inverseScratch.empty() ? nullptr : inverseScratch.data(), accumulator.bins.data());
}

template <int N, int M>
std::int64_t StretchKernel::Tail<N, M>::jobUnits() const noexcept
{
    // Weighting and overlap-add count a unit per sample, the transforms their points, copies a
    // unit per bin and each partition product two per bin.
    const auto bins = static_cast<std::int64_t> (N + 1);
    const std::int64_t transformPoints = static_cast<std::int64_t> (2 * N) * (transformPassCount + 1);
    return 2 * N + 2 * transformPoints + 2 * bins + 2 * bins * partitionCount;
}

template <int N, int M>
void StretchKernel::Tail<N, M>::startJob (double tEnd) noexcept
{
    std::swap (input, pendingInput);
    std::swap (blockFactors, pendingFactors);
    pendingFirstFactor = firstFactor;
    pendingConstantFactor = constantFactor;
    jobPreviousTime = blockTime;
    jobTime = tEnd;
    blockTime = tEnd;
    jobSlot = ringIndex;
    ringIndex = (ringIndex == 0) ? partitionCount - 1 : ringIndex - 1;
    jobPhase = JobPhase::weight;
    jobPosition = 0;
    jobBin = 0;
    jobDone = 0;
    weightGain = 1.0;
}

template <int N, int M>
void StretchKernel::Tail<N, M>::runJob (std::int64_t units) noexcept
{
    float* w = work;
    const auto fitting = [&units] (int left, int granule) {
        const std::int64_t wanted = ((std::max<std::int64_t> (units, 1) + granule - 1) / granule) * granule;
        return static_cast<int> (std::min<std::int64_t> (left, wanted));
    };

    while (units > 0 && jobPhase != JobPhase::done)
    {
        std::int64_t spent = 0;
        switch (jobPhase)
        {
            case JobPhase::weight:
            {
                // Each input sample weighted by the decay between it and the block end, from the
                // end backwards as completeBlock does; the zero padding is cleared alongside.
                const int count = fitting (N - jobPosition, 4);
                const int end = N - jobPosition, begin = end - count;
                std::fill (w + N + begin, w + N + end, 0.0f);
                weightSamples (pendingInput.data(), factorSource().pendingFactors.data(), pendingConstantFactor, pendingFirstFactor,
                               w, begin, end, weightGain);
                spent = count;
                jobPosition += count;
                if (jobPosition == N)
                {
                    lendForwardScratch();
                    transform.fft->beginForwardInPlace (w);
                    jobPhase = JobPhase::forward;
                    jobPosition = 0;
                }
                break;
            }
            case JobPhase::forward:
            case JobPhase::inverse:
            {
                const std::int64_t before = transform.fft->getTransformedPoints();
                const bool finished = transform.fft->advance (units);
                spent = transform.fft->getTransformedPoints() - before;
                if (finished)
                {
                    jobPosition = 0;
                    if (jobPhase == JobPhase::forward)
                    {
                        jobPhase = JobPhase::store;
                    }
                    else
                    {
                        // The overlap was made for the block end before; bring it to this one.
                        jobWeight = static_cast<float> (std::exp (std::min (0.0, jobPreviousTime - jobTime)));
                        jobPhase = JobPhase::overlapAdd;
                    }
                }
                break;
            }
            case JobPhase::store:
            {
                // The slot and the accumulator were the forward transform's scratch: the slot
                // takes the spectrum, the accumulator goes back to zero for the products.
                const int count = fitting (N + 1 - jobPosition, 1);
                auto& slot = ring[static_cast<size_t> (jobSlot)];
                float* re = slot.re();
                float* im = slot.im();
                float* sumRe = accumulator.re();
                float* sumIm = accumulator.im();
                splitComplex (w + 2 * jobPosition, re + jobPosition, im + jobPosition, count);
                std::fill (sumRe + jobPosition, sumRe + jobPosition + count, 0.0f);
                std::fill (sumIm + jobPosition, sumIm + jobPosition + count, 0.0f);
                spent = count;
                jobPosition += count;
                if (jobPosition == N + 1)
                {
                    std::fill (re + N + 1, re + storedBins, 0.0f);
                    std::fill (im + N + 1, im + storedBins, 0.0f);
                    std::fill (sumRe + N + 1, sumRe + storedBins, 0.0f);
                    std::fill (sumIm + N + 1, sumIm + storedBins, 0.0f);
                    slot.valid = true;
                    slot.time = jobTime;
                    jobPhase = JobPhase::multiply;
                    jobPosition = 0;
                    jobBin = 0;
                }
                break;
            }
            case JobPhase::multiply:
            {
                // Partition h meets the block h blocks older, weighted from that block's end to
                // this one (exactly 1 for h = 0); weights below 1e-20 skip the product. One
                // partition at a time: these spectra are long, and a product of many terms would
                // read from as many streams at once.
                const int h = jobPosition;
                auto& term = productTerms[0];
                if (jobBin == 0)
                {
                    const auto& x = ring[static_cast<size_t> ((jobSlot + h) % partitionCount)];
                    const auto& p = (*partitions)[static_cast<size_t> (h)];
                    const float weight = x.valid ? static_cast<float> (std::exp (std::min (0.0, x.time - jobTime))) : 0.0f;
                    term = { x.re(), x.im(), p.re(), p.im(), weight };
                }
                int count = N + 1 - jobBin;
                if (term.scale >= 1.0e-20f)
                {
                    // Whole groups of 16 bins keep the vector kernel's lanes full.
                    const std::int64_t wantedBins = ((std::max<std::int64_t> (units, 2) / 2 + 15) / 16) * 16;
                    count = static_cast<int> (std::min<std::int64_t> (count, wantedBins));
                    multiplyAccumulate (accumulator.re(), accumulator.im(), &term, 1, jobBin, count);
                }
                spent = 2 * static_cast<std::int64_t> (count);
                jobBin += count;
                if (jobBin == N + 1)
                {
                    jobBin = 0;
                    if (++jobPosition == partitionCount)
                    {
                        jobPhase = JobPhase::gather;
                        jobPosition = 0;
                    }
                }
                break;
            }
            case JobPhase::gather:
            {
                const int count = fitting (N + 1 - jobPosition, 1);
                interleaveComplex (accumulator.re() + jobPosition, accumulator.im() + jobPosition, w + 2 * jobPosition, count);
                spent = count;
                jobPosition += count;
                if (jobPosition == N + 1)
                {
                    lendInverseScratch();
                    transform.fft->beginInverseInPlace (w);
                    jobPhase = JobPhase::inverse;
                    jobPosition = 0;
                }
                break;
            }
            case JobPhase::overlapAdd:
            {
                const int count = fitting (N - jobPosition, 1);
                const float scale = 1.0f / static_cast<float> (2 * N);
                const float w0 = jobWeight;
                for (int j = jobPosition; j < jobPosition + count; ++j)
                {
                    const float first = w[j] * scale, second = w[N + j] * scale;
                    nextOutput[static_cast<size_t> (j)] = w0 * overlap[static_cast<size_t> (j)] + first;
                    overlap[static_cast<size_t> (j)] = second;
                }
                spent = count;
                jobPosition += count;
                if (jobPosition == N)
                    jobPhase = JobPhase::done;
                break;
            }
            case JobPhase::done:
                break;
        }
        units -= spent;
        jobDone += spent;
    }
}

template class StretchKernel::Tail<64, 7>;
template class StretchKernel::Tail<2048, 12>;
template class StretchKernel::Tail<8192, 14>;
template class StretchKernel::Tail<32768, 16>;
