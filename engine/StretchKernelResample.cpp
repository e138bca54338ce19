#include "engine/StretchKernel.h"

// The impulse resampler (polyphase windowed-sinc filter with its process-wide cache) lives in
// its own unit; the convolver only forwards to it.
#if __has_include("engine/ImpulseResampler.h")
 #include "engine/ImpulseResampler.h"

juce::AudioBuffer<float> StretchKernel::resample (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
{
    return resampleImpulse (source, sourceRate, targetRate);
}
#else
 #include <stdexcept>

juce::AudioBuffer<float> StretchKernel::resample (const juce::AudioBuffer<float>&, double, double)
{
    // Built without the impulse resampler: a rate change cannot be honoured, so refuse it
    // loudly rather than convolve at the wrong rate.
    throw std::logic_error ("StretchKernel::resample: impulse resampler not built");
}
#endif
