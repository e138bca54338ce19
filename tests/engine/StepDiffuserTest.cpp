#include "engine/StepDiffuser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (StepDiffuser, StageDelaysFollowTheRate)
{
    const double delays[4] = { 0.011, 0.017, 0.023, 0.031 };

    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        StepDiffuser diffuser;
        diffuser.prepare (rate);

        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ (diffuser.getStageDelay (c, j), (int) std::ceil ((0.0011 * c + delays[j]) * rate));
    }
}

// Four allpass stages: the impulse response starts at (−0.6)^4 and carries the impulse's
// energy (1) on each channel. After 3 s the tail left out is below 1e-6 of it; float states
// add a few 1e-7.
TEST (StepDiffuser, ImpulseResponseIsAllpass)
{
    StepDiffuser diffuser;
    diffuser.prepare (48000.0);
    double energy[2] = {};
    StereoSample first;

    for (int n = 0; n < 3 * 48000; ++n)
    {
        const auto y = diffuser.process ({ n == 0 ? 1.0f : 0.0f, n == 0 ? -1.0f : 0.0f });

        if (n == 0)
            first = y;

        energy[0] += (double) y.left * y.left;
        energy[1] += (double) y.right * y.right;
    }

    EXPECT_FLOAT_EQ (first.left, 0.1296f);
    EXPECT_FLOAT_EQ (first.right, -0.1296f);
    EXPECT_NEAR (energy[0], 1.0, 1.0e-4);
    EXPECT_NEAR (energy[1], 1.0, 1.0e-4);

    diffuser.reset();
    const auto y = diffuser.process ({ 0.0f, 0.0f });
    EXPECT_EQ (y.left, 0.0f);
    EXPECT_EQ (y.right, 0.0f);
}
