#pragma once

#include <cmath>
#include <cstdint>

/** A sine oscillator advanced by rotation: each step rotates (cos θ, sin θ) by the phase step w,
    two multiplications per output instead of a sine call. Every 1,024 samples the pair is
    recomputed from the exact phase count × w, which bounds the rounding drift of the rotation.

    Units: the increment in radians per sample. Thread: the owner's (the audio thread for the
    step effects); every member is noexcept, allocates nothing and never blocks. */
class QuadratureOscillator
{
public:
    /** Sets the phase step w (radians per sample) with its sine and cosine, and puts the phase
        back to 0. Calls one sine and one cosine. */
    void setIncrement (double radiansPerSample) noexcept
    {
        increment = radiansPerSample;
        stepSine = std::sin (radiansPerSample);
        stepCosine = std::cos (radiansPerSample);
        resetPhase();
    }

    /** Phase 0: sine 0, cosine 1, count 0. */
    void resetPhase() noexcept
    {
        sine = 0.0;
        cosine = 1.0;
        count = 0;
    }

    /** Returns sin θ of the present sample and advances one step. */
    double next() noexcept
    {
        const double s = sine;
        const double newSine = stepSine * cosine + stepCosine * sine;
        const double newCosine = cosine * stepCosine - stepSine * sine;
        sine = newSine;
        cosine = newCosine;
        ++count;

        if (count % 1024 == 0)
        {
            const double theta = std::fmod (static_cast<double> (count) * increment, 2.0 * 3.14159265358979323846);
            sine = std::sin (theta);
            cosine = std::cos (theta);
        }

        return s;
    }

    double getSine() const noexcept         { return sine; }
    double getCosine() const noexcept       { return cosine; }
    double getIncrement() const noexcept    { return increment; }
    std::uint64_t getCount() const noexcept { return count; }

private:
    double increment = 0.0;
    double sine = 0.0;
    double cosine = 1.0;
    double stepSine = 0.0;
    double stepCosine = 1.0;
    std::uint64_t count = 0;
};
