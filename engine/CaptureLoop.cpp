/*
 * Reads the step actions' previous recording. readLinear interpolates one channel between
 * neighbouring samples. readStereo turns a growing position into a loop position, optionally
 * reversed, and calls readLinear for each channel. From the second pass on, it also crossfades
 * from the loop's end sample at the start of each pass.
 */
#include "engine/CaptureLoop.h"

#include "engine/StepActionProcessor.h"

#include <algorithm>
#include <cmath>

float CaptureLoop::readLinear (const StepActionProcessor& source, int channel, double x) noexcept
{
    const int length = source.getPreviousLength();

    // Written as !(x >= 0) so that a NaN position also reads silence.
    if (length < 1 || ! (x >= 0.0) || x >= (double) length)
        return 0.0f;

    const float* samples = source.getPreviousCapture().getReadPointer (channel);
    const int i = static_cast<int> (x);
    const int partner = std::min (i + 1, length - 1);
    const auto fraction = static_cast<float> (x - (double) i);
    return samples[i] + (samples[partner] - samples[i]) * fraction;
}

StereoSample LoopedCapture::readStereo (const StepActionProcessor& source, double x, bool reverse) noexcept
{
    const int length = source.getPreviousLength();

    if (length < 1 || ! (x >= 0.0))
        return {};

    // Length 1,000 and x = 2,003.5 give c = 3.5, or d = 995.5 when reversed.
    const double c = std::fmod (x, (double) length);
    const double d = std::max (reverse ? (double) length - 1.0 - c : c, 0.0);
    StereoSample frame { CaptureLoop::readLinear (source, 0, d), CaptureLoop::readLinear (source, 1, d) };

    if (x >= (double) length)
    {
        // At 48 kHz, 0.0015 x rate is 72 samples; a 100-sample loop caps the fade at 50.
        const double fadeLength = std::min (0.5 * length, 0.0015 * source.getSampleRate());

        if (c < fadeLength)
        {
            const double u = std::clamp (c / fadeLength, 0.0, 1.0);
            const auto w = static_cast<float> (u * u * (3.0 - 2.0 * u));
            const double end = reverse ? 0.0 : (double) length - 1.0;
            const float endLeft = CaptureLoop::readLinear (source, 0, end);
            const float endRight = CaptureLoop::readLinear (source, 1, end);
            frame.left = endLeft * (1.0f - w) + frame.left * w;
            frame.right = endRight * (1.0f - w) + frame.right * w;
        }
    }

    return frame;
}
