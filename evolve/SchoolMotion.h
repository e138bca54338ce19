#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/** The school's flocking simulation: up to 256 fish in the unit cube following the vector
    point the way a school follows its leader.

    The last active fish (N − 1) is the leader and sits on the vector point. Every other fish
    (a follower) chases the point where the leader was a moment ago, delayed by a lag of its
    own, read from the trajectory of the last 1.25 s; cohesion, alignment and separation from
    its neighbours, a spring towards its trail point, damping and soft walls shape the flock.
    The faster the point moves, the shorter the lags and the more directly the followers take
    the trail's displacement. The simulation runs in fixed steps of 1/240 s however the calls
    are spaced, so a long call runs many steps and a short one may run none (the published
    positions are extrapolated to the call's time either way).

    Per-fish inputs come as six factors per fish (the fish's trait entries 14..19, called
    T0..T5 here; all 1 without them): T0 scales the spring to the trail and the speed limit,
    T1 the alignment, T2 the separation, T3 the target wobble, T4 the damping, T5 the lag.

    Threads: one instance belongs to one thread. The Evolve engine's instance is reset and
    advanced on the audio thread (and reset by prepare on the message thread while audio is
    stopped); the vector pad's instance lives on the message thread. No member allocates,
    locks or blocks: all storage is fixed (256 fish, 4,096 trajectory entries, the neighbour
    grid), so the object is large (about 145 KB) and belongs on the heap or inside an
    object that is. */
class SchoolMotion
{
public:
    static constexpr int maxFish = 256;
    static constexpr int historyCapacity = 4096;
    static constexpr double stepSeconds = 1.0 / 240.0;
    static constexpr double historySeconds = 1.25;
    /** Above this many fish, neighbours come from the grid instead of all pairs. */
    static constexpr int allPairsLimit = 96;
    static constexpr int factorsPerFish = 6;
    /** A call covering more time than this many steps runs only the last ones: the trail
        reaches back 1.25 s, so older motion could not change where the fish end up, and the
        audio thread must never stall on a huge time step. */
    static constexpr int maxStepsPerCall = 480;

    using Vector3 = std::array<float, 3>;

    /** One fish as the school step and the editor read it (9 floats, this layout). */
    struct FishRecord
    {
        float position[3];  // cube coordinates 0..1
        float size;         // size weight, 0.45..1
        float roll;         // turn offset, radians
        float pulse;        // brightness factor near 1
        float heading[3];   // unit vector
    };

    /** One sample of the vector point's trajectory. */
    struct TrajectoryEntry
    {
        double time;
        float point[3];
    };

    /** The 4 × 4 × 4 grid of the neighbour search: the fish of each cell as a 256-bit set
        (bit i of word i ÷ 64), so a query can join its 27 cells with a few ORs. */
    struct NeighbourGrid
    {
        static constexpr int cellsPerAxis = 4;
        static constexpr int numCells = cellsPerAxis * cellsPerAxis * cellsPerAxis;

        std::array<std::array<uint64_t, maxFish / 64>, numCells> members;

        /** Lists fish 0..count − 1 by their positions. */
        void build (const Vector3* positions, int count) noexcept;

        /** clamp (int (4 × coordinate), 0, 3); NaN gives 0. */
        static int cellOf (float coordinate) noexcept;
    };

    /** What one follower's neighbour query reads and adds up. The sums are added to, so clear
        them (or use a fresh context) before a query. */
    struct NeighbourContext
    {
        const Vector3* positions = nullptr;  // working positions of the followers
        const Vector3* velocities = nullptr; // their velocities
        int followers = 0;
        float separationGain = 110.0f;       // 110 × T2 of the fish asking

        int count = 0;                       // neighbours closer than 0.22
        Vector3 positionSum {};
        Vector3 velocitySum {};
        Vector3 separation {};               // push away from neighbours closer than 0.115
    };

    /** Everything zero, last point at the centre, not initialised: the first advance resets
        around its point. */
    SchoolMotion() noexcept;

    /** Starts over around a point: time 0, a one-entry trajectory, no speed estimate, every
        trail anchor on the point, velocities 0, the fish scattered within 0.11 of the point on
        each axis (fish 255 exactly on it), sizes spread by the golden angle, heading +x.
        Non-finite coordinates are taken as 0.5, others clamped to 0..1.
        Any thread that owns the instance; no allocation. */
    void reset (const float point[3]) noexcept;

    /** Starts over around the mean of 256 given positions, then puts each fish (both the
        simulated and the published record) at its position; every trail anchor stays on the
        mean. Used when a captured school is installed and by the editor's preview when it
        takes over the engine's fish. Coordinates are clamped to 0..1 (NaN → 0).
        Any thread that owns the instance; no allocation. */
    void placeFish (const float positions[][3]) noexcept;

    /** Moves the school to the time of this call.
        point: the vector point now (cube coordinates; non-finite coordinates keep the last
        point, others are clamped to 0..1). dt: seconds since the previous call; zero,
        negative or non-finite dt adds no time. motionClock: cycles per second of the vector
        motion when > 0, else half the point's own speed is used. perFish: 6 factors per fish
        (T0..T5, fish-major, read for fish 0..fishCount − 2) or null for all 1; non-finite
        factors count as 1, others are clamped to 0..8. fishCount: clamped to 1..256.
        The leader, fish fishCount − 1, is published on the point, facing the smoothed point
        velocity, or keeping its last heading while the point is all but still.
        Audio thread (engine) or message thread (preview); no allocation, no lock. Cost grows
        with fish² × steps (about dt × 240 steps; at most maxStepsPerCall). */
    void advance (const float point[3], float dt, float motionClock, const float* perFish, int fishCount) noexcept;

    /** The neighbourhood query of the grid variant: joins the fish of the 3 × 3 × 3 cells
        around the fish's cell into a 256-bit set and tests them in ascending order, so the
        sums come out exactly as from gatherAllNeighbours. Pure; no allocation. */
    static void gatherNeighbours (const NeighbourGrid& grid, int fish, NeighbourContext& context) noexcept;

    /** The all-pairs variant: tests every other follower in ascending order. */
    static void gatherAllNeighbours (int fish, NeighbourContext& context) noexcept;

    /** One axis of the integration step: returns the stored coordinate (working + velocity ÷
        240, clamped to 0..1) and, when the move left 0..1, reverses the velocity and keeps
        15 % of it. */
    static float integrateAxis (float working, float& velocity) noexcept;

    //==============================================================================
    // Read access. Owner thread only.

    /** Positions extrapolated to the time of the last call; fish N − 1 is the leader. */
    const std::array<FishRecord, maxFish>& getPublishedFish() const noexcept { return published; }
    /** The fish as the last fixed step left them. */
    const std::array<FishRecord, maxFish>& getSimulatedFish() const noexcept { return fish; }
    const std::array<Vector3, maxFish>& getVelocities() const noexcept { return velocities; }
    /** The trail point each follower reached at its last step. */
    const std::array<Vector3, maxFish>& getTrailAnchors() const noexcept { return anchors; }

    int getHistorySize() const noexcept { return (int) historyCount; }
    /** Entry k of the trajectory, 0 the oldest; k must be below getHistorySize(). */
    const TrajectoryEntry& getHistoryEntry (int k) const noexcept;

    /** ln of the smoothed speed factor D (≥ 1); the trail gain is E = 1 − 1/D. */
    float getLogSpeed() const noexcept { return logSpeed; }
    float getTrailGain() const noexcept;
    /** The vector point's smoothed velocity, cube widths per second. */
    const float* getPointVelocity() const noexcept { return pointVelocity; }
    double getSimulationTime() const noexcept { return simTime; }
    double getTime() const noexcept { return time; }
    bool isInitialised() const noexcept { return initialised; }

private:
    // Fixed values of one fish, worked out once in the constructor (sines of the golden
    // angle and of the fish's scatter phases) so the steps need no trigonometry for them.
    struct FishConstants
    {
        float golden;           // G = (i + 1) × 2.399963
        float sinGolden;
        float lagSeconds;       // lag at D = 1 and T5 = 1
        float springRate;       // 46 + 12 sin G
        float speedLimit;       // 0.6 sin G + 2.8, at T0 = 1
        float wobbleRate;       // (i mod 5) × 0.16 + 0.8
        float targetOffset[3];  // 0.125 sin ((i + 1) × 127.1 + 311.7 j)
    };

    const TrajectoryEntry& entry (int k) const noexcept { return history[(std::size_t) ((historyHead + k) & (historyCapacity - 1))]; }
    void appendToHistory (double when, const float point[3]) noexcept;
    /** The trajectory at time when (clamped to its ends, interpolated between entries).
        hint: the ring slot where this fish's previous search ended, updated; any value gives
        the same result, a close one a short search. */
    void trailPointAt (double when, float out[3], int32_t& hint) const noexcept;
    void runStep (int followers, const float pointSpeed[3], float logTarget) noexcept;

    // The simulation, in this order.
    std::array<FishRecord, maxFish> fish;
    std::array<FishRecord, maxFish> published;
    std::array<Vector3, maxFish> anchors;
    std::array<TrajectoryEntry, historyCapacity> history;
    int32_t historyHead = 0;   // index of the oldest entry
    uint64_t historyCount = 0;
    float logSpeed = 0.0f;
    bool logSpeedValid = false;
    std::array<Vector3, maxFish> velocities;
    float lastPoint[3] { 0.5f, 0.5f, 0.5f };
    float pointVelocity[3] {};  // smoothed velocity of the vector point
    double simTime = 0.0;       // time reached by the fixed steps
    double time = 0.0;          // time of the last call
    bool initialised = false;

    // Fixed per-fish values and the work of one step.
    std::array<FishConstants, maxFish> constants;
    std::array<std::array<float, factorsPerFish>, maxFish> factors; // this call's T0..T5
    std::array<Vector3, maxFish> working;                           // positions after the trail
    std::array<Vector3, maxFish> trailVelocity;
    NeighbourGrid grid;
    // Where each follower's last trail search ended, for the steps and for the publication.
    std::array<int32_t, maxFish> stepTrailHints {};
    std::array<int32_t, maxFish> publishedTrailHints {};
    // Published entries from this one on are copies of the simulated fish.
    int publishedDirty = maxFish;
};

static_assert (sizeof (SchoolMotion::FishRecord) == 9 * sizeof (float));
static_assert ((SchoolMotion::historyCapacity & (SchoolMotion::historyCapacity - 1)) == 0);

/** Pushes apart fish whose spheres overlap, in at most four passes.
    positions: fishCount entries (cube coordinates), moved in place and kept in 0.01..0.99;
    radii: a radius weight per fish; two fish overlap when closer than
    ((r_a + r_b) × 0.018 + 0.001) × scale. Per pass each fish moves at most 0.25 × maxStep.
    Coincident fish are split along axis (a + b) mod 3. The number of fish relaxed is
    fishCount clamped to 1..256, and never more than activeCount (the entries the arrays
    hold). Above 96 fish overlapping pairs come from a uniform grid of cells no smaller than
    the largest limit; the result equals the all-pairs one.
    Any thread; no allocation (about 21 KB of stack), no lock. */
void relaxSchoolOverlaps (float positions[][3], const float radii[], float scale, float maxStep, int fishCount, int activeCount) noexcept;
