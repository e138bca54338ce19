#include "engine/StretchKernel.h"
#include "engine/StretchKernelTail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

//==============================================================================
void StretchKernel::Head::reset() noexcept
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    std::fill (std::begin (factorHistory), std::end (factorHistory), 1.0);
    position = 0;
    runLength = 0;
    lastFactor = 0.0;
    cachedFactor = -1.0;
    silentHistory = true;
}

void StretchKernel::Head::process (const float* in, float* out, int n, const double* factors) noexcept
{
    jassert (n <= 64);
    // A sample's dot product reads the slot just written: loaded at once, that wide load waits
    // for the narrow store to reach the cache. So every sample is stored first and the dot
    // products run later in runs that share one set of weights.
    int slots[64];
    int runStart = 0;
    const auto flush = [&] (int end)
    {
        for (int j = runStart; j < end; ++j)
            out[j] = dotKernel (history + slots[j], weightedTaps, 64);
        runStart = end;
    };
    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        const double f = factors[i];
        // After a reset the weights of the silent lags meet only zeros: the first factor
        // starts a full run (the same products as the weights taken sample by sample).
        runLength = (f == lastFactor) ? std::min (runLength + 1, 64) : (silentHistory ? 64 : 1);
        silentHistory = false;
        lastFactor = f;
        position = (position + 127) % 128;
        slots[i] = position;
        history[position] = history[position + 128] = x;
        factorHistory[position] = factorHistory[position + 128] = f;

        // While the factor has held for 64 samples the weights are taps[k] f^k and stay valid.
        if (! (runLength == 64 && cachedFactor == f))
        {
            // The samples before this one still use the weights as they are.
            flush (i);
            double g = 1.0;
            if (runLength == 64)
            {
                for (int k = 0; k < 64; ++k)
                {
                    weightedTaps[k] = static_cast<float> (g) * taps[k];
                    g *= f;
                }
                cachedFactor = f;
            }
            else
            {
                for (int k = 0; k < 64; ++k)
                {
                    weightedTaps[k] = static_cast<float> (g) * taps[k];
                    g *= factorHistory[position + k];
                }
                cachedFactor = -1.0;
            }
        }
    }
    flush (n);
}

//==============================================================================
namespace
{
/** The stage for impulse samples [start, min (length, end)) of h, or none when the impulse ends
    before start. Allocates. */
template <typename TailType>
std::unique_ptr<TailType> makeStage (const float* h, int length, int start, int end, bool nextBlock)
{
    if (length <= start)
        return {};
    return std::make_unique<TailType> (h + start, std::min (length, end) - start,
                                       nextBlock ? TailType::Timing::nextBlock : TailType::Timing::immediate);
}

/** The right channel's stage reads the factors the left one stores (both get the same ones). */
template <typename TailType>
void shareFactors (const std::unique_ptr<TailType>& left, const std::unique_ptr<TailType>& right) noexcept
{
    if (left != nullptr && right != nullptr)
        right->readFactorsFrom (*left);
}
} // namespace

void StretchKernel::shareChannelFactors() noexcept
{
    shareFactors (tails64[0], tails64[1]);
    shareFactors (tails2048[0], tails2048[1]);
    shareFactors (tails8192[0], tails8192[1]);
    shareFactors (tails32768[0], tails32768[1]);
}

StretchKernel::StretchKernel (const juce::AudioBuffer<float>& impulse, double impulseRate, double processingRate,
                              int blockSize, Layout stageLayout)
    : layout (stageLayout)
{
    jassert (impulse.getNumChannels() >= 1 && blockSize >= 1);
    juce::AudioBuffer<float> converted;
    const bool convert = std::abs (impulseRate - processingRate) >= 0.01;
    if (convert)
        converted = resample (impulse, impulseRate, processingRate);
    const juce::AudioBuffer<float>& source = convert ? converted : impulse;

    const int L = source.getNumChannels() > 0 ? source.getNumSamples() : 0;
    impulseLength = L;
    const bool identical = source.getNumChannels() == 2
                           && (L == 0 || std::memcmp (source.getReadPointer (0), source.getReadPointer (1),
                                                      sizeof (float) * static_cast<size_t> (L)) == 0);

    const int channelsToBuild = identical ? 1 : 2;
    for (int ch = 0; ch < channelsToBuild; ++ch)
    {
        const float* h = L > 0 ? source.getReadPointer (std::min (ch, source.getNumChannels() - 1)) : nullptr;
        Head& head = heads[ch];
        head = Head {};
        head.dotKernel = selectDotKernel();
        for (int k = 0; k < std::min (L, 64); ++k)
            head.taps[k] = h[k];
        head.reset();

        // Each stage starts at its latency: its partition size, or twice that when it works on
        // a block while the next one fills.
        const bool spread = layout == Layout::headroom;
        const int start2048 = spread ? 4096 : 2048, start8192 = spread ? 16384 : 8192, start32768 = spread ? 65536 : 32768;
        tails64[ch] = makeStage<Tail<64, 7>> (h, L, 64, start2048, false);
        tails2048[ch] = makeStage<Tail<2048, 12>> (h, L, start2048, start8192, spread);
        tails8192[ch] = makeStage<Tail<8192, 14>> (h, L, start8192, start32768, spread);
        tails32768[ch] = makeStage<Tail<32768, 16>> (h, L, start32768, L, spread);
    }

    if (identical)
    {
        // Both channels read one set of partition spectra.
        heads[1] = heads[0];
        if (tails64[0] != nullptr)    tails64[1] = tails64[0]->clone();
        if (tails2048[0] != nullptr)  tails2048[1] = tails2048[0]->clone();
        if (tails8192[0] != nullptr)  tails8192[1] = tails8192[0]->clone();
        if (tails32768[0] != nullptr) tails32768[1] = tails32768[0]->clone();
    }

    for (auto& s : scratch)
        s.setSize (2, blockSize);
    shareChannelFactors();
}

StretchKernel::StretchKernel (const StretchKernel& other)
    : impulseLength (other.impulseLength), layout (other.layout)
{
    for (int i = 0; i < 4; ++i)
        scratch[i].setSize (other.scratch[i].getNumChannels(), other.scratch[i].getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        heads[ch] = other.heads[ch];
        heads[ch].reset();
        if (other.tails64[ch] != nullptr)    tails64[ch] = other.tails64[ch]->clone();
        if (other.tails2048[ch] != nullptr)  tails2048[ch] = other.tails2048[ch]->clone();
        if (other.tails8192[ch] != nullptr)  tails8192[ch] = other.tails8192[ch]->clone();
        if (other.tails32768[ch] != nullptr) tails32768[ch] = other.tails32768[ch]->clone();
    }
    shareChannelFactors();
}

StretchKernel::~StretchKernel() = default;

std::unique_ptr<StretchKernel> StretchKernel::clone() const
{
    return std::make_unique<StretchKernel> (*this);
}

void StretchKernel::makeResident (bool zerosOnly) const noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        if (tails64[ch] != nullptr)    tails64[ch]->makeResident (zerosOnly);
        if (tails2048[ch] != nullptr)  tails2048[ch]->makeResident (zerosOnly);
        if (tails8192[ch] != nullptr)  tails8192[ch]->makeResident (zerosOnly);
        if (tails32768[ch] != nullptr) tails32768[ch]->makeResident (zerosOnly);
    }
}

void StretchKernel::readResident() const noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        if (tails64[ch] != nullptr)    tails64[ch]->readResident();
        if (tails2048[ch] != nullptr)  tails2048[ch]->readResident();
        if (tails8192[ch] != nullptr)  tails8192[ch]->readResident();
        if (tails32768[ch] != nullptr) tails32768[ch]->readResident();
    }
}

double StretchKernel::residentFraction() const noexcept
{
    double least = 1.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        if (tails64[ch] != nullptr)    least = std::min (least, tails64[ch]->residentFraction());
        if (tails2048[ch] != nullptr)  least = std::min (least, tails2048[ch]->residentFraction());
        if (tails8192[ch] != nullptr)  least = std::min (least, tails8192[ch]->residentFraction());
        if (tails32768[ch] != nullptr) least = std::min (least, tails32768[ch]->residentFraction());
    }
    return least;
}

std::int64_t StretchKernel::getTransformedPoints() const noexcept
{
    std::int64_t points = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        if (tails64[ch] != nullptr)    points += tails64[ch]->getTransformedPoints();
        if (tails2048[ch] != nullptr)  points += tails2048[ch]->getTransformedPoints();
        if (tails8192[ch] != nullptr)  points += tails8192[ch]->getTransformedPoints();
        if (tails32768[ch] != nullptr) points += tails32768[ch]->getTransformedPoints();
    }
    return points;
}

//==============================================================================
void StretchKernel::useKernelsFor (const KernelCpuFeatures& features) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        if (heads[ch].dotKernel != nullptr)
            heads[ch].dotKernel = selectDotKernel (features);
        if (tails64[ch] != nullptr)
            tails64[ch]->useKernelsFor (features);
        if (tails2048[ch] != nullptr)
            tails2048[ch]->useKernelsFor (features);
        if (tails8192[ch] != nullptr)
            tails8192[ch]->useKernelsFor (features);
        if (tails32768[ch] != nullptr)
            tails32768[ch]->useKernelsFor (features);
    }
}

void StretchKernel::reset() noexcept
{
    runningTime = 0.0;
    for (auto& head : heads)
        head.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        if (tails64[ch] != nullptr)    tails64[ch]->reset();
        if (tails32768[ch] != nullptr) tails32768[ch]->reset();
        if (tails2048[ch] != nullptr)  tails2048[ch]->reset();
        if (tails8192[ch] != nullptr)  tails8192[ch]->reset();
    }
}

namespace
{
template <typename TailType>
void setStagePhase (TailType* tail, int offset) noexcept
{
    if (tail == nullptr)
        return;
    constexpr int N = TailType::partitionSize;
    const int P = tail->getPartitionCount();
    const int fill = offset % N;
    const int ringIndex = (P - ((offset / N) % P)) % P;
    const int nextPartition = static_cast<int> ((static_cast<std::int64_t> (fill) * (P - 1)) / N) + 1;
    tail->setPhase (fill, ringIndex, nextPartition);
}

/** Runs a channel pair's stages of one size on the block into the scratch buffer; a right stage
    that reads its left partner's factors runs alongside it (Tail::processWithPartner). */
template <typename TailType>
void runStages (TailType* left, TailType* right, float* const* channels, juce::AudioBuffer<float>& scratch, int n,
                const double* factors, const double* times) noexcept
{
    float* const s[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    if (left != nullptr && right != nullptr)
    {
        left->processWithPartner (*right, channels[0], s[0], channels[1], s[1], n, factors, times);
        return;
    }
    if (left != nullptr)
        left->process (channels[0], s[0], n, factors, times);
    if (right != nullptr)
        right->process (channels[1], s[1], n, factors, times);
}
} // namespace

void StretchKernel::setPartitionPhase (int offset) noexcept
{
    jassert (offset >= 0);
    for (int ch = 0; ch < 2; ++ch)
    {
        setStagePhase (tails64[ch].get(), offset);
        setStagePhase (tails2048[ch].get(), offset);
        setStagePhase (tails8192[ch].get(), offset);
        setStagePhase (tails32768[ch].get(), offset);
    }
}

void StretchKernel::process (const juce::dsp::ProcessContextReplacing<float>& context, const double* rates) noexcept
{
    auto& block = context.getOutputBlock();
    const int n = static_cast<int> (block.getNumSamples());
    jassert (n <= 64 && n <= scratch[0].getNumSamples() && block.getNumChannels() >= 2);
    if (n <= 0)
        return;

    if (rates != nullptr)
    {
        // A decay at rest repeats its rate: the factor is taken again only when the rate changes.
        double lastRate = std::numeric_limits<double>::quiet_NaN(), lastFactor = 1.0;
        for (int i = 0; i < n; ++i)
        {
            const double r = rates[i];
            runningTime += r;
            if (! (r == lastRate))
            {
                lastRate = r;
                lastFactor = std::exp (-r);
            }
            stepFactors[i] = lastFactor;
            stepTimes[i] = runningTime;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            stepFactors[i] = 1.0;
            stepTimes[i] = runningTime;
        }
    }

    float* channels[2] = { block.getChannelPointer (0), block.getChannelPointer (1) };

    // The stages take their copy of the input before the heads overwrite the block. Left runs
    // before right (chunk by chunk): a right stage reads the factors its left partner has just stored.
    runStages (tails64[0].get(), tails64[1].get(), channels, scratch[3], n, stepFactors, stepTimes);
    runStages (tails2048[0].get(), tails2048[1].get(), channels, scratch[1], n, stepFactors, stepTimes);
    runStages (tails8192[0].get(), tails8192[1].get(), channels, scratch[2], n, stepFactors, stepTimes);
    runStages (tails32768[0].get(), tails32768[1].get(), channels, scratch[0], n, stepFactors, stepTimes);

    for (int ch = 0; ch < 2; ++ch)
    {
        float* y = channels[ch];
        heads[ch].process (y, y, n, stepFactors);
        const float* s64 = tails64[ch] != nullptr ? scratch[3].getReadPointer (ch) : nullptr;
        const float* s2048 = tails2048[ch] != nullptr ? scratch[1].getReadPointer (ch) : nullptr;
        const float* s8192 = tails8192[ch] != nullptr ? scratch[2].getReadPointer (ch) : nullptr;
        const float* s32768 = tails32768[ch] != nullptr ? scratch[0].getReadPointer (ch) : nullptr;
        if (s64 != nullptr && s2048 != nullptr && s8192 != nullptr && s32768 != nullptr)
        {
            // Every stage present (an impulse past 65,536 samples): the same sums without the
            // per-sample choices, so they run in vector lanes.
            for (int i = 0; i < n; ++i)
                y[i] = (((s64[i] + y[i]) + s2048[i]) + s8192[i]) + s32768[i];
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            const float a = s64 != nullptr ? s64[i] : 0.0f;
            const float b = s2048 != nullptr ? s2048[i] : 0.0f;
            const float c = s8192 != nullptr ? s8192[i] : 0.0f;
            const float d = s32768 != nullptr ? s32768[i] : 0.0f;
            y[i] = (((a + y[i]) + b) + c) + d;
        }
    }
}
