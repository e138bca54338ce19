/*
 * Tests a fixed-step flocking simulation of up to 256 fish that follows a moving point inside the
 * unit cube. Each test resets a SchoolMotion or lets its first advance do so, then drives it with
 * advance calls that carry a point, a time delta, a motion clock, an optional table of six factors
 * per fish and a fish count. It then checks the published and simulated fish, velocities, trail
 * anchors, speed terms and point history. Later tests compare the neighbour grid and
 * relaxSchoolOverlaps, bit for bit, with all-pairs versions written here from the rule. The last
 * test checks that reset, advance and relaxation neither allocate nor lock.
 */
#include "evolve/SchoolMotion.h"

#include "support/AllocationCounter.h"
#include "support/RealtimeInterposer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace school_motion_test
{

namespace
{
using Vector3 = SchoolMotion::Vector3;

// One fixed simulation step, 1/240 s. Used as dt, it makes each advance run exactly one step, as
// CallsRunWholeFixedStepsCoveringTheirTime shows for the "one step" case.
constexpr float step = 1.0f / 240.0f;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Returns a school already reset around the point, so the first advance in a test is an ordinary
// step rather than the implicit reset checked in
// ConstructedEmptyAndFirstAdvanceResetsAroundThePoint.
std::unique_ptr<SchoolMotion> makeSchool (const float point[3])
{
    auto school = std::make_unique<SchoolMotion>();
    school->reset (point);
    return school;
}

// Euclidean distance between two 3-float points. It measures how far a fish moved in one step and
// how far a fish is from the target.
float distance (const float* a, const float* b)
{
    return std::sqrt ((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// An ASSERT inside this void helper leaves only the helper on failure, so the calling test goes on
// running and reports its own failures as well.
void expectFiniteAndInside (const SchoolMotion& school, const char* what)
{
    // Loops over pointers to both fish sets, so the published copy, which is carried forward
    // between steps, is checked as closely as the simulated one.
    for (const auto* set : { &school.getPublishedFish(), &school.getSimulatedFish() })
        for (size_t i = 0; i < set->size(); ++i)
        {
            const auto& f = (*set)[i];
            // Reads nine consecutive floats starting at the position. This relies on the fish
            // record laying out the position and the six floats after it without gaps.
            const float* values = &f.position[0];

            for (int k = 0; k < 9; ++k)
                ASSERT_TRUE (std::isfinite (values[k])) << what << ": fish " << i << " value " << k;

            for (float p : f.position)
                ASSERT_TRUE (p >= 0.0f && p <= 1.0f) << what << ": fish " << i;
        }

    for (const auto& v : school.getVelocities())
        for (float c : v)
            ASSERT_TRUE (std::isfinite (c)) << what;
}
} // namespace

//==============================================================================
TEST (SchoolMotion, ConstructedEmptyAndFirstAdvanceResetsAroundThePoint)
{
    // No reset yet: the school reports itself uninitialised and its history is empty.
    auto school = std::make_unique<SchoolMotion>();
    EXPECT_FALSE (school->isInitialised());
    EXPECT_EQ (school->getHistorySize(), 0);

    const float point[3] { 0.3f, 0.6f, 0.7f };
    // The first advance with no earlier reset initialises around the given point. Entry 0 of the
    // history holds that point, and fish 255 (the leader when 256 fish are asked for) sits exactly
    // on it.
    school->advance (point, 0.0f, 0.0f, nullptr, 256);
    EXPECT_TRUE (school->isInitialised());
    EXPECT_EQ (school->getHistoryEntry (0).point[1], 0.6f);
    EXPECT_EQ (school->getSimulatedFish()[255].position[2], 0.7f);
}

TEST (SchoolMotion, ResetScattersAroundThePointWithFish255OnIt)
{
    const float points[][3] { { 0.5f, 0.5f, 0.5f }, { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f }, { 0.2f, 0.93f, 0.51f } };

    for (const auto& point : points)
    {
        auto school = std::make_unique<SchoolMotion>();
        // Leave old state behind so that reset has something to clear.
        school->reset (point);
        const float elsewhere[3] { 0.9f, 0.1f, 0.4f };
        // Moves the school to another point with a clock of 2, so that velocities, time and
        // history all hold values the second reset must clear.
        school->advance (elsewhere, 0.3f, 2.0f, nullptr, 256);
        school->reset (point);

        const auto& fish = school->getSimulatedFish();
        EXPECT_EQ (std::memcmp (fish[255].position, point, sizeof (float) * 3), 0);
        bool anyOff = false;

        // Fish 0 to 254 are the followers. Each axis must lie within the scatter bound of the
        // point and stay clamped to the cube, even for points on the corners 0 and 1.
        for (int i = 0; i < 255; ++i)
            for (int j = 0; j < 3; ++j)
            {
                // 0.11 × sin in single precision, plus one rounding of the sum.
                ASSERT_LE (std::abs (fish[(size_t) i].position[j] - point[j]), 0.11f + 1.0e-6f) << "fish " << i;
                ASSERT_GE (fish[(size_t) i].position[j], 0.0f);
                ASSERT_LE (fish[(size_t) i].position[j], 1.0f);
                anyOff |= fish[(size_t) i].position[j] != point[j];
            }

        // Makes sure the scatter really moved fish. Otherwise every follower placed on the point
        // would pass the bounds above.
        EXPECT_TRUE (anyOff);

        for (int i = 0; i < 256; ++i)
        {
            const auto& f = fish[(size_t) i];
            // Size depends only on the index. For fish 0 the sine is 0, so the size is 0.5 × 0.55
            // + 0.45 = 0.725. Every size lies in 0.45 to 1.
            EXPECT_NEAR (f.size, (std::sin (2.399963f * (float) i) * 0.5f + 0.5f) * 0.55f + 0.45f, 1.0e-6f);
            EXPECT_EQ (f.roll, 0.0f);
            EXPECT_EQ (f.pulse, 1.0f);
            EXPECT_EQ (f.heading[0], 1.0f);
            EXPECT_EQ (f.heading[1], 0.0f);
            EXPECT_EQ (f.heading[2], 0.0f);
            // After a reset the published record equals the simulated one byte for byte, so
            // nothing is carried ahead yet.
            EXPECT_EQ (std::memcmp (&school->getPublishedFish()[(size_t) i], &f, sizeof (f)), 0);
            EXPECT_EQ (school->getVelocities()[(size_t) i], (Vector3 {}));
            EXPECT_EQ (school->getTrailAnchors()[(size_t) i], (Vector3 { point[0], point[1], point[2] }));
        }

        EXPECT_EQ (school->getHistorySize(), 1);
        EXPECT_EQ (school->getHistoryEntry (0).time, 0.0);
        EXPECT_EQ (school->getTime(), 0.0);
        EXPECT_EQ (school->getSimulationTime(), 0.0);
        EXPECT_EQ (school->getPointVelocity()[0], 0.0f);
    }
}

TEST (SchoolMotion, PlaceFishPutsBothSetsAtThePositionsAndAnchorsAtTheMean)
{
    float positions[256][3];

    // (i × (j + 3)) mod 17 runs from 0 to 16, so every value lies in 0..1. For example, i = 5, j =
    // 0 gives 15 / 16 = 0.9375.
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 3; ++j)
            positions[i][j] = (float) ((i * (j + 3)) % 17) / 16.0f;

    positions[7][1] = notANumber;  // lands on 0
    positions[8][2] = 1.5f; // lands on 1
    auto school = std::make_unique<SchoolMotion>();
    school->placeFish (positions);

    double mean[3] {};

    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // The expected value uses the clamped positions, and the mean below is built from the
            // same values, so the anchors and history entry 0 are compared with the mean of what
            // was actually placed.
            const float expected = i == 7 && j == 1 ? 0.0f : i == 8 && j == 2 ? 1.0f : positions[i][j];
            EXPECT_EQ (school->getSimulatedFish()[(size_t) i].position[j], expected);
            EXPECT_EQ (school->getPublishedFish()[(size_t) i].position[j], expected);
            mean[j] += expected / 256.0;
        }

    for (int j = 0; j < 3; ++j)
    {
        // Fish 100 stands for all anchors: placeFish anchors every fish at the school's mean
        // position, not at the fish's own.
        EXPECT_NEAR (school->getTrailAnchors()[100][(size_t) j], mean[j], 1.0e-6);
        EXPECT_NEAR (school->getHistoryEntry (0).point[j], mean[j], 1.0e-6);
    }
}

//==============================================================================
// The speed factor S = max (4c, 1), c the motion clock when positive, else half the point's
// speed; the first call after a reset takes ln S as it is, so D = S and E = 1 − 1/S.
TEST (SchoolMotion, SpeedFactorAndTrailGain)
{
    // moveX over dt gives the point's speed. For example, 0.03 / 0.01 = 3 cube widths per second;
    // half of that is 1.5, and 4 × 1.5 gives S = 6.
    struct Case { const char* what; float moveX, dt, clock, expectedS; };
    // A clock of 0.1 gives 4 × 0.1 = 0.4, below the floor, so S = 1. With moveX 0.1 the point's
    // speed would give S = 20, but the positive clock of 2 gives 8 instead. A NaN or negative
    // clock falls back to the still point's speed, so S = 1. An infinite clock is held at 1e6.
    const Case cases[] = {
        { "still point, clock 0", 0.0f, 0.01f, 0.0f, 1.0f },
        { "still point, negative clock", 0.0f, 0.01f, -3.0f, 1.0f },
        { "still point, NaN clock", 0.0f, 0.01f, notANumber, 1.0f },
        { "slow clock", 0.0f, 0.01f, 0.1f, 1.0f },
        { "clock 2 cycles per second", 0.0f, 0.01f, 2.0f, 8.0f },
        { "clock wins over the point's speed", 0.1f, 0.01f, 2.0f, 8.0f },
        { "point at 1 cube width per second", 0.01f, 0.01f, 0.0f, 2.0f },
        { "point at 3 cube widths per second", 0.03f, 0.01f, 0.0f, 6.0f },
        { "slow point", 0.001f, 0.01f, 0.0f, 1.0f },
        { "infinite clock is capped", 0.0f, 0.01f, infinity, 1.0e6f },
    };

    for (const auto& c : cases)
    {
        const float start[3] { 0.4f, 0.5f, 0.5f };
        const float point[3] { 0.4f + c.moveX, 0.5f, 0.5f };
        auto school = makeSchool (start);
        school->advance (point, c.dt, c.clock, nullptr, 64);

        EXPECT_NEAR (school->getLogSpeed(), std::log (c.expectedS), 1.0e-5f) << c.what;
        // E = 1 − 1/S. For example, S = 8 gives 0.875.
        EXPECT_NEAR (school->getTrailGain(), 1.0f - 1.0f / c.expectedS, 1.0e-5f) << c.what;

        // At S = 1 both terms must be exactly 0, not just near it. Otherwise a trace of trail
        // displacement would leak into followers that should move only by their forces.
        if (c.expectedS == 1.0f)
        {
            EXPECT_EQ (school->getLogSpeed(), 0.0f) << c.what;
            EXPECT_EQ (school->getTrailGain(), 0.0f) << c.what;
        }
    }
}

// With S = 1 (E = 0) a follower takes nothing of the trail's displacement directly: it moves
// only by its velocity, so never more than the speed limit (at most 3.4 cube widths per
// second with T0 = 1) in one step, even while the point sweeps across the cube (a clock of 0.1
// keeps S at 1 however fast the point goes). With a fast clock the same sweep carries the
// followers further than their velocity could.
TEST (SchoolMotion, WithoutSpeedFollowersMoveOnlyByForces)
{
    struct Case { float clock; bool bounded; };
    // A clock of 0.1 keeps S at 1, so E = 0. A clock of 10 gives S = 40 and E = 0.975, so most of
    // the trail's displacement reaches the followers.
    const Case cases[] = { { 0.1f, true }, { 10.0f, false } };

    for (const auto& c : cases)
    {
        const float start[3] { 0.2f, 0.5f, 0.5f };
        auto school = makeSchool (start);
        float largestStep = 0.0f;

        for (int call = 0; call < 60; ++call)
        {
            // The point sweeps 0.6 across the cube in 12 calls, 0.05 per step: 12 cube widths per
            // second, far above the 3.4 limit.
            const float point[3] { 0.2f + 0.6f * std::min (1.0f, (float) call / 12.0f), 0.5f, 0.5f };
            // Takes a copy, because the reference taken after advance shows the new positions.
            const auto before = school->getSimulatedFish();
            school->advance (point, step, c.clock, nullptr, 64);
            const auto& after = school->getSimulatedFish();

            // With 64 fish, index 63 is the leader, which jumps with the point, so only fish 0 to
            // 62 are measured.
            for (int i = 0; i < 63; ++i)
                largestStep = std::max (largestStep, distance (before[(size_t) i].position, after[(size_t) i].position));
        }

        if (c.bounded)
        {
            EXPECT_EQ (school->getTrailGain(), 0.0f);
            EXPECT_LE (largestStep, 3.4f / 240.0f + 1.0e-6f) << "clock " << c.clock;
        }
        else
        {
            // With E near 1 at least one follower moves more than twice the per-step velocity
            // limit in a single step, so the trail term is what carries it.
            EXPECT_GT (largestStep, 2.0f * 3.4f / 240.0f) << "clock " << c.clock;
        }
    }
}

// Between fixed steps the published followers are carried on by their velocities to the time
// of the call (with E = 0 nothing of the trail is added), and the leader is on the point.
TEST (SchoolMotion, PublishedFishAreCarriedToTheTimeOfTheCall)
{
    for (int fishCount : { 64, 200 })
    {
        const float start[3] { 0.3f, 0.5f, 0.5f };
        auto school = makeSchool (start);
        float x = 0.3f;

        for (int call = 0; call < 40; ++call)
        {
            x += 0.01f;
            const float point[3] { x, 0.5f, 0.5f };
            // Forty one-step calls. The clock of 0.1 keeps E at 0, so the published position
            // depends only on the simulated position and the velocity.
            school->advance (point, step, 0.1f, nullptr, fishCount);
        }

        const double stepsDone = school->getSimulationTime();
        const float point[3] { x + 0.002f, 0.5f, 0.5f };
        // Half a step adds to the call time but runs no fixed step, so the simulated set stays as
        // it was and the published set must be extrapolated.
        school->advance (point, 0.5f * step, 0.1f, nullptr, fishCount);
        ASSERT_EQ (school->getSimulationTime(), stepsDone) << "half a step runs none";

        const auto ahead = (float) (school->getTime() - school->getSimulationTime());
        EXPECT_NEAR (ahead, 0.5f * step, 1.0e-6f);
        int moving = 0;

        for (int i = 0; i < fishCount - 1; ++i)
            for (int j = 0; j < 3; ++j)
            {
                const float simulated = school->getSimulatedFish()[(size_t) i].position[j];
                const float velocity = school->getVelocities()[(size_t) i][(size_t) j];
                // The same clamp to the cube the school applies. A fish on a wall with an outward
                // velocity stays on the wall.
                const float expected = std::clamp (simulated + ahead * velocity, 0.0f, 1.0f);
                ASSERT_NEAR (school->getPublishedFish()[(size_t) i].position[j], expected, 1.0e-6f) << "fish " << i;
                // Counts axes with a clear velocity, so the comparison is not passed trivially by
                // fish at rest.
                moving += std::abs (velocity) > 0.01f ? 1 : 0;
            }

        EXPECT_GT (moving, 0);
        // The leader, index fishCount − 1, is published on the new point itself, not extrapolated.
        EXPECT_EQ (std::memcmp (school->getPublishedFish()[(size_t) (fishCount - 1)].position, point, sizeof (point)), 0);
    }
}

TEST (SchoolMotion, PublishedFollowersSitOnTheirTrailPointsWhateverTheCallPattern)
{
    // Each follower is published on the trajectory at its lag before the call, found here by
    // a plain scan for the last entry at or before that time. The calls vary what the search
    // has to cope with: ordinary blocks, calls adding no time (entries of equal time), a clock
    // jumping from slow to fast and back (the lags shrink to a fraction and grow again), a
    // long call leaving one entry in the window, and fish counts going down and up (the fish
    // above the count are published as simulated).
    struct Call { float dt; float clock; int fishCount; int repeat; };
    const Call calls[] = {
        { 64.0f / 48000.0f, 0.2f, 64, 400 },
        { 0.0f, 0.2f, 64, 3 },
        { 64.0f / 48000.0f, 0.2f, 64, 50 },
        { 64.0f / 48000.0f, 40.0f, 64, 60 },
        { 256.0f / 48000.0f, 0.2f, 64, 200 },
        { 64.0f / 48000.0f, 0.2f, 20, 30 },
        { 0.0f, 0.2f, 20, 2 },
        { 32.0f / 48000.0f, 3.0f, 97, 300 },
        { 2.0f, 0.2f, 97, 1 },
        { 64.0f / 48000.0f, 0.2f, 64, 100 },
    };

    const float start[3] { 0.5f, 0.5f, 0.5f };
    auto school = makeSchool (start);
    int callIndex = 0;

    for (const auto& c : calls)
        for (int r = 0; r < c.repeat; ++r, ++callIndex)
        {
            // The call index drives both the point's path and the error messages. It keeps
            // counting across the blocks of calls.
            const auto phase = (float) callIndex;
            const float point[3] { 0.5f + 0.4f * std::sin (0.031f * phase), 0.5f + 0.3f * std::sin (0.017f * phase + 1.0f), 0.5f };
            school->advance (point, c.dt, c.clock, nullptr, c.fishCount);

            const int size = school->getHistorySize();
            const double now = school->getTime();
            // D = exp (ln S) = S, taken from the school so the test uses the same speed factor it
            // did.
            const float d = std::exp (school->getLogSpeed());
            const float e = school->getTrailGain();
            // Time between the last fixed step and the call, in 0..one step, used to extrapolate
            // by velocity as in the test above.
            const auto ahead = (float) (now - school->getSimulationTime());
            const auto& published = school->getPublishedFish();
            const auto& simulated = school->getSimulatedFish();

            for (int i = 0; i < c.fishCount - 1; ++i)
            {
                const float sinGolden = std::sin ((float) (i + 1) * 2.399963f);
                // Each follower's lag lies in 0.005..0.205 s, fixed by its index. Dividing by D
                // shortens it when the school moves fast: S = 8 gives at most about 0.026 s.
                const float lag = (sinGolden * 0.5f + 0.5f) * 0.2f + 0.005f;
                const double when = now - lag / d * 1.0f;
                const auto& newest = school->getHistoryEntry (size - 1);
                const auto& oldest = school->getHistoryEntry (0);
                float trail[3];

                // A single history entry, or a time at or after the newest entry, uses the newest
                // point unchanged.
                if (when >= newest.time || size < 2)
                    std::copy (newest.point, newest.point + 3, trail);
                else if (when <= oldest.time)
                    std::copy (oldest.point, oldest.point + 3, trail);
                else
                {
                    int lo = 0;

                    // Advances while the next entry is at or before the time wanted, and stops at
                    // size − 2 so that entry lo + 1 always exists. Since the wanted time lies
                    // strictly between the oldest and newest times, the stop leaves a.time ≤ when
                    // < b.time. Entries of equal time are therefore skipped, and the fraction
                    // below never divides by zero.
                    while (lo + 2 < size && school->getHistoryEntry (lo + 1).time <= when)
                        ++lo;

                    const auto& a = school->getHistoryEntry (lo);
                    const auto& b = school->getHistoryEntry (lo + 1);
                    const auto fraction = (float) ((when - a.time) / (b.time - a.time));

                    for (int j = 0; j < 3; ++j)
                        trail[j] = a.point[j] + (b.point[j] - a.point[j]) * fraction;
                }

                for (int j = 0; j < 3; ++j)
                {
                    // Trail displacement from the anchor, scaled by E, plus the simulated position
                    // carried on by its velocity. The order of float operations is kept so the
                    // check can use exact equality.
                    const float v = (trail[j] - school->getTrailAnchors()[(size_t) i][(size_t) j]) * e
                                  + simulated[(size_t) i].position[j] + ahead * school->getVelocities()[(size_t) i][(size_t) j];
                    // Written out rather than std::clamp so that a NaN sum gives 0, as the
                    // comparison v > 0 is false for NaN.
                    const float expected = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
                    ASSERT_EQ (published[(size_t) i].position[j], expected) << "call " << callIndex << ", fish " << i << ", axis " << j;
                }
            }

            // Fish at or above the count are not followers this call. Their published record must
            // be the simulated one byte for byte, so lowering the count leaves no stale
            // extrapolation behind.
            for (int i = c.fishCount; i < SchoolMotion::maxFish; ++i)
                ASSERT_EQ (std::memcmp (&published[(size_t) i], &simulated[(size_t) i], sizeof (SchoolMotion::FishRecord)), 0)
                    << "call " << callIndex << ", fish " << i;
        }
}

//==============================================================================
TEST (SchoolMotion, HistoryKeepsTheLastWindowAndAtLeastTwoEntries)
{
    struct Case { const char* what; float dt; int calls; int expectedSize; };
    // "within the window": entries at 0, 0.5 and 1.0 give 3. With 2 s calls only the newest and
    // one older entry survive, the older one bracketing the window. In the last case more entries
    // fall within the window than the ring holds, so the size is the capacity.
    const Case cases[] = {
        // Times 0.1 k (float steps, so a hair above): the second-oldest kept is the first
        // within 1.25 s of 3.0, i.e. 1.8; the oldest, 1.7, stays to bracket the window.
        { "3 s in 0.1 s calls", 0.1f, 30, 14 },
        { "within the window", 0.5f, 2, 3 },
        { "calls longer than the window", 2.0f, 3, 2 },
        { "one call longer than the window", 5.0f, 1, 2 },
        { "ring full: the oldest entries go first", 1.0e-4f, 20000, SchoolMotion::historyCapacity },
    };

    for (const auto& c : cases)
    {
        const float start[3] { 0.5f, 0.5f, 0.5f };
        auto school = makeSchool (start);

        for (int call = 0; call < c.calls; ++call)
        {
            const float point[3] { 0.5f + 0.3f * std::sin (0.37f * (float) call), 0.5f, 0.5f };
            // A clock of 1 and 8 fish. The history depends on the calls' times, not on the fish.
            school->advance (point, c.dt, 1.0f, nullptr, 8);
        }

        const int size = school->getHistorySize();
        EXPECT_EQ (size, c.expectedSize) << c.what;
        ASSERT_GE (size, 2) << c.what;
        const double now = school->getTime();
        // The newest entry is stamped with the time of the last call, not the last fixed step.
        EXPECT_EQ (school->getHistoryEntry (size - 1).time, now) << c.what;

        // The bracketing rule is checked only when the window has been exceeded and the ring is
        // not full. When the ring is full the oldest entries are dropped first, and none of them
        // may lie beyond the window.
        if (size > 2 && size < SchoolMotion::historyCapacity && now > SchoolMotion::historySeconds)
        {
            EXPECT_LE (now - school->getHistoryEntry (1).time, SchoolMotion::historySeconds) << c.what;
            EXPECT_GT (now - school->getHistoryEntry (0).time, SchoolMotion::historySeconds) << c.what;
        }

        // Times must rise strictly, which the interpolation in
        // PublishedFollowersSitOnTheirTrailPointsWhateverTheCallPattern needs.
        for (int k = 1; k < size; ++k)
            ASSERT_LT (school->getHistoryEntry (k - 1).time, school->getHistoryEntry (k).time) << c.what;
    }
}

TEST (SchoolMotion, CallsRunWholeFixedStepsCoveringTheirTime)
{
    struct Case { const char* what; float dt; int calls; double expectedSimTime; };
    // A 256-sample block at 48 kHz is 0.00533 s. Ten of them make 0.0533 s, which is 12.8 steps,
    // so 12 whole steps run and the remainder waits. Half a step runs nothing until a second half
    // completes it.
    const Case cases[] = {
        { "half a step: none yet", 1.0f / 480.0f, 1, 0.0 },
        { "two half steps: one", 1.0f / 480.0f, 2, 1.0 / 240.0 },
        { "one step", 1.0f / 240.0f, 1, 1.0 / 240.0 },
        { "a 256-sample block at 48 kHz, ten times", 256.0f / 48000.0f, 10, 12.0 / 240.0 },
        { "a long block runs 120 steps", 0.5f, 1, 0.5 },
        { "longer than the step cap", 10.0f, 1, 10.0 },
        { "two long calls", 7.5f, 2, 15.0 },
        { "zero dt adds no time", 0.0f, 5, 0.0 },
        { "negative dt adds no time", -1.0f, 5, 0.0 },
    };

    for (const auto& c : cases)
    {
        const float start[3] { 0.5f, 0.5f, 0.5f };
        auto school = makeSchool (start);

        for (int call = 0; call < c.calls; ++call)
            school->advance (start, c.dt, 0.0f, nullptr, 97);

        // The steps accumulate 1/240 in double: far below a microsecond of error.
        EXPECT_NEAR (school->getSimulationTime(), c.expectedSimTime, 1.0e-6) << c.what;
        // Call time accumulates dt as given, except that zero and negative dt leave it at 0, hence
        // the max with 0.
        EXPECT_NEAR (school->getTime(), std::max (0.0, (double) c.dt * c.calls), 1.0e-6) << c.what;
    }
}

//==============================================================================
TEST (SchoolMotion, IntegrationStopsAtTheWallsAndBouncesAt15Percent)
{
    struct Case { const char* what; float working, velocity, expectedPosition, expectedVelocity; };
    // The position moves by velocity / 240. For example, 0.5 + 24 / 240 = 0.6. Past a wall the
    // position stops on it and the velocity reverses at 15 %: 0.99 + 4.8 / 240 = 1.01, so the
    // position lands on 1 and 4.8 becomes −0.72. 2400 becomes −360.
    const Case cases[] = {
        { "inside", 0.5f, 24.0f, 0.6f, 24.0f },
        { "past 1", 0.99f, 4.8f, 1.0f, -0.72f },
        { "past 0", 0.01f, -4.8f, 0.0f, 0.72f },
        { "far past 1", 0.5f, 2400.0f, 1.0f, -360.0f },
        { "resting on 1", 1.0f, 0.0f, 1.0f, 0.0f },
        { "resting on 0", 0.0f, 0.0f, 0.0f, 0.0f },
        { "leaving 0 inwards", 0.0f, 2.4f, 0.01f, 2.4f },
    };

    for (const auto& c : cases)
    {
        // integrateAxis writes the bounced velocity back through this reference.
        float velocity = c.velocity;
        EXPECT_NEAR (SchoolMotion::integrateAxis (c.working, velocity), c.expectedPosition, 1.0e-6f) << c.what;
        EXPECT_NEAR (velocity, c.expectedVelocity, 1.0e-5f) << c.what;
    }
}

// Undamped fish (T4 = 0) with a strong spring overshoot their targets and hit the walls: every
// fish that ends a step on a wall is moving back into the cube (or resting there).
TEST (SchoolMotion, UndampedFishBounceOffTheWalls)
{
    std::vector<float> factors (256 * 6, 1.0f);

    for (int i = 0; i < 256; ++i)
    {
        // Six factors per fish. Index 0 scales the spring and the speed limit, index 4 the
        // damping. The others stay at 1.
        factors[(size_t) (6 * i + 0)] = 3.0f; // spring and speed limit
        factors[(size_t) (6 * i + 4)] = 0.0f; // no damping
    }

    const float start[3] { 0.05f, 0.95f, 0.5f };
    auto school = makeSchool (start);
    int onWall = 0;

    for (int call = 0; call < 480; ++call)
    {
        const float phase = (float) call / 60.0f;
        // The point sweeps x and y across the whole cube and holds z at 0.98, near a wall, so the
        // spring drives fish into the walls.
        const float point[3] { 0.5f + 0.5f * std::sin (phase), 0.5f + 0.5f * std::cos (1.3f * phase), 0.98f };
        school->advance (point, step, 0.0f, factors.data(), 48);

        for (int i = 0; i < 47; ++i)
            for (int j = 0; j < 3; ++j)
            {
                const float p = school->getSimulatedFish()[(size_t) i].position[j];
                const float v = school->getVelocities()[(size_t) i][(size_t) j];
                ASSERT_TRUE (p >= 0.0f && p <= 1.0f);

                // On a wall the fish moves back inside, unless its outward velocity is too
                // small to carry it past the wall in one step (rounding keeps it on 0 or 1).
                if (p == 1.0f || p == 0.0f)
                {
                    const bool outwards = p == 1.0f ? v > 0.0f : v < 0.0f;
                    // An outward velocity on a wall is allowed only if one step of it rounds away
                    // against the position, leaving the fish on 0 or 1.
                    ASSERT_TRUE (! outwards || p + v / 240.0f == p) << "fish " << i << " axis " << j << " call " << call << ": " << v;
                    // Counts wall contacts moving inwards or at rest, so the test shows that
                    // bounces actually happened.
                    onWall += outwards ? 0 : 1;
                }
            }
    }

    EXPECT_GT (onWall, 0);
}

//==============================================================================
TEST (SchoolMotion, LeaderSitsOnThePointFacingItsMotion)
{
    struct Case { int fishCount; int leader; };
    // The leader is the last fish of the count clamped to 1..256. Counts of 0 or below give fish
    // 0, and 300 gives fish 255.
    const Case cases[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 64, 63 }, { 96, 95 }, { 97, 96 }, { 256, 255 }, { 300, 255 }, { -5, 0 } };
    const float direction[3] { 0.3f, -0.2f, 0.1f };

    for (const auto& c : cases)
    {
        const float start[3] { 0.3f, 0.6f, 0.4f };
        auto school = makeSchool (start);

        // Still: the point velocity stays 0 and the leader keeps heading +x.
        school->advance (start, step, 0.0f, nullptr, c.fishCount);
        const auto& still = school->getPublishedFish()[(size_t) c.leader];
        EXPECT_EQ (std::memcmp (still.position, start, sizeof (start)), 0) << c.fishCount;
        EXPECT_EQ (still.heading[0], 1.0f) << c.fishCount;

        float point[3] { start[0], start[1], start[2] };

        for (int call = 0; call < 40; ++call)
        {
            for (int j = 0; j < 3; ++j)
                point[j] += direction[j] * step;

            school->advance (point, step, 0.0f, nullptr, c.fishCount);
            const auto& leader = school->getPublishedFish()[(size_t) c.leader];
            // The school's smoothed velocity of the point. The leader's heading must be this
            // velocity normalised, within 1e-6.
            const float* v = school->getPointVelocity();
            const float speed = std::sqrt (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);

            ASSERT_EQ (std::memcmp (leader.position, point, sizeof (point)), 0) << c.fishCount;
            ASSERT_EQ (leader.size, 1.0f);
            ASSERT_EQ (leader.roll, 0.0f);
            ASSERT_EQ (leader.pulse, 1.0f);
            ASSERT_GT (speed, 0.001f);

            for (int j = 0; j < 3; ++j)
                ASSERT_NEAR (leader.heading[j], v[j] / speed, 1.0e-6f) << c.fishCount;
        }

        // The smoothed velocity has settled on the point's own.
        const float length = std::sqrt (0.14f);
        const auto& leader = school->getPublishedFish()[(size_t) c.leader];

        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR (leader.heading[j], direction[j] / length, 1.0e-3f) << c.fishCount;

        // Once the point stops, the smoothed velocity decays below 0.001 and the leader keeps
        // the heading it had.
        for (int call = 0; call < 240; ++call)
            school->advance (point, step, 0.0f, nullptr, c.fishCount);

        const auto& stopped = school->getPublishedFish()[(size_t) c.leader];
        const float* v = school->getPointVelocity();
        EXPECT_LE (std::sqrt (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.001f);

        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR (stopped.heading[j], direction[j] / length, 2.0e-3f) << c.fishCount;
    }
}

TEST (SchoolMotion, FishCountClampsTo1And256)
{
    struct Case { int given, same; };
    // Each count outside 1..256 must give byte-identical fish and velocities to its clamped count,
    // with the point's path and timing otherwise the same.
    const Case cases[] = { { 0, 1 }, { -7, 1 }, { 300, 256 }, { 100000, 256 } };

    auto run = [] (int fishCount)
    {
        const float start[3] { 0.5f, 0.4f, 0.6f };
        auto school = makeSchool (start);

        for (int call = 0; call < 30; ++call)
        {
            const float point[3] { 0.5f + 0.2f * std::sin (0.2f * (float) call), 0.4f, 0.6f };
            school->advance (point, 0.01f, 0.0f, nullptr, fishCount);
        }

        return school;
    };

    for (const auto& c : cases)
    {
        const auto a = run (c.given);
        const auto b = run (c.same);
        EXPECT_EQ (std::memcmp (a->getPublishedFish().data(), b->getPublishedFish().data(), sizeof (SchoolMotion::FishRecord) * 256), 0) << c.given;
        EXPECT_EQ (std::memcmp (a->getVelocities().data(), b->getVelocities().data(), sizeof (Vector3) * 256), 0) << c.given;
    }
}

//==============================================================================
TEST (SchoolMotion, CellOfACoordinate)
{
    struct Case { float coordinate; int cell; };
    // Four cells of width 0.25 on each axis. A value on a boundary goes to the upper cell, and 1.0
    // goes to cell 3. Values below 0, NaN and −infinity give 0; above 1 and +infinity give 3.
    const Case cases[] = { { -0.1f, 0 }, { 0.0f, 0 }, { 0.2499f, 0 }, { 0.25f, 1 }, { 0.5f, 2 }, { 0.74f, 2 },
                           { 0.999f, 3 }, { 1.0f, 3 }, { 1.5f, 3 }, { notANumber, 0 }, { -infinity, 0 }, { infinity, 3 } };

    for (const auto& c : cases)
        EXPECT_EQ (SchoolMotion::NeighbourGrid::cellOf (c.coordinate), c.cell) << c.coordinate;
}

// The grid query must find exactly the neighbours the all-pairs search finds, in the same
// order: the sums are compared bit for bit.
TEST (SchoolMotion, GridNeighboursEqualAllPairs)
{
    struct Case { const char* what; float centre, spread; int followers; };
    const Case cases[] = {
        { "uniform", 0.5f, 0.5f, 255 },
        { "clustered", 0.5f, 0.08f, 255 },
        { "clustered on a cell corner", 0.5f, 0.02f, 255 },
        { "crowded against a wall", 0.97f, 0.05f, 200 },
        { "just above the threshold", 0.5f, 0.3f, 96 },
    };

    for (const auto& c : cases)
    {
        std::mt19937 rng (1234);
        std::uniform_real_distribution<float> offset (-c.spread, c.spread);
        std::uniform_real_distribution<float> speed (-2.0f, 2.0f);
        // The same seed for every case, so a failure reproduces. The case changes only the
        // cluster's centre, its spread and the number of followers.
        std::vector<Vector3> positions ((size_t) c.followers), velocities ((size_t) c.followers);

        for (int i = 0; i < c.followers; ++i)
            for (size_t j = 0; j < 3; ++j)
            {
                positions[(size_t) i][j] = std::clamp (c.centre + offset (rng), 0.0f, 1.0f);
                velocities[(size_t) i][j] = speed (rng);
            }

        // Fish exactly on cell boundaries and a coincident pair.
        positions[0] = { 0.25f, 0.5f, 0.75f };
        positions[1] = { 0.25f, 0.5f, 0.75f };
        positions[2] = { 0.47f, 0.5f, 0.75f };

        auto grid = std::make_unique<SchoolMotion::NeighbourGrid>();
        grid->build (positions.data(), c.followers);
        int counted = 0;

        for (int i = 0; i < c.followers; ++i)
        {
            SchoolMotion::NeighbourContext viaGrid, viaPairs;

            for (auto* context : { &viaGrid, &viaPairs })
            {
                context->positions = positions.data();
                context->velocities = velocities.data();
                context->followers = c.followers;
                // The gain differs for each queried fish, so the separation sum depends on which
                // fish asked.
                context->separationGain = 110.0f * (1.0f + 0.01f * (float) i);
            }

            SchoolMotion::gatherNeighbours (*grid, i, viaGrid);
            SchoolMotion::gatherAllNeighbours (i, viaPairs);

            // Exact equality on every sum holds only if the grid visits the same neighbours as the
            // all-pairs search in the same order, since float addition depends on order.
            ASSERT_EQ (viaGrid.count, viaPairs.count) << c.what << ", fish " << i;
            ASSERT_EQ (viaGrid.positionSum, viaPairs.positionSum) << c.what << ", fish " << i;
            ASSERT_EQ (viaGrid.velocitySum, viaPairs.velocitySum) << c.what << ", fish " << i;
            ASSERT_EQ (viaGrid.separation, viaPairs.separation) << c.what << ", fish " << i;
            counted += viaPairs.count;
        }

        EXPECT_GT (counted, 0) << c.what;
    }
}

// Above and below the all-pairs limit the whole simulation follows the point: the followers'
// mean settles near the point, none strays far.
TEST (SchoolMotion, SchoolFollowsThePoint)
{
    // 96 and 97 straddle the switch between the all-pairs search and the grid. 9 and 256 test the
    // small and full schools.
    for (int fishCount : { 9, 64, 96, 97, 256 })
    {
        const float start[3] { 0.25f, 0.3f, 0.7f };
        auto school = makeSchool (start);
        const float target[3] { 0.7f, 0.6f, 0.35f };

        for (int call = 0; call < 480; ++call)
        {
            const float a = std::min (1.0f, (float) call / 120.0f);
            const float point[3] { start[0] + a * (target[0] - start[0]), start[1] + a * (target[1] - start[1]), start[2] + a * (target[2] - start[2]) };
            // The point glides to the target over 120 calls of 256 samples, about 0.64 s, then
            // holds still for the remaining 360 calls, so the school has time to settle.
            school->advance (point, 256.0f / 48000.0f, 0.0f, nullptr, fishCount);
        }

        double mean[3] {};
        float farthest = 0.0f;

        for (int i = 0; i < fishCount - 1; ++i)
        {
            const auto& p = school->getPublishedFish()[(size_t) i].position;
            farthest = std::max (farthest, distance (p, target));

            for (int j = 0; j < 3; ++j)
                mean[j] += p[j] / (fishCount - 1);
        }

        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR (mean[j], target[j], 0.08) << fishCount << " fish, axis " << j;

        // No published follower may be 0.45 or more from the target. The mean alone would hide a
        // lost fish.
        EXPECT_LT (farthest, 0.45f) << fishCount << " fish";
        expectFiniteAndInside (*school, "following");
    }
}

//==============================================================================
namespace
{
// Plain all-pairs relaxation written from the rule, for any fish count.
void relaxAllPairs (std::vector<std::array<float, 3>>& p, const std::vector<float>& r, float scale, float maxStep)
{
    // Up to four passes. Each pass gathers the push for every overlapping pair before any fish
    // moves, so the result does not depend on which pair comes first. A pass with no overlap ends
    // the relaxation.
    const int n = (int) p.size();

    for (int pass = 0; pass < 4; ++pass)
    {
        std::vector<std::array<float, 3>> move ((size_t) n, std::array<float, 3> {});
        bool overlapped = false;

        for (int e = 0; e < n; ++e)
            for (int i = e + 1; i < n; ++i)
            {
                // Contact distance grows with both radii. For radii 1 and scale 1 it is 2 × 0.018
                // + 0.001 = 0.037.
                const float limit = ((r[(size_t) e] + r[(size_t) i]) * 0.018f + 0.001f) * scale;
                float delta[3];

                for (int j = 0; j < 3; ++j)
                    delta[j] = p[(size_t) e][(size_t) j] - p[(size_t) i][(size_t) j];

                const float squared = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];

                // Written as a negation so that a NaN distance or limit counts as no overlap.
                if (! (squared < limit * limit))
                    continue;

                overlapped = true;
                float d = std::sqrt (squared);

                if (d < 1.0e-7f)
                {
                    // Coincident fish get a 1e-7 offset on axis (e + i) mod 3, towards minus for
                    // even e and plus for odd e, so the push has a direction.
                    delta[(e + i) % 3] = e % 2 == 1 ? 1.0e-7f : -1.0e-7f;
                    d = 1.0e-7f;
                }

                // Pushes the pair apart along their difference by 52 % of the overlap each.
                // Together the two moves exceed the overlap, so the pair ends just outside
                // contact.
                const float k = (limit - d) * 0.52f / d;

                for (int j = 0; j < 3; ++j)
                {
                    move[(size_t) e][(size_t) j] += k * delta[j];
                    move[(size_t) i][(size_t) j] -= k * delta[j];
                }
            }

        if (! overlapped)
            return;

        for (int i = 0; i < n; ++i)
        {
            const auto& m = move[(size_t) i];
            const float length = std::sqrt (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            // Each fish's total move is scaled down to at most a quarter of maxStep in length. The
            // 1e-12 floor avoids dividing by zero for a fish with no push.
            const float s = std::min (0.25f * maxStep / std::max (length, 1.0e-12f), 1.0f);

            for (int j = 0; j < 3; ++j)
                p[(size_t) i][(size_t) j] = std::clamp (p[(size_t) i][(size_t) j] + s * m[(size_t) j], 0.01f, 0.99f);
        }
    }
}

int countOverlaps (const std::vector<std::array<float, 3>>& p, const std::vector<float>& r, float scale)
{
    int overlaps = 0;

    for (size_t e = 0; e < p.size(); ++e)
        for (size_t i = e + 1; i < p.size(); ++i)
        {
            const float limit = ((r[e] + r[i]) * 0.018f + 0.001f) * scale;
            // Counted on the positions as given, with the same limit as the relaxation, to show
            // that relaxing reduces contacts.
            overlaps += distance (p[e].data(), p[i].data()) < limit ? 1 : 0;
        }

    return overlaps;
}
} // namespace

TEST (RelaxSchoolOverlaps, CoincidentFishSplitAlongTheAxisTheirIndicesChoose)
{
    // Axis (e + i) mod 3; fish e moves to the minus side when e is even, the plus side when odd.
    struct Case { int e, i, axis; float signOfE; };
    // For example, pair 3/5 gives axis 8 mod 3 = 2, and e = 3 is odd, so fish 3 moves to the plus
    // side.
    const Case cases[] = { { 0, 1, 1, -1.0f }, { 1, 2, 0, 1.0f }, { 2, 3, 2, -1.0f }, { 3, 5, 2, 1.0f },
                           { 0, 3, 0, -1.0f }, { 4, 9, 1, -1.0f }, { 7, 120, 1, 1.0f } };

    for (const auto& c : cases)
    {
        const int n = c.i + 1;
        std::vector<std::array<float, 3>> p ((size_t) n);
        const std::vector<float> radii ((size_t) n, 1.0f);

        // Everyone else on a lattice of spacing 0.1 (far beyond the 0.037 limit), the pair on
        // one spot between lattice points.
        for (int k = 0; k < n; ++k)
            p[(size_t) k] = { 0.05f + 0.1f * (float) (k % 10), 0.05f + 0.1f * (float) ((k / 10) % 10), 0.05f + 0.1f * (float) (k / 100) };

        p[(size_t) c.e] = p[(size_t) c.i] = { 0.5f, 0.5f, 0.5f };
        const auto before = p;
        // maxStep 1 makes the quarter-step cap 0.25, far above the push of about 0.019, so the
        // push is not scaled.
        relaxSchoolOverlaps (reinterpret_cast<float (*)[3]> (p.data()), radii.data(), 1.0f, 1.0f, n, n);

        // One pass pushes each by (0.037 − 1e-7) × 0.52 (below the 0.25 step limit); then
        // they are 0.0385 apart and nothing overlaps any more.
        const float expected = (0.037f - 1.0e-7f) * 0.52f;

        for (int j = 0; j < 3; ++j)
        {
            const float moveE = p[(size_t) c.e][(size_t) j] - 0.5f;
            const float moveI = p[(size_t) c.i][(size_t) j] - 0.5f;

            if (j == c.axis)
            {
                EXPECT_NEAR (moveE, c.signOfE * expected, 1.0e-6f) << c.e << "/" << c.i;
                EXPECT_NEAR (moveI, -c.signOfE * expected, 1.0e-6f) << c.e << "/" << c.i;
            }
            else
            {
                // Only the chosen axis moves. The other two keep exactly 0.5.
                EXPECT_EQ (moveE, 0.0f) << c.e << "/" << c.i << " axis " << j;
                EXPECT_EQ (moveI, 0.0f) << c.e << "/" << c.i << " axis " << j;
            }
        }

        for (int k = 0; k < n; ++k)
        {
            if (k != c.e && k != c.i)
            {
                ASSERT_EQ (p[(size_t) k], before[(size_t) k]);
            }
        }
    }
}

// Both the all-pairs (≤ 96) and the grid (> 96) path must give what the plain rule gives, to
// the bit: the grid visits each fish's later neighbours in ascending order, as the pairs loop.
TEST (RelaxSchoolOverlaps, MatchesThePlainRuleOnBothPaths)
{
    struct Case { const char* what; int fish; float spread, scale, maxStep; };
    // 64 and 96 fish take the all-pairs path, 97 and above the grid. Scale 0.01 shrinks the
    // contact distance and so, as the case says, gives the finest grid.
    const Case cases[] = {
        { "64 fish, dense", 64, 0.06f, 1.0f, 0.01f },
        { "96 fish, all pairs", 96, 0.1f, 1.0f, 0.004f },
        { "97 fish, grid", 97, 0.1f, 1.0f, 0.004f },
        { "256 fish, grid, dense", 256, 0.12f, 1.0f, 0.004f },
        { "256 fish, grid, weak collapse", 256, 0.12f, 0.2f, 0.004f },
        { "256 fish, spread wide", 256, 0.5f, 1.0f, 0.1f },
        { "256 fish, tiny scale: finest grid", 256, 0.02f, 0.01f, 0.004f },
    };

    for (const auto& c : cases)
    {
        std::mt19937 rng (99);
        std::uniform_real_distribution<float> offset (-c.spread, c.spread);
        // Radii from 0.3 to 3 make contact distances from about 0.012 to 0.109 at scale 1, so
        // cells must cope with uneven reach.
        std::uniform_real_distribution<float> radius (0.3f, 3.0f);
        std::vector<std::array<float, 3>> p ((size_t) c.fish);
        std::vector<float> radii ((size_t) c.fish);

        for (int k = 0; k < c.fish; ++k)
        {
            for (auto& x : p[(size_t) k])
                x = 0.5f + offset (rng);

            radii[(size_t) k] = radius (rng);
        }

        p[5] = p[6]; // a coincident pair too
        auto expected = p;
        relaxAllPairs (expected, radii, c.scale, c.maxStep);
        const int overlapsBefore = countOverlaps (p, radii, c.scale);

        // The fish count and the active count are equal here, so every entry takes part.
        relaxSchoolOverlaps (reinterpret_cast<float (*)[3]> (p.data()), radii.data(), c.scale, c.maxStep, c.fish, c.fish);

        for (int k = 0; k < c.fish; ++k)
            ASSERT_EQ (p[(size_t) k], expected[(size_t) k]) << c.what << ", fish " << k;

        EXPECT_GT (overlapsBefore, 0) << c.what;
        // Relaxation must reduce contacts, not merely match the reference; a dense start makes
        // sure there were contacts to reduce.
        EXPECT_LT (countOverlaps (p, radii, c.scale), overlapsBefore) << c.what;
    }
}

TEST (RelaxSchoolOverlaps, CountsAndOddInputs)
{
    struct Case { const char* what; int fishCount, activeCount; float scale, maxStep, radius; int moved; };
    // A moved count of −1 skips the count check and leaves only the finite, inside-cube check.
    // With a fish count of 300 and 4 active entries, only the 4 active fish move. A NaN radius
    // makes every limit NaN, so nothing counts as overlapping.
    const Case cases[] = {
        { "one fish: nothing to do", 1, 8, 1.0f, 1.0f, 1.0f, 0 },
        { "zero fish act as one", 0, 8, 1.0f, 1.0f, 1.0f, 0 },
        { "fish count beyond the entries held", 300, 4, 1.0f, 1.0f, 1.0f, 4 },
        { "no active entries", 8, 0, 1.0f, 1.0f, 1.0f, 0 },
        { "scale 0: no overlaps", 8, 8, 0.0f, 1.0f, 1.0f, 0 },
        { "NaN radii overlap nothing", 8, 8, 1.0f, 1.0f, notANumber, 0 },
        { "NaN step moves nothing", 8, 8, 1.0f, notANumber, 1.0f, 0 },
        { "infinite scale stays finite", 8, 8, infinity, 1.0f, 1.0f, -1 },
    };

    for (const auto& c : cases)
    {
        // Eight fish close together in a row along x.
        float p[8][3];

        for (int k = 0; k < 8; ++k)
            p[k][0] = 0.5f + 0.001f * (float) k, p[k][1] = 0.5f, p[k][2] = 0.5f;

        const std::vector<float> radii (8, c.radius);
        relaxSchoolOverlaps (p, radii.data(), c.scale, c.maxStep, c.fishCount, c.activeCount);
        int moved = 0;

        for (int k = 0; k < 8; ++k)
        {
            for (float x : p[k])
                ASSERT_TRUE (std::isfinite (x) && x >= 0.0f && x <= 1.0f) << c.what;

            // A fish counts as moved if any coordinate differs from where it started.
            moved += p[k][0] != 0.5f + 0.001f * (float) k || p[k][1] != 0.5f || p[k][2] != 0.5f ? 1 : 0;
        }

        if (c.moved >= 0)
        {
            EXPECT_EQ (moved, c.moved) << c.what;
        }
    }
}

//==============================================================================
TEST (SchoolMotion, ExtremeInputsStayFiniteAndInside)
{
    struct Case { const char* what; float point[3]; float dt, clock, factor; int fishCount; };
    const Case cases[] = {
        { "NaN point", { notANumber, notANumber, notANumber }, step, 0.0f, 1.0f, 256 },
        { "infinite point", { infinity, -infinity, infinity }, step, 0.0f, 1.0f, 97 },
        { "point far outside", { 1.0e30f, -1.0e30f, 3.0f }, step, 0.0f, 1.0f, 64 },
        { "NaN dt", { 0.9f, 0.1f, 0.5f }, notANumber, 0.0f, 1.0f, 256 },
        { "infinite dt", { 0.9f, 0.1f, 0.5f }, infinity, 0.0f, 1.0f, 256 },
        { "huge dt", { 0.9f, 0.1f, 0.5f }, 1.0e30f, 0.0f, 1.0f, 256 },
        { "tiny dt with a jump", { 1.0f, 0.0f, 1.0f }, 1.0e-38f, 0.0f, 1.0f, 256 },
        { "denormal dt", { 0.0f, 1.0f, 0.0f }, 1.0e-45f, 0.0f, 1.0f, 40 },
        { "NaN clock", { 0.9f, 0.1f, 0.5f }, step, notANumber, 1.0f, 256 },
        { "infinite clock", { 0.9f, 0.1f, 0.5f }, step, infinity, 1.0f, 256 },
        { "huge clock", { 0.9f, 0.1f, 0.5f }, step, 1.0e30f, 1.0f, 97 },
        { "NaN factors", { 0.9f, 0.1f, 0.5f }, step, 0.0f, notANumber, 256 },
        { "infinite factors", { 0.9f, 0.1f, 0.5f }, step, 0.0f, infinity, 256 },
        { "huge factors", { 0.9f, 0.1f, 0.5f }, step, 0.0f, 1.0e30f, 256 },
        { "negative factors", { 0.9f, 0.1f, 0.5f }, step, 0.0f, -1.0e30f, 256 },
        { "zero factors", { 0.9f, 0.1f, 0.5f }, step, 0.0f, 0.0f, 256 },
    };

    for (const auto& c : cases)
    {
        // Every factor of every fish takes the case's value, including NaN, infinity and 0.
        const std::vector<float> factors (256 * 6, c.factor);
        const float start[3] { 0.5f, 0.5f, 0.5f };
        auto school = makeSchool (start);

        // Ordinary motion, the odd call a few times, then ordinary motion again.
        for (int call = 0; call < 60; ++call)
        {
            // Calls 20 to 24 pass the odd input in place of the ordinary one. The ordinary calls
            // afterwards show that the state recovered rather than staying poisoned.
            const bool odd = call >= 20 && call < 25;
            const float normal[3] { 0.5f + 0.3f * std::sin (0.1f * (float) call), 0.5f, 0.5f + 0.2f * std::cos (0.13f * (float) call) };
            school->advance (odd ? c.point : normal, odd ? c.dt : step, odd ? c.clock : 0.0f, factors.data(), c.fishCount);
            expectFiniteAndInside (*school, c.what);
        }

        EXPECT_TRUE (std::isfinite (school->getLogSpeed())) << c.what;
        EXPECT_TRUE (std::isfinite (school->getSimulationTime())) << c.what;
    }
}

TEST (SchoolMotion, ResetAdvanceAndRelaxNeitherAllocateNorLock)
{
    auto school = std::make_unique<SchoolMotion>();
    const std::vector<float> factors (256 * 6, 1.2f);
    float positions[256][3];
    float radii[256];

    for (int i = 0; i < 256; ++i)
    {
        radii[i] = 1.0f;

        for (int j = 0; j < 3; ++j)
            positions[i][j] = 0.5f + 0.05f * std::sin ((float) (i * 3 + j));
    }

    // The counter is created outside the checked scope so that it covers everything that happens
    // inside it.
    kestrimon::test::ScopedAllocationCounter counter;
    kestrimon::test::RealtimeViolations violations;
    {
        kestrimon::test::ScopedRealtimeChecks checks;
        const float centre[3] { 0.5f, 0.5f, 0.5f };
        school->reset (centre);

        for (int fishCount : { 1, 64, 96, 97, 256 })
            for (int call = 0; call < 20; ++call)
            {
                const float point[3] { 0.5f + 0.4f * std::sin (0.05f * (float) call), 0.5f, 0.5f };
                // The fish counts cross the 96 switch. Clocks of 0 and 3 alternate, and the factor
                // table alternates with nullptr, so both branches of each choice run.
                school->advance (point, 256.0f / 48000.0f, call % 2 == 0 ? 0.0f : 3.0f, call % 3 == 0 ? nullptr : factors.data(), fishCount);
            }

        school->advance (centre, 2.0f, 0.0f, factors.data(), 256); // the step cap
        school->placeFish (positions);
        relaxSchoolOverlaps (positions, radii, 1.0f, 0.004f, 64, 64);
        relaxSchoolOverlaps (positions, radii, 1.0f, 0.004f, 256, 256);
        // Copied while the checks are still in scope, before their destructor runs.
        violations = checks.violations();
    }

    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.deallocations(), 0);
    EXPECT_FALSE (violations.any());
}

} // namespace school_motion_test
