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
    neighbour of row 255). Every row sums to 1. A table's rows lie back to back, each exactly
    its tap count long (a multiple of 8 floats, so every row keeps the 32-byte alignment of
    the table's start): readers only ever read `taps` entries of a row. The set takes
    257 x 23,368 floats, 24,022,304 bytes.

    One set per process, built on the first call of getStretchResamplerTables (away from the
    audio thread: the first stretch engine's constructor or the wet calibration) and never
    changed; after that any thread, the real-time workers included, reads it without locks.
*/
class StretchResamplerTables
{
public:
    static constexpr int numTables = 33;
    static constexpr int numPhaseRows = 257;     // phases 0/256 .. 256/256
    static constexpr int maxTaps = 2048;         // the longest row, table 0's

    /** One table: a ratio's filter rows. */
    struct Table
    {
        std::int32_t taps = 0;             // taps per phase row
        std::vector<float> coefficients;   // numPhaseRows rows of `taps` floats each

        /** Phase row p (0..256): `taps` coefficients. */
        const float* row (int p) const noexcept { return coefficients.data() + (std::size_t) p * (std::size_t) taps; }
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

    // Builds all 33 tables: about a second of work and 24 MB. Throws std::bad_alloc.
    StretchResamplerTables();

    std::array<Table, numTables> tables;
};

/** Any thread: the process's one set of tables. The first call builds it; concurrent first
    calls block until it is built; later calls return at once without locking. A build that
    throws leaves no set behind, and the next call tries again.
*/
const StretchResamplerTables& getStretchResamplerTables();
