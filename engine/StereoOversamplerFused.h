// The fused three-stage kernels of StereoOversampler.cpp, included there once per instruction
// set with KESTRIMON_FUSED_TARGET defined (inside a namespace of its own each time), so both
// copies are the same source and do the same operations. Uses the allpass steps, lanes and
// Steps defined before the inclusion; no include guard on purpose.

template <int Paired, bool Odd>
KESTRIMON_FUSED_TARGET inline WideLanes runAllpassesWide (const WideLanes* a, WideLanes* v, WideLanes x) noexcept
{
    for (int j = 0; j < Paired; ++j)
    {
        const WideLanes out = _mm256_add_ps (_mm256_mul_ps (a[j], x), v[j]);
        v[j] = _mm256_sub_ps (x, _mm256_mul_ps (a[j], out));
        x = out;
    }
    if constexpr (Odd)
    {
        const WideLanes lower = _mm256_castsi256_ps (_mm256_setr_epi32 (-1, -1, 0, 0, -1, -1, 0, 0));
        const WideLanes out = _mm256_add_ps (_mm256_mul_ps (a[Paired], x), v[Paired]);
        v[Paired] = _mm256_and_ps (lower, _mm256_sub_ps (x, _mm256_mul_ps (a[Paired], out)));
        x = _mm256_or_ps (_mm256_and_ps (lower, out), _mm256_andnot_ps (lower, x));
    }
    return x;
}

/** The third stage alone on the two pairs of x, in the lower lanes of the paired
    (third | second) steps; the upper lanes, the second stage's states, stay as they are. */
template <typename S>
KESTRIMON_FUSED_TARGET inline void thirdStageAlone (const WideLanes* a, WideLanes* v, Lanes x, Lanes& first, Lanes& second) noexcept
{
    Lanes lowA[S::count], lowV[S::count];
    for (int j = 0; j < S::count; ++j)
    {
        lowA[j] = _mm256_castps256_ps128 (a[j]);
        lowV[j] = _mm256_castps256_ps128 (v[j]);
    }
    first = runAllpasses<S::paired, S::odd> (lowA, lowV, _mm_movelh_ps (x, x));
    second = runAllpasses<S::paired, S::odd> (lowA, lowV, _mm_movehl_ps (x, x));
    for (int j = 0; j < S::count; ++j)
        v[j] = _mm256_blend_ps (v[j], _mm256_castps128_ps256 (lowV[j]), 0x0f);
}

/** The same on two given inputs (the way down's pairs), returning the allpasses' outputs. */
template <typename S>
KESTRIMON_FUSED_TARGET inline void thirdStageAloneRaw (const WideLanes* a, WideLanes* v, Lanes x, Lanes y, Lanes& first, Lanes& second) noexcept
{
    Lanes lowA[S::count], lowV[S::count];
    for (int j = 0; j < S::count; ++j)
    {
        lowA[j] = _mm256_castps256_ps128 (a[j]);
        lowV[j] = _mm256_castps256_ps128 (v[j]);
    }
    first = runAllpasses<S::paired, S::odd> (lowA, lowV, x);
    second = runAllpasses<S::paired, S::odd> (lowA, lowV, y);
    for (int j = 0; j < S::count; ++j)
        v[j] = _mm256_blend_ps (v[j], _mm256_castps128_ps256 (lowV[j]), 0x0f);
}

/** Host sample i's eight outputs per channel from y[m] = (left 2m, right 2m, left 2m + 1,
    right 2m + 1). */
KESTRIMON_FUSED_TARGET inline void storeEight (float* outL, float* outR, size_t i, const Lanes* y) noexcept
{
    _mm_storeu_ps (outL + 8 * i, _mm_shuffle_ps (y[0], y[1], _MM_SHUFFLE (2, 0, 2, 0)));
    _mm_storeu_ps (outL + 8 * i + 4, _mm_shuffle_ps (y[2], y[3], _MM_SHUFFLE (2, 0, 2, 0)));
    _mm_storeu_ps (outR + 8 * i, _mm_shuffle_ps (y[0], y[1], _MM_SHUFFLE (3, 1, 3, 1)));
    _mm_storeu_ps (outR + 8 * i + 4, _mm_shuffle_ps (y[2], y[3], _MM_SHUFFLE (3, 1, 3, 1)));
}

/** Three IIR stages up in one pass over the host-rate block: each host sample goes through
    the first stage, its two outputs through the second and their four through the third.
    Every stage still sees its samples in order, so each lane does what allpassUp does stage
    by stage; but the three stages' state chains overlap in the pipeline instead of running
    one after another, and the intermediate rates never go through memory. The second and
    third stages have the same step counts, so the second stage's two samples for host sample
    i + 1 share 256-bit operations with the third stage's first two for host sample i (the
    third stage's chain, four samples long, bounds the loop; the second's rides along).
    Reads the two host channels and writes the two 8x channels. */
template <typename S0, typename S1, typename S2>
KESTRIMON_FUSED_TARGET void fusedUp3 (AllpassBranches* const* b, const float* inL, const float* inR, float* outL, float* outR, size_t n) noexcept
{
    static_assert (S1::paired == S2::paired && S1::odd == S2::odd, "the paired stages need the same steps");
    constexpr int count = S2::count;
    if (n == 0)
        return;
    Lanes a0[S0::count], v0[S0::count], a1[S2::count], v1[S2::count], a2[S2::count], v2[S2::count];
    loadSteps (*b[0], a0, v0, S0::count);
    loadSteps (*b[1], a1, v1, count);
    loadSteps (*b[2], a2, v2, count);

    // Host sample 0 through the first two stages.
    Lanes x0 = runAllpasses<S0::paired, S0::odd> (a0, v0, _mm_setr_ps (inL[0], inR[0], inL[0], inR[0]));
    Lanes x1[2];
    x1[0] = runAllpasses<S1::paired, S1::odd> (a1, v1, _mm_movelh_ps (x0, x0));
    x1[1] = runAllpasses<S1::paired, S1::odd> (a1, v1, _mm_movehl_ps (x0, x0));

    // (third stage | second stage) coefficients and states.
    WideLanes a[S2::count], v[S2::count];
    for (int j = 0; j < count; ++j)
    {
        a[j] = _mm256_set_m128 (a1[j], a2[j]);
        v[j] = _mm256_set_m128 (v1[j], v2[j]);
    }

    for (size_t i = 0; i + 1 < n; ++i)
    {
        // x1 holds host sample i's second-stage outputs; x0 becomes host sample i + 1's first.
        x0 = runAllpasses<S0::paired, S0::odd> (a0, v0, _mm_setr_ps (inL[i + 1], inR[i + 1], inL[i + 1], inR[i + 1]));
        Lanes y[4], next[2];
        for (int h = 0; h < 2; ++h)
        {
            const Lanes third = h == 0 ? _mm_movelh_ps (x1[0], x1[0]) : _mm_movehl_ps (x1[0], x1[0]);
            const Lanes second = h == 0 ? _mm_movelh_ps (x0, x0) : _mm_movehl_ps (x0, x0);
            const WideLanes out = runAllpassesWide<S2::paired, S2::odd> (a, v, _mm256_set_m128 (second, third));
            y[h] = _mm256_castps256_ps128 (out);
            next[h] = _mm256_extractf128_ps (out, 1);
        }
        thirdStageAlone<S2> (a, v, x1[1], y[2], y[3]);
        storeEight (outL, outR, i, y);
        x1[0] = next[0];
        x1[1] = next[1];
    }
    {
        Lanes y[4];
        thirdStageAlone<S2> (a, v, x1[0], y[0], y[1]);
        thirdStageAlone<S2> (a, v, x1[1], y[2], y[3]);
        storeEight (outL, outR, n - 1, y);
    }

    for (int j = 0; j < count; ++j)
    {
        v1[j] = _mm256_extractf128_ps (v[j], 1);
        v2[j] = _mm256_castps256_ps128 (v[j]);
    }
    std::copy_n (v0, S0::count, b[0]->state.begin());
    std::copy_n (v1, count, b[1]->state.begin());
    std::copy_n (v2, count, b[2]->state.begin());
}

/** The way down in one pass, the third stage first: eight 8x samples per host sample
    through the third stage's four steps, their four outputs through the second stage's two,
    and those two through the first. delayed[s] is stage s's last delayed-branch output. As on
    the way up, the second stage's two runs for host sample i share 256-bit operations with the
    third stage's first two for host sample i + 1. */
template <typename S0, typename S1, typename S2>
KESTRIMON_FUSED_TARGET void fusedDown3 (AllpassBranches* const* b, Lanes* const* delayed, const float* inL, const float* inR, float* outL, float* outR, size_t n) noexcept
{
    static_assert (S1::paired == S2::paired && S1::odd == S2::odd, "the paired stages need the same steps");
    constexpr int count = S2::count;
    if (n == 0)
        return;
    Lanes a0[S0::count], v0[S0::count], a1[S2::count], v1[S2::count], a2[S2::count], v2[S2::count];
    loadSteps (*b[0], a0, v0, S0::count);
    loadSteps (*b[1], a1, v1, count);
    loadSteps (*b[2], a2, v2, count);
    const Lanes half = _mm_set1_ps (0.5f);
    Lanes previous0 = *delayed[0], previous1 = *delayed[1], previous2 = *delayed[2];

    // The third stage's output for a pair of 8x pairs (x its allpasses' output).
    auto thirdOut = [&previous2, half] (Lanes x) noexcept
    {
        const Lanes y = _mm_mul_ps (_mm_add_ps (previous2, x), half);
        previous2 = _mm_movehl_ps (x, x);
        return y;
    };
    auto secondOut = [&previous1, half] (Lanes x) noexcept
    {
        const Lanes y = _mm_mul_ps (_mm_add_ps (previous1, x), half);
        previous1 = _mm_movehl_ps (x, x);
        return y;
    };
    // The first stage on host sample i's two second-stage outputs.
    auto firstStage = [&] (size_t i, const Lanes* z1) noexcept
    {
        const Lanes x = runAllpasses<S0::paired, S0::odd> (a0, v0, _mm_movelh_ps (z1[0], z1[1]));
        const Lanes y = _mm_mul_ps (_mm_add_ps (previous0, x), half);
        previous0 = _mm_movehl_ps (x, x);
        outL[i] = _mm_cvtss_f32 (y);
        outR[i] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    };
    // (left 2m, right 2m, left 2m + 1, right 2m + 1): the pairs the third stage reads, run r
    // (0-3) of host sample i.
    auto thirdInput = [inL, inR] (size_t i, int r) noexcept
    {
        const Lanes l = _mm_loadu_ps (inL + 8 * i + 4 * (r / 2)), rr = _mm_loadu_ps (inR + 8 * i + 4 * (r / 2));
        return (r % 2) == 0 ? _mm_unpacklo_ps (l, rr) : _mm_unpackhi_ps (l, rr);
    };

    // Host sample 0 through the third stage: the second stage's two inputs.
    Lanes in1[2];
    for (int h = 0; h < 2; ++h)
    {
        const Lanes first = thirdOut (runAllpasses<S2::paired, S2::odd> (a2, v2, thirdInput (0, 2 * h)));
        const Lanes second = thirdOut (runAllpasses<S2::paired, S2::odd> (a2, v2, thirdInput (0, 2 * h + 1)));
        in1[h] = _mm_movelh_ps (first, second);
    }

    // (third stage | second stage) coefficients and states.
    WideLanes a[S2::count], v[S2::count];
    for (int j = 0; j < count; ++j)
    {
        a[j] = _mm256_set_m128 (a1[j], a2[j]);
        v[j] = _mm256_set_m128 (v1[j], v2[j]);
    }

    for (size_t i = 0; i + 1 < n; ++i)
    {
        // Runs 0 and 1 of host sample i + 1 beside the second stage's two runs of host sample i.
        Lanes third[2], z1[2];
        for (int h = 0; h < 2; ++h)
        {
            const WideLanes out = runAllpassesWide<S2::paired, S2::odd> (a, v, _mm256_set_m128 (in1[h], thirdInput (i + 1, h)));
            third[h] = thirdOut (_mm256_castps256_ps128 (out));
            z1[h] = secondOut (_mm256_extractf128_ps (out, 1));
        }
        firstStage (i, z1);
        Lanes first, second;
        thirdStageAloneRaw<S2> (a, v, thirdInput (i + 1, 2), thirdInput (i + 1, 3), first, second);
        in1[0] = _mm_movelh_ps (third[0], third[1]);
        first = thirdOut (first);
        second = thirdOut (second);
        in1[1] = _mm_movelh_ps (first, second);
    }

    for (int j = 0; j < count; ++j)
    {
        v1[j] = _mm256_extractf128_ps (v[j], 1);
        v2[j] = _mm256_castps256_ps128 (v[j]);
    }
    {
        Lanes z1[2];
        for (int h = 0; h < 2; ++h)
            z1[h] = secondOut (runAllpasses<S1::paired, S1::odd> (a1, v1, in1[h]));
        firstStage (n - 1, z1);
    }

    *delayed[0] = previous0;
    *delayed[1] = previous1;
    *delayed[2] = previous2;
    std::copy_n (v0, S0::count, b[0]->state.begin());
    std::copy_n (v1, count, b[1]->state.begin());
    std::copy_n (v2, count, b[2]->state.begin());
}
