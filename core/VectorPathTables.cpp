/*
 * Sampled forms of the 18 vector motion paths. evaluateMotionPath computes a path's raw point
 * analytically. The constructor samples each path at 2,048 phases and runs one forward FFT per
 * axis. For each of the 10 levels it inverse-transforms bins 0..2^l, scales the result down only
 * when its peak exceeds 1, and stores it interleaved as x, y, z, with point 0 repeated at the end.
 * evaluate interpolates within the two levels chosen for the read rate and blends them. shared()
 * hands out one immutable set per process, built again only after every holder has released it.
 */
#include "core/VectorPathTables.h"
#include "core/Maths.h"

#include "core/BandLimitedLevels.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace
{
    using kestrimon::maths::twoPi;
    // The same alignment must be passed to the aligned delete in AlignedFree, or the block is
    // freed with a different alignment than it was allocated with.
    constexpr std::align_val_t tableAlignment { 32 };

    // Triangle wave of period 1: -1 at whole u, 0 at u = 0.25, +1 at u = 0.5.
    double tri (double u) noexcept
    {
        return 1.0 - 4.0 * std::abs (u - std::floor (u) - 0.5);
    }

    // +1 when the bit is set, else -1; code 5 (binary 101) gives +1 for bits 0 and 2 and -1 for
    // bit 1.
    double bitSign (int code, int bit) noexcept
    {
        return ((code >> bit) & 1) != 0 ? 1.0 : -1.0;
    }

    VectorPathPoint toPoint (double x, double y, double z) noexcept
    {
        return { (float) x, (float) y, (float) z };
    }

    // Twelve edges of the cube, each corner code bit 0 = x, 1 = y, 2 = z.
    constexpr int cubeEdgeWalk[13] = { 0, 1, 3, 2, 6, 7, 5, 4, 0, 2, 3, 1, 0 };

    // Splits the cycle into 12 equal edges and moves linearly from corner cubeEdgeWalk[k] to
    // cubeEdgeWalk[k + 1], mapping bit 0 to -1 and 1 to +1; t = 0.5 gives k = 6, u = 0, corner 5 =
    // (+1, -1, +1).
    VectorPathPoint cubeEdges (double t) noexcept
    {
        // The min keeps k + 1 inside the 13-entry walk should 12t reach 12.
        const int k = std::min ((int) std::floor (12.0 * t), 11);
        const double u = 12.0 * t - (double) k;
        const int from = cubeEdgeWalk[k];
        const int to = cubeEdgeWalk[k + 1];

        const auto axis = [&] (int bit)
        {
            const double a = (double) ((from >> bit) & 1);
            const double b = (double) ((to >> bit) & 1);
            return 2.0 * (a + (b - a) * u) - 1.0;
        };

        return toPoint (axis (0), axis (1), axis (2));
    }
}

VectorPathPoint evaluateMotionPath (double phase, int shape) noexcept
{
    // The check below also catches a NaN or infinite phase, and a tiny negative phase such as
    // -1e-20, whose wrap rounds to exactly 1.0; both read from t = 0.
    double t = phase - std::floor (phase);
    if (! (t >= 0.0 && t < 1.0))
        t = 0.0;

    const double c = twoPi * t;

    switch (shape)
    {
        case 1:  return toPoint (std::sin (c), std::sin (2.0 * c), 0.7 * std::cos (c));
        case 2:  return toPoint (tri (t), -tri (t), tri (t));
        case 3:  return cubeEdges (t);
        case 4:  return toPoint (tri (t), tri (t + 0.25), tri (t + 0.5));
        case 5:  return toPoint (tri (t), 0.85 * tri (3.0 * t), tri (2.0 * t + 0.25));
        case 6:
        {
            // Eight steps: x climbs from -1 to +1 in steps of 2/7 while z falls by the same
            // amount.
            const double step = std::floor (8.0 * t);
            return toPoint (2.0 * step / 7.0 - 1.0, tri (t + 0.25), 1.0 - 2.0 * step / 7.0);
        }
        case 7:
        {
            // Each eighth of the cycle jumps to a corner whose bits give the signs; code 3 gives
            // (+1, +1, -1).
            const int code = std::min ((int) std::floor (8.0 * t), 7);
            return toPoint (bitSign (code, 0), bitSign (code, 1), bitSign (code, 2));
        }
        case 8:  return toPoint (std::cos (2.0 * c) * std::sin (c), std::sin (2.0 * c) * std::sin (c), std::cos (c));
        case 9:  return toPoint (std::cos (2.0 * c), std::sin (2.0 * c), 0.85 * std::sin (c));
        case 10: return toPoint ((2.0 * std::sin (2.0 * c) + std::sin (c)) / 3.0,
                                 (std::cos (c) - 2.0 * std::cos (2.0 * c)) / 3.0,
                                 -0.8 * std::sin (3.0 * c));
        case 11: return toPoint (std::sin (c), 0.4 * std::sin (2.0 * c), 0.8 * std::cos (c));
        case 12:
        {
            const double h = 0.65 + 0.35 * std::sin (3.0 * c);
            return toPoint (h * std::sin (c), h * std::cos (c), 0.65 * std::sin (2.0 * c));
        }
        case 13:
        {
            const double r = 0.65 + 0.35 * std::cos (3.0 * c);
            return toPoint (r * std::cos (2.0 * c), r * std::sin (2.0 * c), std::sin (3.0 * c));
        }
        case 14:
        {
            const double b = (std::exp (std::cos (c)) - 2.0 * std::cos (4.0 * c)) / 4.72;
            return toPoint (b * std::sin (c), b * std::cos (c), 0.8 * std::sin (3.0 * c));
        }
        case 15: return toPoint ((std::sin (3.0 * c) + 0.18 * std::sin (c)) / 1.18,
                                 (std::sin (4.0 * c + 0.5) + 0.18 * std::cos (c)) / 1.18,
                                 (std::sin (5.0 * c + 1.0) + 0.18 * std::sin (c + 0.5)) / 1.18);
        case 16: return toPoint ((std::cos (5.0 * c) + 2.0 * std::cos (c)) / 3.0,
                                 (2.0 * std::sin (c) - std::sin (5.0 * c)) / 3.0,
                                 0.7 * std::sin (3.0 * c));
        case 17:
        {
            const double h = 0.25 + 0.75 * std::abs (std::cos (3.0 * c));
            return toPoint (h * std::cos (c), h * std::sin (c), 0.8 * std::sin (6.0 * c));
        }
        // Shape 0 and every shape outside 1..17: a circle in the x-y plane with z at 0.
        default: return toPoint (std::sin (c), std::cos (c), 0.0);
    }
}

//==============================================================================
void VectorPathTables::AlignedFree::operator() (float* p) const noexcept
{
    ::operator delete[] (p, tableAlignment);
}

VectorPathTables::VectorPathTables()
{
    // 18 x 10 x 2,049 x 3 = 1,106,460 floats, or 4,425,840 bytes.
    const size_t numFloats = (size_t) numShapes * numLevels * levelLength * 3;
    data.reset (static_cast<float*> (::operator new[] (numFloats * sizeof (float), tableAlignment)));

    // Order 11 is 2,048 points, one per table point; JUCE's real-only transforms work in place on
    // 2 x size floats, hence the doubled buffers.
    juce::dsp::FFT fft (11);
    std::vector<float> spectrum ((size_t) (2 * cycleLength));
    std::vector<float> work ((size_t) (2 * cycleLength));
    std::vector<VectorPathPoint> raw ((size_t) cycleLength);

    for (int s = 0; s < numShapes; ++s)
    {
        // Phases k / 2048 stop short of 1; the closing point comes from the copy of point 0 below.
        for (int k = 0; k < cycleLength; ++k)
            raw[(size_t) k] = evaluateMotionPath ((double) k / (double) cycleLength, s);

        for (int axis = 0; axis < 3; ++axis)
        {
            std::fill (spectrum.begin(), spectrum.end(), 0.0f);
            for (int k = 0; k < cycleLength; ++k)
            {
                const auto& p = raw[(size_t) k];
                spectrum[(size_t) k] = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
            }

            // With the second argument true only the non-negative frequencies are produced, as
            // (re, im) pairs, so bin b sits at floats 2b and 2b + 1.
            fft.performRealOnlyForwardTransform (spectrum.data(), true);

            for (int l = 0; l < numLevels; ++l)
            {
                // Copying 2(c + 1) floats keeps bins 0..c: level 0 keeps bins 0 and 1, level 9
                // keeps bins 0..512.
                const int c = 1 << l;
                std::fill (work.begin(), work.end(), 0.0f);
                // Bins 0..c pass unweighted: a sharp cut keeps the corners of the sharp paths
                // as square as this level allows; its ringing is caught below.
                std::copy (spectrum.begin(), spectrum.begin() + 2 * (c + 1), work.begin());

                fft.performRealOnlyInverseTransform (work.data());

                float peak = 0.0f;
                for (int k = 0; k < cycleLength; ++k)
                    peak = std::max (peak, std::abs (work[(size_t) k]));

                // Never boosts: a peak of 1.09 divides every sample by 1.09, while a peak of 0.7
                // leaves the level as it is.
                const float divisor = std::max (1.0f, peak);

                for (int k = 0; k < cycleLength; ++k)
                    data[((size_t) (s * numLevels + l) * levelLength + (size_t) k) * 3 + (size_t) axis] = work[(size_t) k] / divisor;

                const size_t first = ((size_t) (s * numLevels + l) * levelLength) * 3 + (size_t) axis;
                // Point 2048 repeats point 0, so evaluate reads j + 1 without wrapping.
                data[first + (size_t) cycleLength * 3] = data[first];
            }
        }
    }
}

VectorPathTables::~VectorPathTables() = default;

VectorPathPoint VectorPathTables::evaluate (double phase, int shape, double rate) const noexcept
{
    // Unlike evaluateMotionPath, an out-of-range shape is clamped here: 25 reads path 17, -3 reads
    // path 0.
    const int s = std::clamp (shape, 0, numShapes - 1);

    double frac = phase - std::floor (phase);
    if (! (frac >= 0.0 && frac < 1.0))
        frac = 0.0;

    // The two levels to blend, and the upper level's weight, come from chooseBandLimitedLevels for
    // this rate.
    const auto choice = chooseBandLimitedLevels (rate);
    // Frac 0.3 gives q = 614.4, so j = 614 and u = 0.4.
    const double q = frac * (double) cycleLength;
    const int j = std::min ((int) q, cycleLength - 1);
    const float u = (float) (q - (double) j);
    const float r = (float) choice.upperWeight;

    const float* lower = getPoint (s, choice.lower, j);
    const float* upper = getPoint (s, choice.upper, j);

    float result[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        // Point j + 1 is 3 floats on; point 2048 repeats point 0, so j + 1 never leaves the level.
        const float a = lower[axis] + (lower[axis + 3] - lower[axis]) * u;
        const float b = upper[axis] + (upper[axis + 3] - upper[axis]) * u;
        // Each level is interpolated in phase first, then the two are blended by the upper level's
        // weight.
        result[axis] = a + (b - a) * r;
    }

    return { result[0], result[1], result[2] };
}

std::shared_ptr<const VectorPathTables> VectorPathTables::shared()
{
    // Never destroyed, so an instance released while the process exits still finds them.
    static auto* lock = new std::mutex();
    // A weak pointer holds no tables, so they are freed with their last holder and a later call
    // builds a new set.
    static auto* current = new std::weak_ptr<const VectorPathTables>();
    const std::lock_guard<std::mutex> guard (*lock);
    auto tables = current->lock();
    if (tables == nullptr)
    {
        // Built while the lock is held, so two first callers cannot both build a set.
        tables = std::make_shared<const VectorPathTables>();
        *current = tables;
    }
    return tables;
}
