#include "builder/WetCalibration.h"
#include "builder/AnalysisCommon.h"

#include "builder/PreparedIR.h"
#include "builder/RecentProducts.h"
#include "builder/TransformCache.h"
#include "engine/ContentDigest.h"
#include "engine/StretchKernel.h"
#include "engine/StretchResamplerTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>


namespace
{
    using analysis_common::ln1000;
    constexpr double weightWindowSeconds = 3.0;
    constexpr double singleTransformLimitSeconds = 4.0;
    constexpr int longTransformOrder = 14;
    constexpr int longTransformSize = 1 << longTransformOrder;   // 16,384
    constexpr int longBlockSize = longTransformSize / 2;         // 8,192 input samples per block
    constexpr int weightAnchorInterval = 4096;        // the running weight is recomputed exactly this often
    constexpr double minimumEnergy = 1e-14;

    /*  The calling thread's cached real transform of one power-of-two size over an aligned
        N + 2 float buffer: forward turns N samples into the N/2 + 1 bins as (re, im) pairs;
        inverseScaled turns them back into N samples scaled by 1/N. Both pass the builder's
        deferral check, so large transforms yield to a running audio callback on threads that
        asked for it. */
    class RealTransform
    {
    public:
        explicit RealTransform (int order) : entry (getTransformForOrder (order)) {}

        int getSize() const noexcept { return entry.size; }
        void forward (float* data) noexcept { forwardTransform (entry, data); }

        void inverseScaled (float* data) noexcept
        {
            runFftDeferralCheck (entry.size);
            entry.fft->inverseInPlace (data);
            juce::FloatVectorOperations::multiply (data, 1.0f / (float) entry.size, entry.size);
        }

    private:
        TransformCacheEntry& entry;
    };

    // The unity-ratio table's phase-0 row: the kernel an impulse meets once on the way into a
    // stretch engine and once on the way out at ratio 1.
    struct UnityKernel
    {
        const float* taps;
        int count;
    };

    UnityKernel getUnityKernel()
    {
        const auto& table = getStretchResamplerTables()[StretchResamplerTables::numTables - 1];
        return { table.row (0), (int) table.taps };
    }

    // Bins 0..F/2 of the kernel's spectrum at the transform's size, each squared as a complex
    // number: one multiplication then filters by the kernel twice.
    std::vector<float> squaredKernelSpectrum (RealTransform& fft, UnityKernel kernel)
    {
        const int size = fft.getSize();
        std::vector<float> spectrum ((size_t) size + 2, 0.0f);
        std::copy (kernel.taps, kernel.taps + std::min (kernel.count, size), spectrum.begin());
        fft.forward (spectrum.data());

        for (int k = 0; k <= size / 2; ++k)
        {
            const float re = spectrum[(size_t) (2 * k)];
            const float im = spectrum[(size_t) (2 * k + 1)];
            spectrum[(size_t) (2 * k)] = re * re - im * im;
            spectrum[(size_t) (2 * k + 1)] = 2.0f * re * im;
        }

        return spectrum;
    }

    // Shared by every instance: built once, read-only afterwards.
    const std::vector<float>& getLongSquaredKernelSpectrum()
    {
        static const std::vector<float> spectrum = []
        {
            RealTransform fft (longTransformOrder);
            return squaredKernelSpectrum (fft, getUnityKernel());
        }();

        return spectrum;
    }

    void multiplyBins (float* data, const float* kernel, int numBins) noexcept
    {
        for (int k = 0; k < numBins; ++k)
        {
            const float xr = data[2 * k], xi = data[2 * k + 1];
            const float kr = kernel[2 * k], ki = kernel[2 * k + 1];
            data[2 * k] = xr * kr - xi * ki;
            data[2 * k + 1] = xr * ki + xi * kr;
        }
    }

    // Short impulses: exact weights, one transform of the whole output.
    void filterChannelWhole (const float* x, int m, double rate, RealTransform& fft,
                             const std::vector<float>& kernelSpectrum, TransformBuffer& work,
                             float* out, int outLength)
    {
        const int size = fft.getSize();
        work.clear (work.size());

        for (int k = 0; k < m; ++k)
        {
            const double w = std::exp (-ln1000 * (double) k / (weightWindowSeconds * rate));
            work[(size_t) k] = (float) w * x[k];
        }

        fft.forward (work.data());
        multiplyBins (work.data(), kernelSpectrum.data(), size / 2 + 1);
        fft.inverseScaled (work.data());
        std::copy (work.data(), work.data() + outLength, out);
    }

    // Long impulses: overlap-add in blocks of 8,192 against the process-wide kernel spectrum;
    // the weight is a running product re-anchored exactly every 4,096 samples.
    bool filterChannelBlocks (const float* x, int m, double rate, int kernelLength, RealTransform& fft,
                              TransformBuffer& work, float* out, int outLength,
                              const std::function<bool()>& shouldCancel)
    {
        const auto& kernelSpectrum = getLongSquaredKernelSpectrum();
        const double step = std::exp (-ln1000 / (weightWindowSeconds * rate));
        double w = 1.0;

        for (int blockStart = 0; blockStart < m; blockStart += longBlockSize)
        {
            if (shouldCancel && shouldCancel())
                return false;

            const int blockLength = std::min (longBlockSize, m - blockStart);
            work.clear (work.size());

            for (int i = 0; i < blockLength; ++i)
            {
                const int k = blockStart + i;

                if (k % weightAnchorInterval == 0)
                    w = std::exp (-ln1000 * (double) k / (weightWindowSeconds * rate));

                work[(size_t) i] = (float) w * x[k];
                w *= step;
            }

            fft.forward (work.data());
            multiplyBins (work.data(), kernelSpectrum.data(), longTransformSize / 2 + 1);
            fft.inverseScaled (work.data());

            const int count = std::min (outLength - blockStart, blockLength + 2 * kernelLength - 2);
            float* dest = out + blockStart;

            if (blockStart == 0)
                std::copy (work.data(), work.data() + count, dest);
            else
                juce::FloatVectorOperations::add (dest, work.data(), count);
        }

        return true;
    }
}

juce::AudioBuffer<float> filterForWetReference (const juce::AudioBuffer<float>& impulse,
                                                double impulseRate, double processingRate,
                                                const std::function<bool()>& shouldCancel)
{
    juce::AudioBuffer<float> resampled;
    const bool needsResampling = std::abs (impulseRate - processingRate) >= 0.01;

    if (needsResampling)
        resampled = StretchKernel::resample (impulse, impulseRate, processingRate);

    const auto& x = needsResampling ? resampled : impulse;
    const int m = x.getNumChannels() > 0 ? x.getNumSamples() : 0;
    const auto kernel = getUnityKernel();
    const int outLength = m + 2 * kernel.count - 2;

    juce::AudioBuffer<float> out (2, outLength);
    out.clear();

    if (x.getNumChannels() == 0 || x.hasBeenCleared())
        return out;

    // Identical channels (or a mono impulse) are filtered once and copied.
    const bool identical = x.getNumChannels() == 1
                        || (x.getNumChannels() == 2
                            && std::memcmp (x.getReadPointer (0), x.getReadPointer (1), sizeof (float) * (size_t) m) == 0);
    const int channelsToFilter = identical ? 1 : 2;

    const bool singleTransform = singleTransformLimitSeconds * processingRate >= (double) m;
    RealTransform fft (singleTransform ? transformOrderFor (outLength) : longTransformOrder);
    TransformBuffer work ((size_t) fft.getSize() + 2);
    std::vector<float> kernelSpectrum;

    if (singleTransform)
        kernelSpectrum = squaredKernelSpectrum (fft, kernel);

    for (int ch = 0; ch < channelsToFilter; ++ch)
    {
        if (shouldCancel && shouldCancel())
            return {};

        const float* in = x.getReadPointer (ch);
        float* dest = out.getWritePointer (ch);

        if (singleTransform)
            filterChannelWhole (in, m, processingRate, fft, kernelSpectrum, work, dest, outLength);
        else if (! filterChannelBlocks (in, m, processingRate, kernel.count, fft, work, dest, outLength, shouldCancel))
            return {};
    }

    if (identical)
        out.copyFrom (1, 0, out, 0, 0, outLength);

    return out;
}

namespace
{
    /** The process's references by what they are made from, so that instances and corners
        with the same impulse at the same rates hold one immutable reference. The table keeps
        none alive by itself (RecentProducts keeps the latest) and is never destroyed (a build
        may run while the process exits). */
    class SharedReferences
    {
    public:
        static ContentDigest keyOf (const juce::AudioBuffer<float>& impulse, double impulseRate, double processingRate)
        {
            ContentDigestBuilder key;
            key.addValue (RecentProducts::Kind::wetReference);
            key.addValue (impulseRate);
            key.addValue (processingRate);
            key.addBuffer (impulse);
            return key.getDigest();
        }

        static WetCalibration::ReferencePtr find (const ContentDigest& key)
        {
            const std::lock_guard<std::mutex> guard (lock());
            for (const auto& entry : table())
                if (entry.key == key)
                    if (auto existing = entry.reference.lock())
                        return existing;
            // One no instance holds any more, made lately.
            return RecentProducts::findAs<WetCalibration::Reference> (key);
        }

        static void add (const ContentDigest& key, const WetCalibration::ReferencePtr& reference)
        {
            const std::lock_guard<std::mutex> guard (lock());
            auto& entries = table();
            entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const Entry& e) { return e.reference.expired(); }),
                           entries.end());
            entries.push_back ({ key, reference });
            RecentProducts::keep (key, reference, RecentProducts::bytesOf (reference->buffer));
        }

    private:
        struct Entry
        {
            ContentDigest key;
            std::weak_ptr<const WetCalibration::Reference> reference;
        };

        static std::mutex& lock()          { static auto* m = new std::mutex(); return *m; }
        static std::vector<Entry>& table() { static auto* t = new std::vector<Entry>(); return *t; }
    };
}

WetCalibration::ReferencePtr makeWetReference (const juce::AudioBuffer<float>& impulse,
                                               double impulseRate, double processingRate,
                                               const std::function<bool()>& shouldCancel)
{
    const auto key = SharedReferences::keyOf (impulse, impulseRate, processingRate);
    if (auto existing = SharedReferences::find (key))
        return existing;

    auto buffer = filterForWetReference (impulse, impulseRate, processingRate, shouldCancel);

    if (buffer.getNumSamples() == 0)   // the output always has 2T - 2 samples or more unless cancelled
        return nullptr;

    double sum = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* y = buffer.getReadPointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) y[i] * (double) y[i];
    }

    auto reference = std::make_shared<WetCalibration::Reference>();
    reference->buffer = std::move (buffer);
    reference->energy = 0.5 * sum;
    SharedReferences::add (key, reference);
    return reference;
}

WetCalibration::ReferencePtr buildWetReference (PreparedIR& ir, double processingRate,
                                                const std::function<bool()>& shouldCancel)
{
    if (ir.unshapedImpulse.getNumChannels() > 0 && ir.unshapedImpulse.getNumSamples() > 0)
        return makeWetReference (ir.unshapedImpulse, ir.sourceRate, processingRate, shouldCancel);

    if (std::abs (ir.sourceRate - processingRate) >= 0.01)
    {
        // Kept in the record: the raw engine is built from this copy and frees it. Not kept
        // among the recent products: resampling again takes a few milliseconds, and a kept
        // copy is memory that no instance holds.
        ir.processingRateImpulse = StretchKernel::resample (ir.impulse, ir.sourceRate, processingRate);
        return makeWetReference (ir.processingRateImpulse, processingRate, processingRate, shouldCancel);
    }

    return makeWetReference (ir.impulse, ir.sourceRate, processingRate, shouldCancel);
}

float computeReferenceGain (const WetCalibration::Reference* reference) noexcept
{
    if (reference == nullptr || ! (reference->energy > minimumEnergy))
        return 1.0f;

    return (float) std::clamp (1.0 / std::sqrt (reference->energy), 1.0 / 64.0, 16.0);
}

float computeCornerSimilarity (const WetCalibration::References& references, int corner, int j) noexcept
{
    if (corner < 0 || corner >= WetCalibration::numCorners || j < 0 || j >= WetCalibration::numCorners)
        return 0.0f;

    if (j == corner)
        return 1.0f;

    const auto* own = references[(size_t) corner].get();
    const auto* other = references[(size_t) j].get();

    if (own == nullptr)
        return 0.0f;

    if (other == own)
        return 1.0f;

    if (other == nullptr || ! (own->energy > minimumEnergy) || ! (other->energy > minimumEnergy))
        return 0.0f;

    const int channels = std::min ({ own->buffer.getNumChannels(), other->buffer.getNumChannels(), 2 });
    const int length = std::min (own->buffer.getNumSamples(), other->buffer.getNumSamples());
    double sum = 0.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* a = own->buffer.getReadPointer (ch);
        const float* b = other->buffer.getReadPointer (ch);

        for (int i = 0; i < length; ++i)
            sum += (double) a[i] * (double) b[i];
    }

    const double similarity = 0.5 * sum / std::sqrt (own->energy * other->energy);
    return similarity > 0.0 ? (float) std::min (similarity, 1.0) : 0.0f;   // NaN gives 0
}

std::array<float, WetCalibration::numCorners> computeCornerSimilarityRow (const WetCalibration::References& references,
                                                                          int corner) noexcept
{
    std::array<float, WetCalibration::numCorners> row {};

    for (int j = 0; j < WetCalibration::numCorners; ++j)
        row[(size_t) j] = computeCornerSimilarity (references, corner, j);

    return row;
}
