#pragma once

#include <array>
#include <cstddef>
#include <memory>

/** A point of a vector path, or a position in the unit cube, one float per axis. */
struct VectorPathPoint
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

/** The 18 vector paths in the order of the "shape" choice. */
constexpr int numVectorPaths = 18;

inline constexpr std::array<const char*, numVectorPaths> vectorPathNames {
    "Orbit", "Figure 8", "Diagonal",
    "Sharp / Cube edges", "Sharp / Diamond", "Sharp / Zigzag", "Sharp / Staircase", "Sharp / Corner jumps",
    "Smooth / Sphere", "Smooth / Helix", "Smooth / Trefoil", "Smooth / Ribbon", "Smooth / Breathing orbit",
    "Exotic / Torus knot", "Exotic / Butterfly", "Exotic / Lissajous", "Exotic / Hypotrochoid", "Exotic / Petal spiral"
};

/** Any thread; no allocation. The raw point of path `shape` (0..17; any other value gives
    "Orbit") at phase t in cycles (only the fractional part counts). Each axis lies in -1..1,
    around the centre that the position law scales it about. Trigonometry in double. */
VectorPathPoint evaluateMotionPath (double t, int shape) noexcept;

/*  Band-limited tables of every vector path: 18 shapes x 10 levels x 2,049 points x 3 axes in
    one 32-byte-aligned block (about 4.4 MB). Level l keeps the path's harmonics 0..2^l (level 0
    is the mean plus the fundamental), scaled down only where the ringing of the cut exceeds 1;
    point 2048 repeats point 0.

    Built once by the constructor (message thread: 54 forward and 540 inverse FFTs, allocates),
    never changed afterwards, so any thread may read it without a lock. Plug-in instances take
    the process's one set through shared(), so further instances cost neither the memory nor the
    build.
*/
class VectorPathTables
{
public:
    static constexpr int numShapes = numVectorPaths;
    static constexpr int numLevels = 10;
    static constexpr int cycleLength = 2048;
    static constexpr int levelLength = cycleLength + 1;

    VectorPathTables();
    ~VectorPathTables();

    VectorPathTables (const VectorPathTables&) = delete;
    VectorPathTables& operator= (const VectorPathTables&) = delete;

    /** The process's tables, built by the first caller while no other set is alive and freed
        with their last holder. Off the audio thread: takes a lock and may build (allocates). */
    static std::shared_ptr<const VectorPathTables> shared();

    /** Any thread, including the audio thread (every 8x sample); no allocation or lock.
        The band-limited path point at a phase in cycles (fractional part; negative phases wrap)
        for a reader advancing `rate` cycles per sample (sign ignored; the render step passes
        cycles per 8x sample; 0 reads the most detailed level used, 8). Shape is clamped to
        0..17. */
    VectorPathPoint evaluate (double phase, int shape, double rate) const noexcept;

    /** Point i (0..2048) of a level of a shape as x, y, z; for drawing and tests. */
    const float* getPoint (int shape, int level, int index) const noexcept
    {
        return data.get() + ((size_t) (shape * numLevels + level) * (size_t) levelLength + (size_t) index) * 3;
    }

private:
    struct AlignedFree { void operator() (float* p) const noexcept; };
    std::unique_ptr<float[], AlignedFree> data;
};
