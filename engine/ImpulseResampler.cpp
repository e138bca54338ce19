#include "engine/ImpulseResampler.h"
#include "core/Maths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
    using kestrimon::maths::pi;

    // I0 (10): normalises the Kaiser window of beta 10 to 1 at its centre.
    constexpr double besselI0OfTen = 2815.716628466255;

    // The window's own series: looser stop (1e-14) and fewer terms (29) than besselI0,
    // enough for beta 10 and half the work per tap.
    double kaiserSeries (double z) noexcept
    {
        double sum = 1.0;
        double term = 1.0;

        for (int k = 1; k <= 29; ++k)
        {
            term *= z / (4.0 * (double) k * (double) k);
            sum += term;

            if (term < 1e-14 * sum)
                break;
        }

        return sum;
    }

    //==============================================================================
    class ResampleFilterCache
    {
    public:
        std::shared_ptr<const ResampleFilter> find (double ratio) const
        {
            const juce::ScopedLock lock (mutex);

            for (const auto& slot : slots)
                if (slot.ratio == ratio)   // exact: a ratio is one filter
                    return slot.filter;

            return {};
        }

        std::shared_ptr<const ResampleFilter> get (double ratio)
        {
            if (auto found = find (ratio))
                return found;

            // Built outside the lock: a build takes milliseconds and other ratios must not wait.
            std::shared_ptr<const ResampleFilter> built = std::make_shared<const ResampleFilter> (ratio);

            const juce::ScopedLock lock (mutex);

            // Another thread may have stored the same ratio meanwhile; its filter wins.
            for (const auto& slot : slots)
                if (slot.ratio == ratio && slot.filter != nullptr)
                    return slot.filter;

            auto& slot = slots[(size_t) (storedCount % slots.size())];
            slot.ratio = ratio;
            slot.filter = built;
            ++storedCount;
            return built;
        }

    private:
        struct Slot
        {
            double ratio = 0.0;
            std::shared_ptr<const ResampleFilter> filter;
        };

        juce::CriticalSection mutex;
        std::array<Slot, 8> slots;
        std::uint64_t storedCount = 0;   // filters stored so far; the next goes to count mod 8
    };

    ResampleFilterCache& getResampleFilterCache()
    {
        static ResampleFilterCache cache;
        return cache;
    }
}

//==============================================================================
int ResampleFilter::tapCountFor (double ratio) noexcept
{
    const double s = std::min (ratio, 1.0);
    return 2 * (int) std::ceil (64.0 / s);
}

double ResampleFilter::cutoffFor (double ratio) noexcept
{
    return ratio < 1.0 ? ratio * 0.9 : 0.96;
}

ResampleFilter::ResampleFilter (double ratio)
    : tapCount (tapCountFor (ratio))
{
    const double fc = cutoffFor (ratio);
    const int centre = tapCount / 2 - 1;
    const double halfSpan = (double) tapCount * 0.5;

    table.resize ((size_t) numPhases * (size_t) tapCount);

    for (int p = 0; p < numPhases; ++p)
    {
        const double d = (double) p * 0.001953125;
        float* taps = table.data() + (size_t) p * (size_t) tapCount;
        double rowSum = 0.0;

        for (int k = 0; k < tapCount; ++k)
        {
            const double e = (double) (k - centre) - d;
            const double u = e / halfSpan;
            const double sinc = std::abs (e) < 1e-10 ? fc : std::sin (pi * e * fc) / (pi * e);
            const double a = 10.0 * std::sqrt (std::max (0.0, 1.0 - u * u));
            const double v = kaiserSeries (a * a) * sinc / besselI0OfTen;

            taps[k] = (float) v;
            rowSum += v;
        }

        // Each row sums to 1 / ratio: the output keeps the level the impulse has at its rate.
        const double norm = rowSum * ratio;

        for (int k = 0; k < tapCount; ++k)
            taps[k] = (float) ((double) taps[k] / norm);
    }
}

//==============================================================================
std::shared_ptr<const ResampleFilter> getResampleFilter (double ratio)
{
    return getResampleFilterCache().get (ratio);
}

std::shared_ptr<const ResampleFilter> findCachedResampleFilter (double ratio)
{
    return getResampleFilterCache().find (ratio);
}

juce::AudioBuffer<float> resampleImpulse (const juce::AudioBuffer<float>& source,
                                          double sourceRate, double targetRate)
{
    if (std::abs (sourceRate - targetRate) < 0.01)
        return juce::AudioBuffer<float> (source);

    const double r = targetRate / sourceRate;

    // No caller passes such rates; a zero or infinite ratio would make an unbounded filter.
    if (! (r > 0.0 && std::isfinite (r)))
    {
        jassertfalse;
        return juce::AudioBuffer<float> (source);
    }

    const auto filter = getResampleFilter (r);

    const int inLength = source.getNumSamples();
    const int outLength = std::max (1, (int) std::ceil ((double) inLength * r));
    const int numSourceChannels = source.getNumChannels();

    juce::AudioBuffer<float> result (2, outLength);
    result.clear();

    if (numSourceChannels == 0)
        return result;

    jassert (numSourceChannels == 2);   // every caller passes stereo impulses

    const float* left = source.getReadPointer (0);
    const float* right = source.getReadPointer (std::min (1, numSourceChannels - 1));

    const bool identical = left == right
                        || (numSourceChannels == 2
                            && std::memcmp (left, right, sizeof (float) * (size_t) inLength) == 0);

    const int tapCount = filter->tapCount;
    const int half = tapCount / 2 - 1;
    float* outLeft = result.getWritePointer (0);
    float* outRight = result.getWritePointer (1);

    // Output j reads source samples start(j) + k for k in [kBegin, kEnd) with row phase(j).
    struct Window
    {
        const float* taps;
        std::int64_t start;
        int kBegin, kEnd;
    };

    auto windowOf = [&] (int j) noexcept
    {
        const double pos = (double) j / r;
        const auto ip = (std::int64_t) pos;
        const int phase = std::min ((int) std::floor ((pos - (double) ip) * 512.0), ResampleFilter::numPhases - 1);
        const std::int64_t start = ip - half;
        return Window { filter->row (phase), start, (int) std::max<std::int64_t> (0, -start),
                        (int) std::min<std::int64_t> ((std::int64_t) inLength - start, tapCount) };
    };

    // Each output is one sum in increasing k from kBegin, in float: that order fixes the result
    // bit for bit. Sums are independent, so four outputs (and both channels) run side by side
    // to hide the addition's latency; each keeps its own order.
    constexpr int lanes = 4;
    const int channels = identical ? 1 : 2;
    const float* in[2] = { left, right };
    float* out[2] = { outLeft, outRight };
    int j = 0;

    for (; j + lanes <= outLength; j += lanes)
    {
        Window w[lanes];
        bool full = true;
        for (int l = 0; l < lanes; ++l)
        {
            w[l] = windowOf (j + l);
            full = full && w[l].kBegin == 0 && w[l].kEnd == tapCount;
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            float sum[lanes] = {};

            if (full)
            {
                const float* x[lanes];
                for (int l = 0; l < lanes; ++l)
                    x[l] = in[ch] + w[l].start;

                for (int k = 0; k < tapCount; ++k)
                    for (int l = 0; l < lanes; ++l)
                        sum[l] += w[l].taps[k] * x[l][k];
            }
            else
            {
                for (int l = 0; l < lanes; ++l)
                    for (int k = w[l].kBegin; k < w[l].kEnd; ++k)
                        sum[l] += w[l].taps[k] * in[ch][w[l].start + k];
            }

            for (int l = 0; l < lanes; ++l)
                out[ch][j + l] = sum[l];
        }
    }

    for (; j < outLength; ++j)
    {
        const auto w = windowOf (j);
        for (int ch = 0; ch < channels; ++ch)
        {
            float sum = 0.0f;
            for (int k = w.kBegin; k < w.kEnd; ++k)
                sum += w.taps[k] * in[ch][w.start + k];
            out[ch][j] = sum;
        }
    }

    if (identical)
        result.copyFrom (1, 0, result, 0, 0, outLength);

    return result;
}

double besselI0 (double x) noexcept
{
    const double q = x * x;
    double sum = 1.0;
    double term = 1.0;

    for (int k = 1; k <= 39; ++k)
    {
        term *= q / (4.0 * (double) k * (double) k);
        sum += term;

        if (term < 1e-15 * sum)
            break;
    }

    return sum;
}
