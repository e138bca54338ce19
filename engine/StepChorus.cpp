/*
 * Mixes eight delayed copies of each channel whose delays are swept by per-voice oscillators, with
 * each voice's level split between left and right by a slow pan oscillator. prepare sizes the two
 * circular delay lines and sets the oscillator rates, then calls reset. process writes the new
 * input at writeIndex, reads every voice back through readInterpolated relative to that same
 * index, and only then advances it.
 */
#include "engine/StepChorus.h"
#include "core/Maths.h"

#include <cmath>

namespace
{
using kestrimon::maths::twoPi;
}

StepChorus::StepChorus()
{
    // Voice offsets φ = 2πi/8 stored as (sin, cos); for example, i = 2 gives (1, 0).
    for (int i = 0; i < 8; ++i)
        voicePhase[(size_t) i] = { std::sin (twoPi * i / 8.0), std::cos (twoPi * i / 8.0) };

    rightTurn = { std::sin (1.9), std::cos (1.9) };
}

void StepChorus::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // The longest swept delay is 12 + 2.2 × 7 + 2.5 = 29.9 ms, well inside 0.06 s. The 8 spare
    // slots leave room for the interpolation neighbours. At 48 kHz this gives 2880 + 8 = 2888
    // slots.
    length = static_cast<int> (std::ceil (0.06 * sampleRate)) + 8;

    for (auto& line : delayLines)
        line.assign ((size_t) length, 0.0f);

    for (int i = 0; i < 8; ++i)
        voices[(size_t) i].setIncrement ((0.27 + 0.041 * i) * twoPi / sampleRate);

    // 0.13 Hz as radians per second.
    panOscillator.setIncrement (0.8168140899333463 / sampleRate);
    reset();
}

void StepChorus::reset() noexcept
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);

    writeIndex = 0;

    for (auto& voice : voices)
        voice.resetPhase();

    panOscillator.resetPhase();
}

float StepChorus::readInterpolated (const std::vector<float>& line, double delaySamples) const noexcept
{
    // Fractional read position behind the write head, wrapped into [0, length). For example,
    // writeIndex 5 and a delay of 600.3 with length 2888 give 2292.7, so i0 is 2292 and t is 0.7.
    double position = static_cast<double> (writeIndex) - delaySamples;

    while (position < 0.0)
        position += length;

    const double whole = std::floor (position);
    const auto t = static_cast<float> (position - whole);
    const int i0 = static_cast<int> (whole) % length;
    const float ym1 = line[(size_t) ((i0 - 1 + length) % length)];
    const float y0 = line[(size_t) i0];
    const float y1 = line[(size_t) ((i0 + 1) % length)];
    const float y2 = line[(size_t) ((i0 + 2) % length)];

    // Catmull-Rom cubic through ym1..y2: t = 0 yields y0 and t = 1 yields y1.
    return y0 + 0.5f * t * ((y1 - ym1) + t * (2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2 + t * (3.0f * (y0 - y1) + y2 - ym1)));
}

StereoSample StepChorus::process (StereoSample input) noexcept
{
    // Before prepare the length is 0, so the input passes through untouched.
    if (length <= 0)
        return input;

    delayLines[0][(size_t) writeIndex] = input.left;
    delayLines[1][(size_t) writeIndex] = input.right;

    const double gs = panOscillator.getSine();
    const double gc = panOscillator.getCosine();
    // Values are read before next, so the first sample after reset uses phase 0.
    panOscillator.next();

    double sumL = 0.0;
    double sumR = 0.0;

    for (int i = 0; i < 8; ++i)
    {
        auto& voice = voices[(size_t) i];
        const double s = voice.getSine();
        const double c = voice.getCosine();
        voice.next();

        const double p = voicePhase[(size_t) i][0];
        const double q = voicePhase[(size_t) i][1];
        const double sinSum = p * c + s * q;  // sin (θ + φ)
        const double cosSum = c * q - p * s;  // cos (θ + φ)
        // Angle addition with rightTurn gives sin(θ + φ + 1.9) for the right channel's sweep.
        const double sinRight = sinSum * rightTurn[1] + cosSum * rightTurn[0];
        const double base = 0.012 + 0.0022 * i;
        const double delayLeft = 0.0025 * sinSum + base;
        const double delayRight = 0.0025 * sinRight + base;
        // The bracket is sin(pan + φ), so k stays within 0.08..0.92.
        const double k = 0.42 * (q * gs + gc * p) + 0.5;

        // Eight voices at 0.25 each can sum to at most twice the input; the 0.5 at the return
        // brings that back down.
        sumL += readInterpolated (delayLines[0], delayLeft * sampleRate) * (1.0 - k) * 0.25;
        sumR += readInterpolated (delayLines[1], delayRight * sampleRate) * k * 0.25;
    }

    writeIndex = (writeIndex + 1) % length;

    return { static_cast<float> (0.5 * sumL + 0.5 * input.left),
             static_cast<float> (0.5 * sumR + 0.5 * input.right) };
}
