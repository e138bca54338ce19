#pragma once

#include "core/Maths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

/** The process-wide tables and small numeric helpers behind the fish voices' loop reads.

    Tables: a 64-tap Kaiser-windowed sinc bank (17 playback-rate rows × 257 phases), an 8-tap
    Lanczos bank (513 phases), two sine tables and the constant tables of fastCos and fastExp.
    Each is built once per process on its first use under the language's thread-safe static
    initialisation and never freed before the process ends. The first call of a getter
    computes (the sinc bank takes a few milliseconds and 1.1 MB), so EvolveEngine::prepare calls
    touchGrainTables while no audio runs; afterwards every getter is wait-free and every table
    read-only, safe from any thread and any row worker. */

/** Sinc bank: row i (0..16) serves playback rate 0.5 + 1.5·i ÷ 16 with cutoff
    0.84 ÷ max(rate, 1); phase j (0..256) the fractional position j ÷ 256; tap k (0..63) lies at
    k − 31 − j ÷ 256 from the read position. Kaiser window β = 11.5 over ±32 taps. Every 64-tap
    line sums to 1. */
struct SincTable
{
    static constexpr int rows = 17;
    static constexpr int phases = 257;
    static constexpr int taps = 64;
    alignas (64) float data[rows][phases][taps];

    const float* line (int row, int phase) const noexcept { return data[row][phase]; }
};

/** Lanczos (a = 4) bank: phase p (0..512) is the fractional offset p ÷ 512, tap m (0..7) lies
    at m − 3 − p ÷ 512; every row sums to 1. */
struct LanczosTable
{
    static constexpr int phases = 513;
    static constexpr int taps = 8;
    float data[phases][taps];
};

using SineTable4096 = std::array<float, 4097>; // sin (2πi ÷ 4096), i = 0..4096
using SineTable8192 = std::array<float, 8193>; // sin (2πi ÷ 8192), i = 0..8192

/** Builders (allocate the returned object; any thread; used by the getters and by tests). */
void buildSincTable (SincTable& table) noexcept;
void buildLanczosTable (LanczosTable& table) noexcept;
void buildSineTable4096 (SineTable4096& table) noexcept;
void buildSineTable8192 (SineTable8192& table) noexcept;

/** Lazy process-wide tables (see the file comment for threads and cost). */
const SincTable& getSincTable() noexcept;
const LanczosTable& getLanczosTable() noexcept;
const SineTable4096& getSineTable4096() noexcept;
const SineTable8192& getSineTable8192() noexcept;

/** Builds every table above if it does not exist yet. Message thread, before audio runs. */
void touchGrainTables() noexcept;

/** cos and sin of kπ ÷ 256, k = 0..256, and 2^(i ÷ 256), i = 0..255: constant data of the fast
    functions below, computed once on first use (touchGrainTables does it before audio runs). */
struct FastFunctionTables
{
    double cosines[257];
    double sines[257];
    double powers[256];

    FastFunctionTables() noexcept
    {
        for (int k = 0; k <= 256; ++k)
        {
            cosines[k] = std::cos (k * kestrimon::maths::pi / 256.0);
            sines[k] = std::sin (k * kestrimon::maths::pi / 256.0);
        }
        for (int i = 0; i < 256; ++i)
            powers[i] = std::exp2 (i / 256.0);
    }
};

inline const FastFunctionTables& fastFunctionTables() noexcept
{
    static const FastFunctionTables tables;
    return tables;
}

// fastCos and fastExp are inline: the fish rows call them for every read of every sample, and
// the calls cost more than the arithmetic.

/** cos x from a 257-entry table and a fourth-order correction, for 0 ≤ x ≤ π; other x (and
    NaN) go to the library cosine. Pure; any thread. */
inline float fastCos (double x) noexcept
{
    constexpr double pi = kestrimon::maths::pi;
    if (! (x >= 0.0 && x <= pi))
        return (float) std::cos (x);

    // Reciprocal constants instead of divisions (a division's latency per call dominated);
    // the double result moves in its last bits, the float almost never.
    const auto& t = fastFunctionTables();
    const int a = (int) (x * (256.0 / pi) + 0.5);
    const double r = x - a * pi / 256.0;
    const double r2 = r * r;
    const double cosR = 1.0 - r2 * 0.5 + r2 * r2 * (1.0 / 24.0);
    const double sinR = r * (1.0 - r2 * (1.0 / 6.0) + r2 * r2 * (1.0 / 120.0));
    return (float) (t.cosines[a] * cosR - t.sines[a] * sinR);
}

/** e^x from a 256-entry table of 2^(i/256) and a fourth-order polynomial, for −12 ≤ x ≤ 0;
    other x (and NaN) go to the library expf. Pure; any thread. */
inline float fastExp (float x) noexcept
{
    if (! (x >= -12.0f && x <= 0.0f))
        return std::exp (x);

    // Reciprocal constants and Horner's form instead of divisions and powers (the divisions'
    // latency dominated every call): the double result moves in its last bits, but every float
    // of the range rounds to the same result as the divided form did (checked exhaustively).
    constexpr double ln2 = kestrimon::maths::ln2;
    const auto& t = fastFunctionTables();
    const double xd = (double) x;
    const auto b = (int64_t) (xd * (256.0 / ln2) - 0.5); // toward zero
    const double c = xd - (double) b * ln2 / 256.0;
    const int64_t e = b >> 8; // floor (b ÷ 256): an arithmetic shift
    const auto idx = (int) (b & 255);
    const double poly = 1.0 + c * (1.0 + c * (0.5 + c * ((1.0 / 6.0) + c * (1.0 / 24.0))));
    // 2^e by its bit pattern (e is −18..0, always a normal double): ldexp's exact result
    // without the library call.
    const uint64_t scaleBits = (uint64_t) (1023 + e) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return (float) (poly * t.powers[idx] * scale);
}

/** The gain that gives one loop period of a decaying, start-crossfaded loop a unit mean-square
    envelope: loop of Lp playable samples, crossfade F samples, decay to −60 dB in
    decaySeconds at `rate` Hz. Tends to 1 as the decay grows long. Pure; any thread. */
float loopEnergyGain (int playableLength, int crossfadeLength, double rate, float decaySeconds) noexcept;

/** Where a playback rate falls in the sinc bank: rate clamped to 0.5..2, row 0..15 and the
    fraction toward row + 1 (0..1; rate 2 gives row 15 with fraction 1). */
struct SincRowPosition
{
    int row = 0;
    float fraction = 0.0f;
};
inline SincRowPosition sincRowFor (double tableRate) noexcept
{
    const double g = std::clamp ((tableRate - 0.5) * 16.0 / 1.5, 0.0, 16.0);
    const int row = std::min ((int) g, 15);
    return { row, (float) (g - row) };
}
