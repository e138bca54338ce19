/*
 * Each process call turns the louder channel's peak into a needed reduction and takes its maximum
 * over the last hold + 1 samples with a monotonic deque. That maximum falls with the release and
 * is averaged over hold samples, and the resulting gain scales the input of hold samples ago.
 * prepare must size the rings first, because process indexes them without checks.
 */
#include "engine/PeakLimiter.h"

#include <algorithm>
#include <cmath>

void PeakLimiter::prepare (double rate)
{
    hold = std::max (1, (int) std::ceil (0.002 * rate));

    // The sliding window spans hold + 1 samples, so a ring of hold + 2 never fills.
    dequeValues.assign ((size_t) hold + 2, 0.0f);
    dequeTimes.assign ((size_t) hold + 2, 0);
    averageRing.assign ((size_t) hold, 0.0f);
    delayRing.assign ((size_t) hold + 1, Frame {});
    // A one-pole decay with a 60 ms time constant: at 48 kHz the held need shrinks by exp (-1 /
    // 2880) per sample.
    releaseCoefficient = (float) std::exp (-1.0 / (0.06 * rate));
    reset();
}

void PeakLimiter::reset() noexcept
{
    std::fill (delayRing.begin(), delayRing.end(), Frame {});
    std::fill (averageRing.begin(), averageRing.end(), 0.0f);
    dequeFront = dequeBack = delayIndex = averageIndex = 0;
    counter = 0;
    averageSum = 0.0;
    peakHold = 0.0f;
    gain = 1.0f;
}

PeakLimiter::Frame PeakLimiter::process (float left, float right) noexcept
{
    const int dequeSize = hold + 2;
    const float p = std::max (std::abs (left), std::abs (right));
    // A peak of 2 needs 0.5, the reduction that brings it back to 1; peaks at or below 1 need
    // none.
    const float need = p > 1.0f ? 1.0f - 1.0f / p : 0.0f;

    // Sliding maximum of the need over the current and the previous hold samples.
    while (dequeFront != dequeBack && dequeTimes[(size_t) dequeFront] < counter - hold)
        dequeFront = dequeFront + 1 == dequeSize ? 0 : dequeFront + 1;

    // Entries not above the new need can never be the maximum again, so they leave from the back,
    // which keeps the values decreasing.
    while (dequeFront != dequeBack)
    {
        const int last = dequeBack == 0 ? dequeSize - 1 : dequeBack - 1;

        if (dequeValues[(size_t) last] > need)
            break;

        dequeBack = last;
    }

    dequeValues[(size_t) dequeBack] = need;
    dequeTimes[(size_t) dequeBack] = counter;
    dequeBack = dequeBack + 1 == dequeSize ? 0 : dequeBack + 1;

    peakHold = std::max (releaseCoefficient * peakHold, dequeValues[(size_t) dequeFront]);

    averageSum += (double) peakHold - (double) averageRing[(size_t) averageIndex];
    averageRing[(size_t) averageIndex] = peakHold;
    averageIndex = averageIndex + 1 == hold ? 0 : averageIndex + 1;
    const double average = averageSum / (double) hold;

    gain = (float) std::clamp (1.0 - average, 0.0, 1.0);

    delayRing[(size_t) delayIndex] = { left, right };
    delayIndex = delayIndex + 1 == hold + 1 ? 0 : delayIndex + 1;
    const Frame delayed = delayRing[(size_t) delayIndex];

    Frame out { delayed.left * gain, delayed.right * gain };
    const float w = std::max (std::abs (out.left), std::abs (out.right));

    if (w > 1.0f)
    {
        const float scale = 1.0f / w;
        out.left *= scale;
        out.right *= scale;
        gain *= scale;
    }

    ++counter;
    return out;
}
