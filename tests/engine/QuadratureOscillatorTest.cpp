#include "engine/QuadratureOscillator.h"

#include <gtest/gtest.h>

#include <cmath>

// The rotation tracks sin(n w) and snaps back to the exact phase every 1,024 samples.
TEST (QuadratureOscillator, TracksExactPhaseAndResynchronises)
{
    const double twoPi = 6.283185307179586476925;
    const double increments[] = { 0.27 * twoPi / 48000.0, 0.8168140899333463 / 44100.0, 1.0, 3.0 };

    for (const double w : increments)
    {
        SCOPED_TRACE (w);
        QuadratureOscillator oscillator;
        oscillator.setIncrement (w);
        double worst = 0.0;

        for (int n = 0; n < 100000; ++n)
        {
            const double s = oscillator.next();
            worst = std::max (worst, std::abs (s - std::sin (std::fmod ((double) n * w, twoPi))));

            if ((n + 1) % 1024 == 0)
            {
                // Exactly the recomputed phase, not merely close.
                const double theta = std::fmod ((double) (n + 1) * w, twoPi);
                EXPECT_EQ (oscillator.getSine(), std::sin (theta));
                EXPECT_EQ (oscillator.getCosine(), std::cos (theta));
            }
        }

        // 1,023 rotations of double rounding at most between resynchronisations.
        EXPECT_LT (worst, 1.0e-12);
    }
}

TEST (QuadratureOscillator, ResetPhaseStartsFromZero)
{
    QuadratureOscillator oscillator;
    oscillator.setIncrement (0.1);

    for (int n = 0; n < 777; ++n)
        oscillator.next();

    oscillator.resetPhase();
    EXPECT_EQ (oscillator.getCount(), 0u);
    EXPECT_EQ (oscillator.next(), 0.0);
    EXPECT_DOUBLE_EQ (oscillator.next(), std::sin (0.1));
}
