/*
 * Runs four identical second-order all-pass sections in series per channel, tapped at the input
 * and after the first, second and fourth sections; mode picks the tap. A mode change crossfades
 * linearly between taps over rampLength samples, and process advances the weights once per stereo
 * sample before both channels run.
 */
#include "engine/ModeMorph.h"

#include <algorithm>
#include <cmath>
#include <iterator>

ModeMorph::ModeMorph() noexcept = default;

void ModeMorph::prepare (double cutoffHz, double rate, int newMode) noexcept
{
    // The cutoff is capped at 0.49 x rate.
    const double f = std::min (cutoffHz, 0.49 * rate);
    const double omega = 2.0 * 3.14159265358979323846 * f / rate;
    // alpha = sin / (2Q) with Q = 1.
    const double alpha = std::sin (omega) / 2.0;
    const double g = (1.0 - alpha) / (1.0 + alpha);
    const double c = -2.0 * std::cos (omega) / (1.0 + alpha);

    // For an all-pass, the numerator is the denominator reversed: b0 = a2, b1 = a1 and b2 = 1.
    b0 = g;
    b1 = c;
    b2 = 1.0;
    a1 = c;
    a2 = g;

    // 10 ms is 480 samples at 48 kHz.
    rampLength = std::max (1, (int) std::lround (0.01 * rate));
    mode = clampMode (newMode);
    reset();
}

void ModeMorph::reset() noexcept
{
    for (auto& channel : states)
        for (auto& section : channel)
            std::fill (std::begin (section), std::end (section), 0.0);

    for (int i = 0; i < 4; ++i)
    {
        weights[i] = i == mode ? 1.0 : 0.0;
        increments[i] = 0.0;
    }

    countdown = 0;
}

void ModeMorph::setMode (int newMode) noexcept
{
    newMode = clampMode (newMode);

    if (newMode == mode)
        return;

    // Increments start from the present weights, so a change mid-ramp continues without a jump.
    countdown = rampLength;
    mode = newMode;

    for (int i = 0; i < 4; ++i)
        increments[i] = ((i == mode ? 1.0 : 0.0) - weights[i]) / (double) rampLength;
}

double ModeMorph::processChannel (int channel, double x) noexcept
{
    double t[4];
    t[0] = x;

    double in = x;

    for (int s = 0; s < 4; ++s)
    {
        auto& st = states[channel][s];
        // st holds x[n-1], x[n-2], y[n-1] and y[n-2].
        const double y = b0 * in + b1 * st[0] + b2 * st[1] - a1 * st[2] - a2 * st[3];
        st[1] = st[0];
        st[0] = in;
        st[3] = st[2];
        st[2] = y;
        in = y;

        // The third section's output is never a tap.
        if (s == 0)
            t[1] = y;
        else if (s == 1)
            t[2] = y;
        else if (s == 3)
            t[3] = y;
    }

    if (countdown > 0)
        return weights[0] * t[0] + weights[1] * t[1] + weights[2] * t[2] + weights[3] * t[3];

    return t[mode];
}

void ModeMorph::process (double inLeft, double inRight, double& outLeft, double& outRight) noexcept
{
    if (countdown > 0)
    {
        for (int i = 0; i < 4; ++i)
            weights[i] += increments[i];

        // Snaps the weights exactly onto the target so rounding in the increments does not linger.
        if (--countdown == 0)
            for (int i = 0; i < 4; ++i)
                weights[i] = i == mode ? 1.0 : 0.0;
    }

    outLeft = processChannel (0, inLeft);
    outRight = processChannel (1, inRight);
}
