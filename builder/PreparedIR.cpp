#include "builder/PreparedIR.h"
#include "builder/AnalysisCommon.h"

#include "builder/IRShape.h"

#include "engine/StretchEngine.h"

#include <algorithm>
#include <cmath>

void destroyStretchEngine (StretchEngine* engine) noexcept
{
    delete engine;
}

PreparedIR::~PreparedIR()
{
    // The member order gives the same sequence; saying it keeps a reordering of the fields
    // from freeing the raw engine under a clone that still shares its spectra.
    processedEngine.reset();
    rawEngine.reset();
}

namespace
{
    using analysis_common::ln1000;
    constexpr double normalisationWindowSeconds = 3.0;
    constexpr double directWeightLimitSeconds = 4.0;
    constexpr double silentEnergy = 1e-12;
    constexpr float targetLevel = 0.65f;

    // trunc (n * fraction) in single precision, kept inside int range so that the conversion
    // is defined for any fraction.
    int truncatedPosition (int n, float fraction) noexcept
    {
        const float p = (float) n * fraction;
        return (int) std::clamp (p, -1.0f, (float) n + 1.0f);
    }

    // Source channel feeding output channel ch: a mono source feeds both.
    const float* sourceChannel (const juce::AudioBuffer<float>& audio, int ch) noexcept
    {
        if (audio.getNumChannels() <= 0)
            return nullptr;

        return audio.getReadPointer (std::min (ch, audio.getNumChannels() - 1));
    }

    // Energy of both channels under the 3-second window, each weighted sample rounded to
    // single precision before it is squared.
    double windowedEnergy (const juce::AudioBuffer<float>& impulse, double sourceRate) noexcept
    {
        const int length = impulse.getNumSamples();
        const bool direct = (double) length / sourceRate <= directWeightLimitSeconds;
        const double step = std::exp (-ln1000 / (normalisationWindowSeconds * sourceRate));
        double energy = 0.0;

        for (int ch = 0; ch < impulse.getNumChannels(); ++ch)
        {
            const float* x = impulse.getReadPointer (ch);
            double w = 1.0;

            for (int i = 0; i < length; ++i)
            {
                if (direct)
                {
                    const double t = (double) i / sourceRate;
                    w = std::exp (-ln1000 * t / normalisationWindowSeconds);
                }

                const double v = (double) ((float) w * x[i]);
                energy += v * v;

                if (! direct)
                    w *= step;   // long impulses: a running product keeps the cost linear
            }
        }

        return energy;
    }
}

std::unique_ptr<PreparedIR> PreparedIR::create (const CornerSource& source, float startFraction, float endFraction)
{
    const auto& audio = source.getAudio();
    const int n = audio.getNumChannels() > 0 ? audio.getNumSamples() : 0;

    if (! std::isfinite (startFraction)) startFraction = 0.0f;
    if (! std::isfinite (endFraction))   endFraction = 1.0f;

    // The "end" parameter's top value reads back as 0.99999994 through its range's snapping
    // arithmetic; taken literally it would trim the last sample (and fade that edge) of every
    // untrimmed corner. Its step is 0.0001, so nothing legal lies this close below 1.
    if (endFraction > 0.999999f)
        endFraction = 1.0f;

    int start = std::max (truncatedPosition (n, startFraction), 0);
    start = std::min (start, std::max (n - 1, 0));

    int end = truncatedPosition (n, endFraction);
    end = end < start + 1 ? start + 1 : std::min (end, n);

    const int length = end - start;   // at least 1

    auto ir = std::make_unique<PreparedIR>();
    ir->sourceRate = source.sampleRate;
    ir->duration = (double) length / ir->sourceRate;

    ir->impulse.setSize (2, length);

    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = ir->impulse.getWritePointer (ch);
        const float* in = sourceChannel (audio, ch);
        const int available = std::clamp (n - start, 0, length);   // only an empty source has fewer

        if (in == nullptr || audio.hasBeenCleared())
            std::fill (out, out + length, 0.0f);
        else
        {
            std::copy (in + start, in + start + available, out);
            std::fill (out + available, out + length, 0.0f);
        }
    }

    const double energy = windowedEnergy (ir->impulse, ir->sourceRate);

    if (energy > silentEnergy)
    {
        const auto g = (float) ((double) targetLevel / std::sqrt (0.5 * energy));

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::multiply (ir->impulse.getWritePointer (ch), g, length);
    }

    const bool trimmedStart = start > 0;
    const bool trimmedEnd = end < n;

    if (source.shape.empty() && ! trimmedStart && ! trimmedEnd)
        return ir;

    // The wet reference is made from the impulse before shape and fades.
    ir->unshapedImpulse.makeCopyOf (ir->impulse);

    const double rate = ir->sourceRate;
    const int fade = std::min (length / 2, rate > 0.0 && rate < 1e9 ? (int) (0.002 * rate) : 0);   // the loader gives a valid rate
    const float fadeDivisor = (float) std::max (fade, 1);
    const float positionDivisor = (float) std::max (n - 1, 1);
    const float pi = juce::MathConstants<float>::pi;
    float* left = ir->impulse.getWritePointer (0);
    float* right = ir->impulse.getWritePointer (1);

    for (int i = 0; i < length; ++i)
    {
        // The curve is placed on the untrimmed source, so moving a trim does not move it.
        float c = evaluateIRShape (source.shape, (float) (start + i) / positionDivisor);

        // Fades only on an edge that was cut; an untrimmed edge keeps its first or last sample.
        if (trimmedStart && i < fade)
            c *= 0.5f - 0.5f * std::cos (pi * (float) i / fadeDivisor);

        if (trimmedEnd && i >= length - fade)
            c *= 0.5f - 0.5f * std::cos (pi * (float) (length - 1 - i) / fadeDivisor);

        left[i] *= c;
        right[i] *= c;
    }

    return ir;
}
