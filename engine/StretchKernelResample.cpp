#include "engine/StretchKernel.h"
#include "engine/ImpulseResampler.h"

// The impulse resampler (polyphase windowed-sinc filter with its process-wide cache) lives in
// its own unit; the convolver only forwards to it.
juce::AudioBuffer<float> StretchKernel::resample (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
{
    return resampleImpulse (source, sourceRate, targetRate);
}
