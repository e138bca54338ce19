#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/*  The polyphase windowed-sinc tables with which every stretch engine resamples its input
    into the stretched timeline and reads its convolved signal back; the builder's wet
    calibration also reads the unity-ratio table's phase-0 row.

    33 tables, table b for the ratio f = 2^(b/8 - 4) (1/16 to 1 in eighth-octave steps), each
    a Kaiser-windowed (beta 12) sinc low-passing at 0.82 * f of the Nyquist frequency, with
    257 phase rows for fractional positions in steps of 1/256 (row 256 is phase 1.0, the
    neighbour of row 255). Every row sums to 1. Rows lie 2,048 floats apart in every table
    whatever its tap count, so row p of any table starts at entry p << 11; entries past the
    table's tap count are zero. The set takes 69,476,352 bytes.

    One set per process, built on the first call of getStretchResamplerTables (away from the
    audio thread: the first stretch engine's constructor or the wet calibration) and never
    changed; after that any thread, the real-time workers included, reads it without locks.
*/
class StretchResamplerTables
{
public:
    static constexpr int numTables = 33;
    static constexpr int numPhaseRows = 257;     // phases 0/256 .. 256/256
    static constexpr int rowShift = 11;
    static constexpr int rowStride = 1 << rowShift;   // 2,048 floats, the longest row
    static constexpr int maxTaps = rowStride;

    /** One table: a ratio's filter rows. */
    struct Table
    {
        std::int32_t taps = 0;             // taps per phase row
        std::vector<float> coefficients;   // numPhaseRows rows at rowStride floats each

        /** Phase row p (0..256): `taps` coefficients, zeros up to rowStride. */
        const float* row (int p) const noexcept { return coefficients.data() + ((std::size_t) p << rowShift); }
    };

    /** The ratio of table b: 2^(b/8 - 4). */
    static double ratioFor (int b) noexcept;

    /** Taps of table b: min (8 * ceil (16 / f), 2,048), computed as 8 * ceil (128 / f * 0.125). */
    static int tapsFor (int b) noexcept;

    const Table& operator[] (int b) const noexcept { return tables[(std::size_t) b]; }
    static constexpr int size() noexcept { return numTables; }

    /** How many sets this process has built (a process builds one). */
    static int getNumSetsBuilt() noexcept;

private:
    friend const StretchResamplerTables& getStretchResamplerTables();

    // Builds all 33 tables: about a second of work and 69 MB. Throws std::bad_alloc.
    StretchResamplerTables();

    std::array<Table, numTables> tables;
};

/** Any thread: the process's one set of tables. The first call builds it; concurrent first
    calls block until it is built; later calls return at once without locking. A build that
    throws leaves no set behind, and the next call tries again.
*/
const StretchResamplerTables& getStretchResamplerTables();
