// SootheBank's band loops on wide vectors, included by SootheBank.cpp once per vector width with
// KESTRIMON_WIDE_BANDS_LANES (doubles to a vector) and KESTRIMON_WIDE_BANDS_TARGET (the
// instruction set) defined: 8 for AVX-512, 4 for AVX2. One body compiled for each width, so that
// a change to it reaches every processor alike. Uses SootheBank.cpp's detectorDamping and
// <utility>; no include guard on purpose.
//
// Lanes 2q and 2q + 1 of vector v hold band bandsPerVector * v + q's left and right, and its
// coefficients stand in both. Four vectors make a group (sixteen bands on AVX-512, eight on
// AVX2): enough independent recurrences to cover a step's chain of latencies, with their states
// still in registers. Every lane does the pair code's operations in its order (no fused
// operations), so the results are bit-identical at every width.

template <>
struct SootheBank::WideBands<KESTRIMON_WIDE_BANDS_LANES>
{
    static constexpr int lanes = KESTRIMON_WIDE_BANDS_LANES;
    static constexpr int bandsPerVector = lanes / 2;
    static constexpr int vectors = 4;
    static constexpr int group = vectors * bandsPerVector;
    using Wide = double __attribute__ ((vector_size (8 * lanes)));
    using WideIndex = long long __attribute__ ((vector_size (8 * lanes)));
    using LaneIndices = std::make_integer_sequence<int, lanes>;

    // A left/right pair in every pair of lanes.
    template <int... k>
    KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((always_inline))
    static Wide repeatPair (const Pair& p, std::integer_sequence<int, k...>) noexcept
    {
        return Wide { p[k % 2]... };
    }

    // One value in every lane.
    template <int... k>
    KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((always_inline))
    static Wide repeat (double x, std::integer_sequence<int, k...>) noexcept
    {
        return Wide { ((void) k, x)... };
    }

    // Each pair's two lanes swapped.
    template <int... k>
    KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((always_inline))
    static Wide swapPairs (Wide x, std::integer_sequence<int, k...>) noexcept
    {
        return __builtin_shufflevector (x, x, (k ^ 1)...);
    }

    // The last pair of below, then the pairs of above but its last: each pair takes the pair
    // below it, the first pair the last pair of the vector before.
    template <int... k>
    KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((always_inline))
    static Wide shiftPairUp (Wide below, Wide above, std::integer_sequence<int, k...>) noexcept
    {
        return __builtin_shufflevector (below, above, (k + lanes - 2)...);
    }

    // runDetectors for a group: soothe_bank::runBandPair, then the damping, the square and the
    // power follower.
    KESTRIMON_WIDE_BANDS_TARGET
    static void runDetectors (Band* bandGroup, const Pair* in, const Spans&, double followerCoeff, double* powers) noexcept;

    // The group's bell states in the wave (see runBells).
    struct Bells
    {
        Wide s1[vectors], s2[vectors], a1[vectors], m1[vectors], a1Step[vectors], m1Step[vectors], g[vectors], out[vectors];
        WideIndex bandOf[vectors];
    };

    // One step of the wave. Masked: some lanes may be before the run's first sample or past its
    // last (they keep their state); otherwise every lane is inside the run.
    template <bool Masked>
    KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((always_inline))
    static void bellStep (Bells& w, Pair* y, int step, int length) noexcept
    {
        const Pair fresh = ! Masked || step < length ? y[step] : Pair { 0.0, 0.0 };
        Wide below = repeatPair (fresh, LaneIndices {});
        for (int v = 0; v < vectors; ++v)
        {
            const Wide x = shiftPairUp (below, w.out[v], LaneIndices {});
            below = w.out[v];

            const Wide nextA1 = w.a1[v] + w.a1Step[v];
            const Wide nextM1 = w.m1[v] + w.m1Step[v];
            const Wide a2 = nextA1 * w.g[v];
            const Wide a3 = a2 * w.g[v];
            // soothe_bank::runBandPair
            const Wide t = x - w.s2[v];
            const Wide band = nextA1 * w.s1[v] + a2 * t;
            const Wide low = w.s2[v] + a2 * w.s1[v] + a3 * t;
            const Wide nextS1 = 2.0 * band - w.s1[v];
            const Wide nextS2 = 2.0 * low - w.s2[v];
            w.out[v] = x + nextM1 * band;

            if constexpr (Masked)
            {
                const WideIndex sample = (long long) step - w.bandOf[v];
                const WideIndex live = (sample >= 0) & (sample < (long long) length);
                w.a1[v] = live ? nextA1 : w.a1[v];
                w.m1[v] = live ? nextM1 : w.m1[v];
                w.s1[v] = live ? nextS1 : w.s1[v];
                w.s2[v] = live ? nextS2 : w.s2[v];
            }
            else
            {
                w.a1[v] = nextA1;
                w.m1[v] = nextM1;
                w.s1[v] = nextS1;
                w.s2[v] = nextS2;
            }
        }
        if (const int done = step - (group - 1); done >= 0)
            y[done] = Pair { w.out[vectors - 1][lanes - 2], w.out[vectors - 1][lanes - 1] };
    }

    // Before a step of the wave: the bands that enter a span at this step take its increments
    // (rows of stride bandStride). Band j enters span m + 1 (m < boundaries) at step ends[m] + j;
    // boundaries closer than a group's steps overlap, so every boundary still being entered is
    // visited, from firstOpen on.
    KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((always_inline))
    static void enterSpans (Bells& w, int step, const int* ends, int boundaries, int& firstOpen, const double* a1Steps,
                            const double* m1Steps, int bandStride) noexcept
    {
        while (firstOpen < boundaries && ends[firstOpen] + group <= step)
            ++firstOpen;
        for (int m = firstOpen; m < boundaries && ends[m] <= step; ++m)
        {
            const int band = step - ends[m];
            const int v = band / bandsPerVector;
            const WideIndex here = w.bandOf[v] == (long long) band;
            const double a1Step = a1Steps[(m + 1) * bandStride + band];
            const double m1Step = m1Steps[(m + 1) * bandStride + band];
            w.a1Step[v] = here ? repeat (a1Step, LaneIndices {}) : w.a1Step[v];
            w.m1Step[v] = here ? repeat (m1Step, LaneIndices {}) : w.m1Step[v];
        }
    }

    // runBells for a wave of a group's bands: band j at step s works on sample s - j, on the
    // output the band before it made one step earlier. Lanes outside the run keep their state;
    // a band entering a span takes the span's increments before its first sample.
    KESTRIMON_WIDE_BANDS_TARGET
    static void runBells (Band* bandGroup, Pair* y, const Spans&, const double* a1Steps, const double* m1Steps) noexcept;

    // runBells for bells that pass their input through (bellsPassThrough): every band sees the
    // run's input itself, so the bands need no wave and the output stays as it is. Each band's
    // states and ramps take the same operations, in the same order, as in the wave.
    KESTRIMON_WIDE_BANDS_TARGET
    static void runRestingBells (Band* bandGroup, const Pair* y, const Spans&, const double* a1Steps, const double* m1Steps) noexcept;

    // Every band's a1 and m1 after span more steps of its increments, lanes bands to a vector and
    // all of a bank's bands at once: the same additions per band, in the same order, as the bells.
    KESTRIMON_WIDE_BANDS_TARGET
    static void advanceRamps (double* a1, double* m1, const double* a1Step, const double* m1Step, int span) noexcept;
};

KESTRIMON_WIDE_BANDS_TARGET
void SootheBank::WideBands<KESTRIMON_WIDE_BANDS_LANES>::runDetectors (Band* bandGroup, const Pair* in, const Spans& spans,
                                                                     double followerCoeff, double* powers) noexcept
{
    Wide s1[vectors], s2[vectors], a1[vectors], a2[vectors], a3[vectors], power[vectors];
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < bandsPerVector; ++q)
        {
            const auto& b = bandGroup[bandsPerVector * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                s1[v][lane] = b.detectorState[c];
                s2[v][lane] = b.detectorState[2 + c];
                a1[v][lane] = b.detectorA1;
                a2[v][lane] = b.detectorA2;
                a3[v][lane] = b.detectorA3;
                power[v][lane] = b.power;
            }
        }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        for (; i < spans.end[s]; ++i)
        {
            const Wide x = repeatPair (in[i], LaneIndices {});
            for (int v = 0; v < vectors; ++v)
            {
                const Wide t = x - s2[v];
                const Wide band = a1[v] * s1[v] + a2[v] * t;
                const Wide low = s2[v] + a2[v] * s1[v] + a3[v] * t;
                s1[v] = 2.0 * band - s1[v];
                s2[v] = 2.0 * low - s2[v];
                const Wide out = band * detectorDamping;
                const Wide squares = out * out;
                // std::max of the pair in both lanes (squares are never NaN: the input is finite).
                const Wide other = swapPairs (squares, LaneIndices {});
                const Wide p = squares < other ? other : squares;
                power[v] += (p - power[v]) * followerCoeff;
            }
        }
        for (int v = 0; v < vectors; ++v)
            for (int q = 0; q < bandsPerVector; ++q)
                powers[s * maxBands + bandsPerVector * v + q] = power[v][2 * q];
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < bandsPerVector; ++q)
        {
            auto& b = bandGroup[bandsPerVector * v + q];
            b.detectorState[0] = s1[v][2 * q];
            b.detectorState[1] = s1[v][2 * q + 1];
            b.detectorState[2] = s2[v][2 * q];
            b.detectorState[3] = s2[v][2 * q + 1];
            b.power = power[v][2 * q];
        }
}

KESTRIMON_WIDE_BANDS_TARGET
void SootheBank::WideBands<KESTRIMON_WIDE_BANDS_LANES>::runBells (Band* bandGroup, Pair* y, const Spans& spans,
                                                                 const double* a1Steps, const double* m1Steps) noexcept
{
    Bells w;
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < bandsPerVector; ++q)
        {
            const auto& b = bandGroup[bandsPerVector * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                w.s1[v][lane] = b.bellState[c];
                w.s2[v][lane] = b.bellState[2 + c];
                w.a1[v][lane] = b.bellA1;
                w.m1[v][lane] = b.bellM1;
                w.a1Step[v][lane] = a1Steps[bandsPerVector * v + q];
                w.m1Step[v][lane] = m1Steps[bandsPerVector * v + q];
                w.g[v][lane] = b.g;
                w.bandOf[v][lane] = bandsPerVector * v + q;
                w.out[v][lane] = 0.0;
            }
        }

    const int length = spans.end[spans.count - 1];
    const int lastStep = length + group - 1;
    const int boundaries = spans.count - 1;
    int firstOpen = 0;
    // Every lane is inside the run from step group - 1 up to the run's last sample for band 0.
    const int steadyFrom = std::min (group - 1, length);
    const int steadyTo = std::max (steadyFrom, length);
    int step = 0;
    for (; step < steadyFrom; ++step)
    {
        enterSpans (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        bellStep<true> (w, y, step, length);
    }
    for (; step < steadyTo; ++step)
    {
        enterSpans (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        bellStep<false> (w, y, step, length);
    }
    for (; step < lastStep; ++step)
    {
        enterSpans (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        bellStep<true> (w, y, step, length);
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < bandsPerVector; ++q)
        {
            auto& b = bandGroup[bandsPerVector * v + q];
            b.bellState[0] = w.s1[v][2 * q];
            b.bellState[1] = w.s1[v][2 * q + 1];
            b.bellState[2] = w.s2[v][2 * q];
            b.bellState[3] = w.s2[v][2 * q + 1];
            b.bellA1 = w.a1[v][2 * q];
            b.bellM1 = w.m1[v][2 * q];
            b.bellA2 = b.bellA1 * b.g;
            b.bellA3 = b.bellA2 * b.g;
        }
}

KESTRIMON_WIDE_BANDS_TARGET
void SootheBank::WideBands<KESTRIMON_WIDE_BANDS_LANES>::runRestingBells (Band* bandGroup, const Pair* y, const Spans& spans,
                                                                        const double* a1Steps, const double* m1Steps) noexcept
{
    Wide s1[vectors], s2[vectors], a1[vectors], m1[vectors], a1Step[vectors], m1Step[vectors], g[vectors];
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < bandsPerVector; ++q)
        {
            const auto& b = bandGroup[bandsPerVector * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                s1[v][lane] = b.bellState[c];
                s2[v][lane] = b.bellState[2 + c];
                a1[v][lane] = b.bellA1;
                m1[v][lane] = b.bellM1;
                g[v][lane] = b.g;
            }
        }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        for (int v = 0; v < vectors; ++v)
            for (int q = 0; q < bandsPerVector; ++q)
                for (int c = 0; c < 2; ++c)
                {
                    a1Step[v][2 * q + c] = a1Steps[s * maxBands + bandsPerVector * v + q];
                    m1Step[v][2 * q + c] = m1Steps[s * maxBands + bandsPerVector * v + q];
                }
        for (; i < spans.end[s]; ++i)
        {
            const Wide x = repeatPair (y[i], LaneIndices {});
            for (int v = 0; v < vectors; ++v)
            {
                a1[v] = a1[v] + a1Step[v];
                m1[v] = m1[v] + m1Step[v];
                const Wide a2 = a1[v] * g[v];
                const Wide a3 = a2 * g[v];
                // soothe_bank::runBandPair
                const Wide t = x - s2[v];
                const Wide band = a1[v] * s1[v] + a2 * t;
                const Wide low = s2[v] + a2 * s1[v] + a3 * t;
                s1[v] = 2.0 * band - s1[v];
                s2[v] = 2.0 * low - s2[v];
            }
        }
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < bandsPerVector; ++q)
        {
            auto& b = bandGroup[bandsPerVector * v + q];
            b.bellState[0] = s1[v][2 * q];
            b.bellState[1] = s1[v][2 * q + 1];
            b.bellState[2] = s2[v][2 * q];
            b.bellState[3] = s2[v][2 * q + 1];
            b.bellA1 = a1[v][2 * q];
            b.bellM1 = m1[v][2 * q];
            b.bellA2 = b.bellA1 * b.g;
            b.bellA3 = b.bellA2 * b.g;
        }
}

KESTRIMON_WIDE_BANDS_TARGET
void SootheBank::WideBands<KESTRIMON_WIDE_BANDS_LANES>::advanceRamps (double* a1, double* m1, const double* a1Step,
                                                                     const double* m1Step, int span) noexcept
{
    constexpr int rampVectors = maxBands / lanes;
    Wide a[rampVectors], m[rampVectors], da[rampVectors], dm[rampVectors];
    for (int v = 0; v < rampVectors; ++v)
    {
        __builtin_memcpy (&a[v], a1 + lanes * v, sizeof (Wide));
        __builtin_memcpy (&m[v], m1 + lanes * v, sizeof (Wide));
        __builtin_memcpy (&da[v], a1Step + lanes * v, sizeof (Wide));
        __builtin_memcpy (&dm[v], m1Step + lanes * v, sizeof (Wide));
    }
    for (int k = 0; k < span; ++k)
        for (int v = 0; v < rampVectors; ++v)
        {
            a[v] += da[v];
            m[v] += dm[v];
        }
    for (int v = 0; v < rampVectors; ++v)
    {
        __builtin_memcpy (a1 + lanes * v, &a[v], sizeof (Wide));
        __builtin_memcpy (m1 + lanes * v, &m[v], sizeof (Wide));
    }
}
