#include "evolve/SchoolMotion.h"

#include <algorithm>
#include <cmath>

#if defined (_MSC_VER)
 #include <intrin.h>
#endif

namespace
{
    constexpr float goldenAngle = 2.399963f;
    constexpr float stepsPerSecond = 240.0f;
    constexpr float neighbourRadius = 0.22f;
    constexpr float separationRadius = 0.115f;
    // A squared distance a little above 0.22²: no distance whose square lies past it can
    // round below 0.22.
    constexpr float neighbourRadiusSquaredBound = 0.0485f;
    // Largest speed factor S (and so D): keeps ln S, the lags and the smoothing finite for a
    // runaway clock or a jump over a vanishing dt. Real motion stays far below.
    constexpr double maxSpeedFactor = 1.0e6;
    // Largest point velocity per axis (cube widths per second) taken from a jump.
    constexpr float maxPointSpeed = 1.0e5f;
    // Share of the way ln D moves towards ln S per step.
    const float logSpeedRate = 1.0f - std::exp (-0.0925926f);

    // A NaN fails the first comparison and lands on the low bound instead of spreading
    // through the school.
    inline float clampFinite (float v, float lo, float hi) noexcept { return v > lo ? (v < hi ? v : hi) : lo; }

    inline float length (float x, float y, float z) noexcept
    {
        return (float) std::sqrt ((double) x * x + (double) y * y + (double) z * z);
    }

    void sanitisePoint (const float in[3], const float fallback[3], float out[3]) noexcept
    {
        for (int j = 0; j < 3; ++j)
            out[j] = std::isfinite (in[j]) ? clampFinite (in[j], 0.0f, 1.0f) : fallback[j];
    }

    // The running sums of one neighbour query, kept in locals so the compiler can hold them in
    // registers (the context's sums could alias the position arrays).
    struct NeighbourSums
    {
        int count = 0;
        float px = 0, py = 0, pz = 0, vx = 0, vy = 0, vz = 0, sx = 0, sy = 0, sz = 0;

        explicit NeighbourSums (const SchoolMotion::NeighbourContext& c) noexcept
            : count (c.count), px (c.positionSum[0]), py (c.positionSum[1]), pz (c.positionSum[2]),
              vx (c.velocitySum[0]), vy (c.velocitySum[1]), vz (c.velocitySum[2]),
              sx (c.separation[0]), sy (c.separation[1]), sz (c.separation[2]) {}

        void storeInto (SchoolMotion::NeighbourContext& c) const noexcept
        {
            c.count = count;
            c.positionSum = { px, py, pz };
            c.velocitySum = { vx, vy, vz };
            c.separation = { sx, sy, sz };
        }
    };

    inline void considerNeighbour (const float own[3], const SchoolMotion::Vector3& them, const SchoolMotion::Vector3& velocity,
                                   float separationGain, NeighbourSums& sums) noexcept
    {
        const float dx = own[0] - them[0], dy = own[1] - them[1], dz = own[2] - them[2];
        const float d = std::sqrt (dx * dx + dy * dy + dz * dz);

        if (! (d < neighbourRadius))
            return;

        ++sums.count;
        sums.vx += velocity[0];
        sums.vy += velocity[1];
        sums.vz += velocity[2];
        sums.px += them[0];
        sums.py += them[1];
        sums.pz += them[2];

        if (d > 1.0e-5f && d < separationRadius)
        {
            const float push = (separationRadius - d) * separationGain / d;
            sums.sx += dx * push;
            sums.sy += dy * push;
            sums.sz += dz * push;
        }
    }

    // Index of the lowest set bit; bits must not be 0.
    inline int lowestBit (uint64_t bits) noexcept
    {
       #if defined (_MSC_VER)
        unsigned long index = 0;
        _BitScanForward64 (&index, bits);
        return (int) index;
       #else
        return __builtin_ctzll (bits);
       #endif
    }

    // A 256-bit set of fish indices.
    struct FishSet
    {
        uint64_t words[4] {};

        void add (int fish) noexcept { words[fish >> 6] |= uint64_t { 1 } << (fish & 63); }

        template <typename Visit>
        void visitAscending (Visit&& visit) const noexcept
        {
            for (int w = 0; w < 4; ++w)
                for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
                    visit (w * 64 + lowestBit (bits));
        }
    };

    // Tests the candidates in ascending order. Most of a school's pairs are decided at random
    // near the 0.22 radius, so the squared distances of each 64-fish word are first compared
    // with a bound just above 0.22² without branches; only the fish under it go on to the
    // exact test. The bound lets every fish through that the exact test could accept, so the
    // result is the same as testing every candidate.
    void gatherFromCandidates (const FishSet& candidates, int fish, SchoolMotion::NeighbourContext& context) noexcept
    {
        const auto* positions = context.positions;
        const float own[3] { positions[fish][0], positions[fish][1], positions[fish][2] };
        const float gain = context.separationGain;
        NeighbourSums sums (context);

        for (int w = 0; w < 4; ++w)
        {
            uint64_t bits = candidates.words[w];

            if (bits == 0)
                continue;

            const int first = w * 64;
            const int end = std::min (first + 64, context.followers);
            uint64_t close = 0;

            for (int k = first; k < end; ++k)
            {
                const float dx = own[0] - positions[k][0], dy = own[1] - positions[k][1], dz = own[2] - positions[k][2];
                close |= uint64_t { dx * dx + dy * dy + dz * dz < neighbourRadiusSquaredBound } << (k - first);
            }

            for (bits &= close; bits != 0; bits &= bits - 1)
            {
                const int other = first + lowestBit (bits);

                if (other != fish)
                    considerNeighbour (own, positions[other], context.velocities[other], gain, sums);
            }
        }

        sums.storeInto (context);
    }
}

//==============================================================================
SchoolMotion::SchoolMotion() noexcept
    : fish {}, published {}, anchors {}, history {}, velocities {}, constants {}, factors {},
      working {}, trailVelocity {}, grid {}
{
    for (int i = 0; i < maxFish; ++i)
    {
        auto& k = constants[(size_t) i];
        k.golden = (float) (i + 1) * goldenAngle;
        k.sinGolden = std::sin (k.golden);
        k.lagSeconds = (k.sinGolden * 0.5f + 0.5f) * 0.2f + 0.005f;
        k.springRate = 46.0f + 12.0f * k.sinGolden;
        k.speedLimit = 0.6f * k.sinGolden + 2.8f;
        k.wobbleRate = (float) (i % 5) * 0.16f + 0.8f;

        for (int j = 0; j < 3; ++j)
            k.targetOffset[j] = 0.125f * std::sin ((float) (i + 1) * 127.1f + 311.7f * (float) j);
    }
}

void SchoolMotion::reset (const float pointIn[3]) noexcept
{
    static constexpr float centre[3] { 0.5f, 0.5f, 0.5f };
    float point[3];
    sanitisePoint (pointIn, centre, point);

    time = 0.0;
    simTime = 0.0;
    historyHead = 0;
    historyCount = 1;
    history[0] = { 0.0, { point[0], point[1], point[2] } };
    logSpeedValid = false;

    for (auto& a : anchors)
        a = { point[0], point[1], point[2] };

    std::copy (point, point + 3, lastPoint);
    std::fill (pointVelocity, pointVelocity + 3, 0.0f);

    for (auto& v : velocities)
        v = {};

    for (int g = 0; g < maxFish; ++g)
    {
        auto& f = fish[(size_t) g];

        for (int j = 0; j < 3; ++j)
            f.position[j] = std::clamp (point[j] + 0.11f * std::sin ((float) (g + 1) * 127.1f + 311.7f * (float) j), 0.0f, 1.0f);

        f.size = (std::sin (goldenAngle * (float) g) * 0.5f + 0.5f) * 0.55f + 0.45f;
        f.roll = 0.0f;
        f.pulse = 1.0f;
        f.heading[0] = 1.0f;
        f.heading[1] = 0.0f;
        f.heading[2] = 0.0f;
    }

    std::copy (point, point + 3, fish[maxFish - 1].position);
    published = fish;
    publishedDirty = 0;
    initialised = true;
}

void SchoolMotion::placeFish (const float positions[][3]) noexcept
{
    double sum[3] {};

    for (int i = 0; i < maxFish; ++i)
        for (int j = 0; j < 3; ++j)
            sum[j] += clampFinite (positions[i][j], 0.0f, 1.0f);

    const float mean[3] { (float) (sum[0] / maxFish), (float) (sum[1] / maxFish), (float) (sum[2] / maxFish) };
    reset (mean);

    for (int i = 0; i < maxFish; ++i)
        for (int j = 0; j < 3; ++j)
            fish[(size_t) i].position[j] = published[(size_t) i].position[j] = clampFinite (positions[i][j], 0.0f, 1.0f);
}

//==============================================================================
const SchoolMotion::TrajectoryEntry& SchoolMotion::getHistoryEntry (int k) const noexcept
{
    return entry (std::clamp (k, 0, std::max (0, (int) historyCount - 1)));
}

float SchoolMotion::getTrailGain() const noexcept
{
    return 1.0f - 1.0f / std::exp (logSpeed);
}

void SchoolMotion::appendToHistory (double when, const float point[3]) noexcept
{
    if (historyCount == historyCapacity)
    {
        historyHead = (historyHead + 1) & (historyCapacity - 1);
        --historyCount;
    }

    history[(size_t) ((historyHead + (int) historyCount) & (historyCapacity - 1))] = { when, { point[0], point[1], point[2] } };
    ++historyCount;

    // Keep the newest entry older than the window as well, so a lag reaching back the
    // whole 1.25 s still finds two entries to interpolate between.
    while (historyCount > 2 && when - entry (1).time > historySeconds)
    {
        historyHead = (historyHead + 1) & (historyCapacity - 1);
        --historyCount;
    }
}

void SchoolMotion::trailPointAt (double when, float out[3], int32_t& hint) const noexcept
{
    const int count = (int) historyCount;
    const auto& newest = entry (count - 1);
    const auto& oldest = entry (0);

    if (when >= newest.time || count < 2)
    {
        std::copy (newest.point, newest.point + 3, out);
        return;
    }

    if (when <= oldest.time)
    {
        std::copy (oldest.point, oldest.point + 3, out);
        return;
    }

    // Wanted: the last entry lo with time (lo) <= when (times never decrease along the ring, and
    // time (0) < when < time (count - 1)), so lo and lo + 1 are the same whichever way they are
    // found. A fish's lag barely moves between calls, so the entry found last time (its ring
    // slot in hint) is usually at most a few entries off: walk from there, and search the
    // whole trajectory only when the walk runs long (or when is NaN).
    constexpr int maxWalk = 8;
    int lo = -1;

    if (when == when)
    {
        int k = (int) ((hint - historyHead) & (historyCapacity - 1));
        k = k <= count - 2 ? k : 0;
        int walked = 0;

        while (k > 0 && entry (k).time > when && walked < maxWalk)
        {
            --k;
            ++walked;
        }

        while (k + 1 < count - 1 && entry (k + 1).time <= when && walked < maxWalk)
        {
            ++k;
            ++walked;
        }

        if ((k == 0 || entry (k).time <= when) && (k + 1 == count - 1 || entry (k + 1).time > when))
            lo = k;
    }

    if (lo < 0)
    {
        // Invariant: time (lo) < when < time (hi).
        lo = 0;
        int hi = count - 1;

        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;

            if (entry (mid).time <= when)
                lo = mid;
            else
                hi = mid;
        }
    }

    hint = (historyHead + lo) & (historyCapacity - 1);
    const auto& a = entry (lo);
    const auto& b = entry (lo + 1);
    const auto fraction = (float) ((when - a.time) / (b.time - a.time));

    for (int j = 0; j < 3; ++j)
        out[j] = a.point[j] + (b.point[j] - a.point[j]) * fraction;
}

//==============================================================================
void SchoolMotion::NeighbourGrid::build (const Vector3* positions, int count) noexcept
{
    for (auto& cell : members)
        cell.fill (0);

    for (int i = 0; i < count; ++i)
    {
        const auto& p = positions[i];
        const int cell = cellOf (p[0]) + cellsPerAxis * (cellOf (p[1]) + cellsPerAxis * cellOf (p[2]));
        members[(size_t) cell][(size_t) (i >> 6)] |= uint64_t { 1 } << (i & 63);
    }
}

int SchoolMotion::NeighbourGrid::cellOf (float coordinate) noexcept
{
    return (int) clampFinite ((float) cellsPerAxis * coordinate, 0.0f, (float) (cellsPerAxis - 1));
}

void SchoolMotion::gatherNeighbours (const NeighbourGrid& grid, int fish, NeighbourContext& context) noexcept
{
    constexpr int n = NeighbourGrid::cellsPerAxis;
    const auto& p = context.positions[fish];
    const int cx = NeighbourGrid::cellOf (p[0]), cy = NeighbourGrid::cellOf (p[1]), cz = NeighbourGrid::cellOf (p[2]);

    // Visiting the joined set in ascending order (not cell by cell) makes the sums round
    // exactly as in the all-pairs search.
    FishSet set;

    for (int z = std::max (cz - 1, 0); z <= std::min (cz + 1, n - 1); ++z)
        for (int y = std::max (cy - 1, 0); y <= std::min (cy + 1, n - 1); ++y)
            for (int x = std::max (cx - 1, 0); x <= std::min (cx + 1, n - 1); ++x)
                for (int w = 0; w < 4; ++w)
                    set.words[w] |= grid.members[(size_t) (x + n * (y + n * z))][(size_t) w];

    gatherFromCandidates (set, fish, context);
}

void SchoolMotion::gatherAllNeighbours (int fish, NeighbourContext& context) noexcept
{
    FishSet everyone;

    for (int w = 0; w < 4; ++w)
    {
        const int inWord = std::clamp (context.followers - 64 * w, 0, 64);
        everyone.words[w] = inWord == 64 ? ~uint64_t { 0 } : (uint64_t { 1 } << inWord) - 1;
    }

    gatherFromCandidates (everyone, fish, context);
}

float SchoolMotion::integrateAxis (float workingPosition, float& velocity) noexcept
{
    const float p = workingPosition + velocity / stepsPerSecond;

    if (p < 0.0f || p > 1.0f)
        velocity *= -0.15f;

    return clampFinite (p, 0.0f, 1.0f);
}

//==============================================================================
void SchoolMotion::advance (const float pointIn[3], float dt, float motionClock, const float* perFish, int fishCount) noexcept
{
    const int count = std::clamp (fishCount, 1, maxFish);
    float point[3];
    sanitisePoint (pointIn, lastPoint, point);

    if (! initialised)
        reset (point);

    const float seconds = (std::isfinite (dt) && dt > 0.0f) ? dt : 0.0f;
    float pointSpeed[3] {};

    if (seconds > 0.0f)
        for (int j = 0; j < 3; ++j)
            pointSpeed[j] = std::clamp ((point[j] - lastPoint[j]) / seconds, -maxPointSpeed, maxPointSpeed);

    const double clock = motionClock > 0.0f ? (double) motionClock
                                            : 0.5 * length (pointSpeed[0], pointSpeed[1], pointSpeed[2]);
    const auto speedFactor = (float) std::fmin (std::fmax (4.0 * clock, 1.0), maxSpeedFactor);
    const float logTarget = std::log (speedFactor);

    if (! logSpeedValid)
    {
        logSpeed = logTarget;
        logSpeedValid = true;
    }

    const double newTime = time + seconds;
    appendToHistory (newTime, point);

    for (int i = 0; i < count - 1; ++i)
        for (int k = 0; k < factorsPerFish; ++k)
        {
            const float t = perFish != nullptr ? perFish[factorsPerFish * i + k] : 1.0f;
            factors[(size_t) i][(size_t) k] = std::isfinite (t) ? std::clamp (t, 0.0f, 8.0f) : 1.0f;
        }

    const double wholeSteps = std::floor ((newTime - simTime) / stepSeconds + 1.0e-5);
    int steps = wholeSteps > 0.0 ? (int) std::min (wholeSteps, (double) maxStepsPerCall) : 0;

    if (wholeSteps > maxStepsPerCall)
        simTime = newTime - maxStepsPerCall * stepSeconds;

    const int followers = count - 1;

    for (int s = 0; s < steps; ++s)
        runStep (followers, pointSpeed, logTarget);

    if (steps > 0)
    {
        // Roll and pulse depend on nothing but the time and the fish, so only the last
        // step's values are ever seen.
        const double t = simTime;

        for (int i = 0; i < followers; ++i)
        {
            const auto& k = constants[(size_t) i];
            auto& f = fish[(size_t) i];
            const double g = k.golden;
            f.roll = (float) (0.065 * std::sin (1.8 * t + g)) + 0.18f * k.sinGolden;
            f.pulse = 1.0f + 0.065f * (float) (0.5 + 0.5 * (0.35 * std::sin (1.7 * g + 11.1 * t) + std::sin (5.3 * t + g)) / 1.35);
        }
    }

    // Publish: the followers' positions carried on to the time of this call.
    const Vector3 leaderHeading { published[(size_t) (count - 1)].heading[0],
                                  published[(size_t) (count - 1)].heading[1],
                                  published[(size_t) (count - 1)].heading[2] };
    // Entries from publishedDirty on equal the simulated fish already (nothing has changed
    // either since they were last copied), so only the ones below it and below count are copied.
    std::copy (fish.begin(), fish.begin() + std::max (count, publishedDirty), published.begin());
    publishedDirty = count;
    const float d = std::exp (logSpeed);
    const float e = 1.0f - 1.0f / d;
    const auto ahead = (float) (newTime - simTime);

    for (int i = 0; i < followers; ++i)
    {
        float trail[3];
        trailPointAt (newTime - constants[(size_t) i].lagSeconds / d * factors[(size_t) i][5], trail, publishedTrailHints[(size_t) i]);
        const auto& anchor = anchors[(size_t) i];
        const auto& velocity = velocities[(size_t) i];
        auto& p = published[(size_t) i].position;

        for (int j = 0; j < 3; ++j)
            p[j] = clampFinite ((trail[j] - anchor[(size_t) j]) * e + fish[(size_t) i].position[j] + ahead * velocity[(size_t) j], 0.0f, 1.0f);
    }

    // The leader sits on the point and faces the way the point moves.
    auto& leader = published[(size_t) (count - 1)];
    std::copy (point, point + 3, leader.position);
    leader.size = 1.0f;
    leader.roll = 0.0f;
    leader.pulse = 1.0f;
    const float speed = length (pointVelocity[0], pointVelocity[1], pointVelocity[2]);

    const Vector3 heading = speed <= 0.001f ? leaderHeading
                          : std::isfinite (speed) ? Vector3 { pointVelocity[0] / speed, pointVelocity[1] / speed, pointVelocity[2] / speed }
                                                  : Vector3 { 1.0f, 0.0f, 0.0f };
    std::copy (heading.begin(), heading.end(), leader.heading);

    std::copy (point, point + 3, lastPoint);
    time = newTime;
}

void SchoolMotion::runStep (int followers, const float pointSpeed[3], float logTarget) noexcept
{
    constexpr auto step = (float) stepSeconds;

    simTime += stepSeconds;
    logSpeed += (logTarget - logSpeed) * logSpeedRate;
    const float d = std::exp (logSpeed);
    const float e = 1.0f - 1.0f / d;
    const float rootD = std::sqrt (d);

    const float pointRate = 1.0f - std::exp (-step / std::max (0.08f / rootD, 0.004f));

    for (int j = 0; j < 3; ++j)
        pointVelocity[j] += (pointSpeed[j] - pointVelocity[j]) * pointRate;

    // Trail: each follower's point on the leader's path, its lag earlier.
    for (int i = 0; i < followers; ++i)
    {
        float trail[3];
        trailPointAt (simTime - constants[(size_t) i].lagSeconds / d * factors[(size_t) i][5], trail, stepTrailHints[(size_t) i]);
        auto& anchor = anchors[(size_t) i];

        for (int j = 0; j < 3; ++j)
        {
            const float delta = trail[j] - anchor[(size_t) j];
            working[(size_t) i][(size_t) j] = clampFinite (fish[(size_t) i].position[j] + delta * e, 0.0f, 1.0f);
            trailVelocity[(size_t) i][(size_t) j] = delta * stepsPerSecond * e;
            anchor[(size_t) j] = trail[j];
        }
    }

    const bool useGrid = followers + 1 > allPairsLimit;

    if (useGrid)
        grid.build (working.data(), followers);

    // The heading smoothing depends on the fish only through i mod 4.
    float headingRate[4];

    for (int m = 0; m < 4; ++m)
        headingRate[m] = 1.0f - std::exp (-step / std::max (((float) m * 0.02f + 0.055f) / rootD, 0.008f));

    for (int i = 0; i < followers; ++i)
    {
        const auto& k = constants[(size_t) i];
        const auto& t = factors[(size_t) i];
        const auto& pos = working[(size_t) i];
        auto& vel = velocities[(size_t) i];

        NeighbourContext near;
        near.positions = working.data();
        near.velocities = velocities.data();
        near.followers = followers;
        near.separationGain = 110.0f * t[2];

        if (useGrid)
            gatherNeighbours (grid, i, near);
        else
            gatherAllNeighbours (i, near);

        // Forces.
        const auto& trail = anchors[(size_t) i];
        const float invCount = near.count > 0 ? 1.0f / (float) near.count : 0.0f;

        for (int j = 0; j < 3; ++j)
        {
            const auto wobble = (float) std::sin ((double) k.wobbleRate * simTime + (double) ((float) (j + 1) * k.golden));
            const float target = std::clamp (trail[(size_t) j] + 0.07f * t[3] * wobble + k.targetOffset[j], 0.02f, 0.98f);
            const float flock = near.count > 0
                                  ? (near.positionSum[(size_t) j] * invCount - pos[(size_t) j]) * 1.5f
                                        + (near.velocitySum[(size_t) j] * invCount - vel[(size_t) j]) * 2.0f * t[1]
                                  : 0.0f;
            const float wall = 110.0f * std::max (0.035f - pos[(size_t) j], 0.0f) - 110.0f * std::max (pos[(size_t) j] - 0.965f, 0.0f);
            const float force = (target - pos[(size_t) j]) * k.springRate * t[0] - vel[(size_t) j] * 9.0f * t[4]
                              + flock + near.separation[(size_t) j] + wall;
            vel[(size_t) j] += clampFinite (force, -22.0f, 22.0f) / stepsPerSecond;
        }

        // Speed limit.
        const float limit = k.speedLimit * t[0];
        const float speed = length (vel[0], vel[1], vel[2]);

        if (speed > limit)
            for (auto& v : vel)
                v *= limit / speed;

        // Integrate, bouncing off the walls.
        auto& f = fish[(size_t) i];

        for (int j = 0; j < 3; ++j)
            f.position[j] = integrateAxis (pos[(size_t) j], vel[(size_t) j]);

        // Heading: turns towards the way the fish moves, trail included.
        const auto& tv = trailVelocity[(size_t) i];
        float h[3] { tv[0] + vel[0], tv[1] + vel[1], tv[2] + vel[2] };
        const float hLength = length (h[0], h[1], h[2]);

        if (hLength > 0.002f)
        {
            const float rate = headingRate[i & 3];

            for (int j = 0; j < 3; ++j)
                f.heading[j] += (h[j] / hLength - f.heading[j]) * rate;

            const float l = length (f.heading[0], f.heading[1], f.heading[2]);

            if (l < 1.0e-6f || ! std::isfinite (l))
            {
                f.heading[0] = 1.0f;
                f.heading[1] = 0.0f;
                f.heading[2] = 0.0f;
            }
            else
            {
                for (auto& c : f.heading)
                    c /= l;
            }
        }
    }
}

//==============================================================================
void relaxSchoolOverlaps (float positions[][3], const float radii[], float scale, float maxStep, int fishCount, int activeCount) noexcept
{
    constexpr int maxCellsPerAxis = 16;
    constexpr int maxPasses = 4;
    const int n = std::min (std::clamp (fishCount, 1, SchoolMotion::maxFish), activeCount);

    if (n < 2)
        return;

    constexpr int maxCells = maxCellsPerAxis * maxCellsPerAxis * maxCellsPerAxis;
    float displacement[SchoolMotion::maxFish][3];
    int16_t cellOfFish[SchoolMotion::maxFish][3];
    // The fish of each occupied cell as a 256-bit set: cell c's set is members[slotOfCell[c]];
    // every empty cell shares slot 0, which stays empty, so a query joins 27 cells without a
    // branch.
    int16_t slotOfCell[maxCells];
    FishSet members[SchoolMotion::maxFish + 1];
    const float stepLimit = 0.25f * maxStep;

    for (int pass = 0; pass < maxPasses; ++pass)
    {
        float largestRadius = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            displacement[i][0] = displacement[i][1] = displacement[i][2] = 0.0f;
            largestRadius = std::fmax (largestRadius, radii[i]);
        }

        const bool useGrid = n > SchoolMotion::allPairsLimit;
        int cells = 1;

        if (useGrid)
        {
            // Cells no smaller than the largest overlap limit, so every overlapping pair lies
            // in neighbouring cells.
            const double perAxis = 1.0 / (((double) largestRadius * 0.036 + 0.001) * (double) scale + 1.0e-6);
            cells = (int) std::fmin (std::fmax (perAxis, 1.0), (double) maxCellsPerAxis);
            std::fill (slotOfCell, slotOfCell + cells * cells * cells, (int16_t) 0);
            members[0] = {};
            int slots = 1;

            for (int i = 0; i < n; ++i)
            {
                for (int j = 0; j < 3; ++j)
                    cellOfFish[i][j] = (int16_t) clampFinite ((float) cells * positions[i][j], 0.0f, (float) (cells - 1));

                auto& slot = slotOfCell[cellOfFish[i][0] + cells * (cellOfFish[i][1] + cells * cellOfFish[i][2])];

                if (slot == 0)
                {
                    slot = (int16_t) slots++;
                    members[slot] = {};
                }

                members[slot].add (i);
            }
        }

        bool overlapped = false;

        auto relaxPair = [&] (int e, int i)
        {
            const float limit = ((radii[e] + radii[i]) * 0.018f + 0.001f) * scale;
            float delta[3] { positions[e][0] - positions[i][0], positions[e][1] - positions[i][1], positions[e][2] - positions[i][2] };
            const float squared = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];

            if (! (squared < limit * limit))
                return;

            overlapped = true;
            float d = std::sqrt (squared);

            if (d < 1.0e-7f)
            {
                // Coincident: split along an axis both indices agree on.
                delta[(e + i) % 3] = (e & 1) != 0 ? 1.0e-7f : -1.0e-7f;
                d = 1.0e-7f;
            }

            const float k = (limit - d) * 0.52f / d;

            for (int j = 0; j < 3; ++j)
            {
                displacement[e][j] += k * delta[j];
                displacement[i][j] -= k * delta[j];
            }
        };

        for (int e = 0; e < n; ++e)
        {
            if (! useGrid)
            {
                for (int i = e + 1; i < n; ++i)
                    relaxPair (e, i);

                continue;
            }

            // Later fish of the 3 × 3 × 3 cells around fish e, visited in ascending order so
            // the displacements add up exactly as in the all-pairs loop.
            uint64_t near[4] {};
            const int cx = cellOfFish[e][0], cy = cellOfFish[e][1], cz = cellOfFish[e][2];

            for (int z = std::max (cz - 1, 0); z <= std::min (cz + 1, cells - 1); ++z)
                for (int y = std::max (cy - 1, 0); y <= std::min (cy + 1, cells - 1); ++y)
                    for (int x = std::max (cx - 1, 0); x <= std::min (cx + 1, cells - 1); ++x)
                    {
                        const auto& cell = members[slotOfCell[x + cells * (y + cells * z)]];

                        for (int w = 0; w < 4; ++w)
                            near[w] |= cell.words[w];
                    }

            FishSet later;

            for (int w = 0; w < 4; ++w)
            {
                const int firstLater = e + 1 - 64 * w; // bits below it are fish ≤ e
                later.words[w] = firstLater <= 0 ? near[w] : firstLater >= 64 ? 0 : near[w] & (~uint64_t { 0 } << firstLater);
            }

            later.visitAscending ([&] (int i) { relaxPair (e, i); });
        }

        if (! overlapped)
            return;

        for (int i = 0; i < n; ++i)
        {
            const float moved = std::sqrt (displacement[i][0] * displacement[i][0] + displacement[i][1] * displacement[i][1]
                                           + displacement[i][2] * displacement[i][2]);
            // A NaN or negative step limit moves nothing.
            const float ratio = stepLimit / std::fmax (moved, 1.0e-12f);
            const float s = ratio >= 0.0f ? std::fmin (ratio, 1.0f) : 0.0f;

            for (int j = 0; j < 3; ++j)
                positions[i][j] = clampFinite (positions[i][j] + s * displacement[i][j], 0.01f, 0.99f);
        }
    }
}
