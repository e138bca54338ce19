#include "engine/StereoOversampler.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Every kernel below works on interleaved (left, right) pairs and does, in each lane, the
// operations of the framework's per-channel loop in the same order. SSE2 is the x86-64 baseline,
// so nothing dispatches.
namespace stereo_oversampler
{
using Lanes = __m128;

inline Lanes loadPairTwice (const float* p) noexcept
{
    return _mm_castpd_ps (_mm_load1_pd (reinterpret_cast<const double*> (p)));
}

inline Lanes loadPair (const float* p) noexcept
{
    return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
}

inline void storePair (float* p, Lanes v) noexcept
{
    _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v));
}

inline bool isPositiveZero (const float* x, size_t n) noexcept
{
    uint32_t bits = 0;
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t b;
        std::memcpy (&b, x + i, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

// The framework's snap (juce_dsp's JUCE_SNAP_TO_ZERO): anything not beyond +-1e-8, NaN
// included, becomes +0.
inline Lanes snapToZero (Lanes v) noexcept
{
    const Lanes limit = _mm_set1_ps (1.0e-8f);
    const Lanes keep = _mm_or_ps (_mm_cmplt_ps (v, _mm_sub_ps (_mm_setzero_ps(), limit)), _mm_cmpgt_ps (v, limit));
    return _mm_and_ps (v, keep);
}

/** One direction of a polyphase IIR half-band stage: the direct branch in lanes 0-1 and the
    delayed branch in lanes 2-3. Step j pairs the direct branch's allpass j with the delayed
    branch's allpass j; a direct branch one allpass longer ends with a step whose upper lanes
    pass their input through. */
struct AllpassBranches
{
    // As a template argument __m128 loses its may_alias attribute, which these vectors never
    // need: they hold real __m128 values and are read only as such.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
    std::vector<Lanes> alpha, state;
#pragma GCC diagnostic pop
    int pairedSteps = 0;
    bool oddStep = false;

    void design (const juce::Array<float>& coefficients)
    {
        const int numStages = coefficients.size();
        const int delayed = numStages / 2;
        const int direct = numStages - delayed;
        pairedSteps = delayed;
        oddStep = direct > delayed;
        alpha.clear();
        for (int j = 0; j < delayed; ++j)
            alpha.push_back (_mm_setr_ps (coefficients[j], coefficients[j], coefficients[direct + j], coefficients[direct + j]));
        if (oddStep)
            alpha.push_back (_mm_setr_ps (coefficients[direct - 1], coefficients[direct - 1], 0.0f, 0.0f));
        state.assign (alpha.size(), _mm_setzero_ps());
    }

    void reset() noexcept { std::fill (state.begin(), state.end(), _mm_setzero_ps()); }

    bool isAtRest() const noexcept
    {
        for (const auto& v : state)
            if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (v), _mm_setzero_si128())) != 0xffff)
                return false;
        return true;
    }

    void snap() noexcept
    {
        for (auto& v : state)
            v = snapToZero (v);
    }
};

// One allpass in every lane: output = alpha * input + state; state = input - alpha * output.
#define KESTRIMON_ALLPASS_STEP(a, v, x)                                      \
    {                                                                        \
        const Lanes stepOut = _mm_add_ps (_mm_mul_ps (a, x), v);             \
        v = _mm_sub_ps (x, _mm_mul_ps (a, stepOut));                         \
        x = stepOut;                                                         \
    }

inline Lanes oddStepLanes (Lanes a, Lanes& v, Lanes x) noexcept
{
    const Lanes lower = _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));
    const Lanes out = _mm_add_ps (_mm_mul_ps (a, x), v);
    v = _mm_and_ps (lower, _mm_sub_ps (x, _mm_mul_ps (a, out)));
    return _mm_or_ps (_mm_and_ps (lower, out), _mm_andnot_ps (lower, x));
}

// The step count is a template argument so the states stay in registers across samples.
inline void loadSteps (const AllpassBranches& b, Lanes* a, Lanes* v, int count) noexcept
{
    std::copy_n (b.alpha.begin(), count, a);
    std::copy_n (b.state.begin(), count, v);
}

template <int Paired, bool Odd>
void allpassUp (AllpassBranches& b, const float* in, float* out, size_t n) noexcept
{
    constexpr int count = Paired + (Odd ? 1 : 0);
    constexpr std::size_t slots = count > 0 ? count : 1;
    Lanes a[slots], v[slots];
    loadSteps (b, a, v, count);
    for (size_t i = 0; i < n; ++i)
    {
        Lanes x = loadPairTwice (in + 2 * i);
        for (int j = 0; j < Paired; ++j)
            KESTRIMON_ALLPASS_STEP (a[j], v[j], x)
        if constexpr (Odd)
            x = oddStepLanes (a[Paired], v[Paired], x);
        // (direct left, direct right, delayed left, delayed right) = samples 2i and 2i + 1.
        _mm_storeu_ps (out + 4 * i, x);
    }
    std::copy_n (v, count, b.state.begin());
}

template <int Paired, bool Odd>
void allpassDown (AllpassBranches& b, Lanes& delayed, const float* in, float* out, size_t n) noexcept
{
    constexpr int count = Paired + (Odd ? 1 : 0);
    constexpr std::size_t slots = count > 0 ? count : 1;
    Lanes a[slots], v[slots];
    loadSteps (b, a, v, count);
    const Lanes half = _mm_set1_ps (0.5f);
    Lanes previous = delayed;
    for (size_t i = 0; i < n; ++i)
    {
        Lanes x = _mm_loadu_ps (in + 4 * i);
        for (int j = 0; j < Paired; ++j)
            KESTRIMON_ALLPASS_STEP (a[j], v[j], x)
        if constexpr (Odd)
            x = oddStepLanes (a[Paired], v[Paired], x);
        // (previous delayed-branch output + direct output) * 0.5, as the framework adds them.
        storePair (out + 2 * i, _mm_mul_ps (_mm_add_ps (previous, x), half));
        previous = _mm_movehl_ps (x, x);
    }
    delayed = previous;
    std::copy_n (v, count, b.state.begin());
}


// One sample through a branch pair's allpasses, states in registers (see allpassUp).
template <int Paired, bool Odd>
inline Lanes runAllpasses (const Lanes* a, Lanes* v, Lanes x) noexcept
{
    for (int j = 0; j < Paired; ++j)
        KESTRIMON_ALLPASS_STEP (a[j], v[j], x)
    if constexpr (Odd)
        x = oddStepLanes (a[Paired], v[Paired], x);
    return x;
}

/** The step counts of one IIR stage, for the three-stage kernels below. */
template <int P, bool O>
struct Steps
{
    static constexpr int paired = P;
    static constexpr bool odd = O;
    static constexpr int count = P + (O ? 1 : 0);
};

// Two stages' allpass steps side by side in 256-bit lanes: the lower half one stage's four
// lanes, the upper half the other's (both with the same step counts). Each lane does what
// KESTRIMON_ALLPASS_STEP and oddStepLanes do.
using WideLanes = __m256;

// The fused kernels hold every stage's states in registers: 13 of them beside the
// coefficients and the samples in flight, which fits AVX-512's 32 vector registers. On AVX2's
// 16 the compiler keeps a few states on the stack; the stages' chains still overlap, which
// beats running them one after another. Both copies are the same SSE and AVX operations,
// encoded anew, so they give the same bits as the stage-by-stage route.
namespace fused_avx512
{
#define KESTRIMON_FUSED_TARGET __attribute__ ((target ("avx512f,avx512vl")))
#include "engine/StereoOversamplerFused.h"
#undef KESTRIMON_FUSED_TARGET
} // namespace fused_avx512

namespace fused_avx2
{
#define KESTRIMON_FUSED_TARGET __attribute__ ((target ("avx2")))
#include "engine/StereoOversamplerFused.h"
#undef KESTRIMON_FUSED_TARGET
} // namespace fused_avx2

#undef KESTRIMON_ALLPASS_STEP

using UpKernel = void (*) (AllpassBranches&, const float*, float*, size_t) noexcept;
using DownKernel = void (*) (AllpassBranches&, Lanes&, const float*, float*, size_t) noexcept;

constexpr int maxPairedSteps = 8;

// The kernel for a stage's step count (pick makes it from a std::integral_constant), or
// nullptr past the templates (the generic loop runs).
template <int Paired = 0, typename Pick>
auto pickKernel (int paired, Pick&& pick) noexcept -> decltype (pick (std::integral_constant<int, 0> {}))
{
    if constexpr (Paired > maxPairedSteps)
        return nullptr;
    else if (paired == Paired)
        return pick (std::integral_constant<int, Paired> {});
    else
        return pickKernel<Paired + 1> (paired, pick);
}
} // namespace stereo_oversampler

namespace stereo_oversampler
{
struct PolyphaseIirStage;
}

//==============================================================================
struct StereoOversampler::Stage
{
    /** This stage as a polyphase IIR stage, or nullptr. */
    virtual stereo_oversampler::PolyphaseIirStage* asPolyphaseIir() noexcept { return nullptr; }
    virtual ~Stage() = default;
    virtual void prepare (size_t maxInputPairs) = 0;
    virtual void reset() noexcept = 0;
    /** in: n pairs at this stage's lower rate; out: 2n pairs. */
    virtual void up (const float* in, float* out, size_t n) noexcept = 0;
    /** in: 2n pairs at this stage's higher rate; out: n pairs. */
    virtual void down (const float* in, float* out, size_t n) noexcept = 0;
    /** True when up-sampling +0 input would give +0 output and leave the state as it is. */
    virtual bool upIsAtRest() const noexcept { return false; }
    /** Chooses this stage's kernels for the processor features (the same bits with any). */
    virtual void useKernelsFor (const KernelCpuFeatures&) noexcept {}
};

namespace stereo_oversampler
{
/** The framework's Oversampling2TimesPolyphaseIIR, both channels and branches in four lanes. */
struct PolyphaseIirStage final : StereoOversampler::Stage
{
    PolyphaseIirStage (float twUp, float dbUp, float twDown, float dbDown)
    {
        using Design = juce::dsp::FilterDesign<float>;
        upBranches.design (coefficientsOf (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twUp, dbUp)));
        downBranches.design (coefficientsOf (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twDown, dbDown)));
        const bool upOdd = upBranches.oddStep, downOdd = downBranches.oddStep;
        upKernel = pickKernel (upBranches.pairedSteps, [upOdd] (auto p) -> UpKernel
                               { return upOdd ? &allpassUp<p.value, true> : &allpassUp<p.value, false>; });
        downKernel = pickKernel (downBranches.pairedSteps, [downOdd] (auto p) -> DownKernel
                                 { return downOdd ? &allpassDown<p.value, true> : &allpassDown<p.value, false>; });
    }

    // The framework's order: every direct-path allpass, then the delayed path's from its second.
    static juce::Array<float> coefficientsOf (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& s)
    {
        juce::Array<float> c;
        for (int i = 0; i < s.directPath.size(); ++i)
            c.add (s.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < s.delayedPath.size(); ++i)
            c.add (s.delayedPath.getObjectPointer (i)->coefficients[0]);
        return c;
    }

    void prepare (size_t) override {}

    PolyphaseIirStage* asPolyphaseIir() noexcept override { return this; }

    // With every state +0, a +0 input gives alpha * 0 + 0 = +0 in every lane, and the state
    // 0 - alpha * 0 stays +0 whatever alpha's sign.
    bool upIsAtRest() const noexcept override { return upBranches.isAtRest(); }

    void reset() noexcept override
    {
        upBranches.reset();
        downBranches.reset();
        delayedOut = _mm_setzero_ps();
    }

    void up (const float* in, float* out, size_t n) noexcept override
    {
        if (upKernel != nullptr)
            upKernel (upBranches, in, out, n);
        else
            genericUp (in, out, n);
        upBranches.snap();
    }

    void down (const float* in, float* out, size_t n) noexcept override
    {
        if (downKernel != nullptr)
            downKernel (downBranches, delayedOut, in, out, n);
        else
            genericDown (in, out, n);
        downBranches.snap(); // the delayed branch's last output is not snapped, as in the framework
    }

    // More allpasses than the templates cover: the same steps with the states in memory.
    void runSteps (AllpassBranches& b, Lanes& x) noexcept
    {
        for (int j = 0; j < b.pairedSteps; ++j)
        {
            const Lanes out = _mm_add_ps (_mm_mul_ps (b.alpha[(size_t) j], x), b.state[(size_t) j]);
            b.state[(size_t) j] = _mm_sub_ps (x, _mm_mul_ps (b.alpha[(size_t) j], out));
            x = out;
        }
        if (b.oddStep)
            x = oddStepLanes (b.alpha.back(), b.state.back(), x);
    }

    void genericUp (const float* in, float* out, size_t n) noexcept
    {
        for (size_t i = 0; i < n; ++i)
        {
            Lanes x = loadPairTwice (in + 2 * i);
            runSteps (upBranches, x);
            _mm_storeu_ps (out + 4 * i, x);
        }
    }

    void genericDown (const float* in, float* out, size_t n) noexcept
    {
        const Lanes half = _mm_set1_ps (0.5f);
        for (size_t i = 0; i < n; ++i)
        {
            Lanes x = _mm_loadu_ps (in + 4 * i);
            runSteps (downBranches, x);
            storePair (out + 2 * i, _mm_mul_ps (_mm_add_ps (delayedOut, x), half));
            delayedOut = _mm_movehl_ps (x, x);
        }
    }

    AllpassBranches upBranches, downBranches;
    Lanes delayedOut = _mm_setzero_ps();
    UpKernel upKernel = nullptr;
    DownKernel downKernel = nullptr;
};

/** The fused kernels for one set of step counts, on three IIR stages, in their AVX-512 or AVX2
    copy; each stage's states snap at the end of the block as the stage-by-stage route does. */
template <typename S0, typename S1, typename S2, bool Avx512>
struct FusedThreeStages
{
    using Stages = std::vector<std::unique_ptr<StereoOversampler::Stage>>;

    static void up (Stages& stages, const float* l, const float* r, float* outL, float* outR, size_t n) noexcept
    {
        PolyphaseIirStage* s[] = { stages[0]->asPolyphaseIir(), stages[1]->asPolyphaseIir(), stages[2]->asPolyphaseIir() };
        AllpassBranches* const b[] = { &s[0]->upBranches, &s[1]->upBranches, &s[2]->upBranches };
        if constexpr (Avx512)
            fused_avx512::fusedUp3<S0, S1, S2> (b, l, r, outL, outR, n);
        else
            fused_avx2::fusedUp3<S0, S1, S2> (b, l, r, outL, outR, n);
        for (auto* stage : s)
            stage->upBranches.snap();
    }

    static void down (Stages& stages, const float* l, const float* r, float* outL, float* outR, size_t n) noexcept
    {
        PolyphaseIirStage* s[] = { stages[0]->asPolyphaseIir(), stages[1]->asPolyphaseIir(), stages[2]->asPolyphaseIir() };
        AllpassBranches* const b[] = { &s[0]->downBranches, &s[1]->downBranches, &s[2]->downBranches };
        Lanes* const delayed[] = { &s[0]->delayedOut, &s[1]->delayedOut, &s[2]->delayedOut };
        if constexpr (Avx512)
            fused_avx512::fusedDown3<S0, S1, S2> (b, delayed, l, r, outL, outR, n);
        else
            fused_avx2::fusedDown3<S0, S1, S2> (b, delayed, l, r, outL, outR, n);
        for (auto* stage : s)
            stage->downBranches.snap();
    }
};

/** True when the three stages' branches have the step counts S0, S1, S2 (up and down alike). */
template <typename S0, typename S1, typename S2>
bool stepsAre (PolyphaseIirStage* const* s) noexcept
{
    auto is = [] (const AllpassBranches& b, int paired, bool odd) { return b.pairedSteps == paired && b.oddStep == odd; };
    auto both = [&is] (const PolyphaseIirStage& stage, int paired, bool odd)
    { return is (stage.upBranches, paired, odd) && is (stage.downBranches, paired, odd); };
    return both (*s[0], S0::paired, S0::odd) && both (*s[1], S1::paired, S1::odd) && both (*s[2], S2::paired, S2::odd);
}

// Eight pairs at a time for the equiripple stages: lane 2q + c of the 512-bit sums is what
// evenTaps gives in lane (2q + c) % 4 for outputs i + 2 * (q / 2), the same operations in the
// same order, so the output bits are the four-lane route's.
#define KESTRIMON_FIR_TARGET __attribute__ ((target ("avx512f")))

KESTRIMON_FIR_TARGET inline __m512 evenTapsEight (const float* fir, size_t half, const float* h, size_t i) noexcept
{
    __m512 acc = _mm512_setzero_ps();
    for (size_t k = 0; k < half; k += 2)
    {
        const size_t m = k / 2;
        const __m512 sum = _mm512_add_ps (_mm512_loadu_ps (h + 2 * (i + m)), _mm512_loadu_ps (h + 2 * (half + i - m)));
        acc = _mm512_add_ps (acc, _mm512_mul_ps (sum, _mm512_set1_ps (fir[k])));
    }
    return acc;
}

/** Up, outputs i to i + 7 (all of them inside the block): pair j's even and odd outputs
    land at out + 4 j as (even left, even right, odd left, odd right). */
KESTRIMON_FIR_TARGET inline void upEight (const float* fir, size_t half, const float* h, size_t i, bool centreStored,
                                          float centreTap, float* out) noexcept
{
    const __m512 even = evenTapsEight (fir, half, h, i);
    const __m512 centre = _mm512_set1_ps (centreTap);
    const __m512 odd = centreStored ? _mm512_mul_ps (_mm512_loadu_ps (h + 2 * (i + (half + 1) / 2)), centre)
                                    : _mm512_mul_ps (_mm512_setzero_ps(), centre);
    // Per 128-bit chunk, (even, odd) of pairs i + 2c (lo) and i + 2c + 1 (hi).
    const __m512d lo = _mm512_unpacklo_pd (_mm512_castps_pd (even), _mm512_castps_pd (odd));
    const __m512d hi = _mm512_unpackhi_pd (_mm512_castps_pd (even), _mm512_castps_pd (odd));
    const __m512i first = _mm512_setr_epi64 (0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64 (4, 5, 12, 13, 6, 7, 14, 15);
    _mm512_storeu_pd (reinterpret_cast<double*> (out + 4 * i), _mm512_permutex2var_pd (lo, first, hi));
    _mm512_storeu_pd (reinterpret_cast<double*> (out + 4 * i + 16), _mm512_permutex2var_pd (lo, second, hi));
}

/** Down, outputs i to i + 7 (all of them inside the block). */
KESTRIMON_FIR_TARGET inline void downEight (const float* fir, size_t half, const float* h, const float* d, size_t i,
                                            float centreTap, float* out) noexcept
{
    const __m512 y = _mm512_add_ps (evenTapsEight (fir, half, h, i), _mm512_mul_ps (_mm512_loadu_ps (d + 2 * i), _mm512_set1_ps (centreTap)));
    _mm512_storeu_ps (out + 2 * i, y);
}

static KESTRIMON_FIR_TARGET void upEightAll (const float* fir, size_t half, const float* h, size_t n, bool centreStored,
                                             float centreTap, float* out) noexcept
{
    for (size_t i = 0; i + 8 <= n; i += 8)
        upEight (fir, half, h, i, centreStored, centreTap, out);
}

static KESTRIMON_FIR_TARGET void downEightAll (const float* fir, size_t half, const float* h, const float* d, size_t n,
                                               float centreTap, float* out) noexcept
{
    for (size_t i = 0; i + 8 <= n; i += 8)
        downEight (fir, half, h, d, i, centreTap, out);
}

// Four pairs at a time where AVX2 is the widest: lane 2q + c of the 256-bit sums is what
// evenTaps gives in lane (2q + c) % 4 for outputs i + 2 * (q / 2), as above.
#define KESTRIMON_FIR_FOUR_TARGET __attribute__ ((target ("avx2")))

KESTRIMON_FIR_FOUR_TARGET inline __m256 evenTapsFour (const float* fir, size_t half, const float* h, size_t i) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    for (size_t k = 0; k < half; k += 2)
    {
        const size_t m = k / 2;
        const __m256 sum = _mm256_add_ps (_mm256_loadu_ps (h + 2 * (i + m)), _mm256_loadu_ps (h + 2 * (half + i - m)));
        acc = _mm256_add_ps (acc, _mm256_mul_ps (sum, _mm256_set1_ps (fir[k])));
    }
    return acc;
}

static KESTRIMON_FIR_FOUR_TARGET void upFourAll (const float* fir, size_t half, const float* h, size_t n, bool centreStored,
                                                 float centreTap, float* out) noexcept
{
    const __m256 centre = _mm256_set1_ps (centreTap);
    for (size_t i = 0; i + 4 <= n; i += 4)
    {
        const __m256 even = evenTapsFour (fir, half, h, i);
        const __m256 odd = centreStored ? _mm256_mul_ps (_mm256_loadu_ps (h + 2 * (i + (half + 1) / 2)), centre)
                                        : _mm256_mul_ps (_mm256_setzero_ps(), centre);
        // Per 128-bit half, (even, odd) of pairs i + 2c (lo) and i + 2c + 1 (hi).
        const __m256d lo = _mm256_unpacklo_pd (_mm256_castps_pd (even), _mm256_castps_pd (odd));
        const __m256d hi = _mm256_unpackhi_pd (_mm256_castps_pd (even), _mm256_castps_pd (odd));
        _mm256_storeu_pd (reinterpret_cast<double*> (out + 4 * i), _mm256_permute2f128_pd (lo, hi, 0x20));
        _mm256_storeu_pd (reinterpret_cast<double*> (out + 4 * i + 8), _mm256_permute2f128_pd (lo, hi, 0x31));
    }
}

static KESTRIMON_FIR_FOUR_TARGET void downFourAll (const float* fir, size_t half, const float* h, const float* d, size_t n,
                                                   float centreTap, float* out) noexcept
{
    const __m256 centre = _mm256_set1_ps (centreTap);
    for (size_t i = 0; i + 4 <= n; i += 4)
        _mm256_storeu_ps (out + 2 * i, _mm256_add_ps (evenTapsFour (fir, half, h, i), _mm256_mul_ps (_mm256_loadu_ps (d + 2 * i), centre)));
}

/** The framework's Oversampling2TimesEquirippleFIR. Its shifting state holds, in the even
    taps, the last (order / 2 + 1) inputs; here they are a linear history of pairs, and two
    output samples of both channels are summed together in four lanes. */
struct EquirippleFirStage final : StereoOversampler::Stage
{
    EquirippleFirStage (float twUp, float dbUp, float twDown, float dbDown)
    {
        using Design = juce::dsp::FilterDesign<float>;
        auto upCoefficients = Design::designFIRLowpassHalfBandEquirippleMethod (twUp, dbUp);
        auto downCoefficients = Design::designFIRLowpassHalfBandEquirippleMethod (twDown, dbDown);
        upFir.assign (upCoefficients->coefficients.begin(), upCoefficients->coefficients.end());
        downFir.assign (downCoefficients->coefficients.begin(), downCoefficients->coefficients.end());
        upHalf = upFir.size() / 2;
        downHalf = downFir.size() / 2;
        // The down stage delays its odd inputs by a ring of (order / 4 + 1) slots.
        oddDelay = downHalf / 2 + 1;
    }

    void prepare (size_t maxInputPairs) override
    {
        // One spare pair past the newest sample: a lone last sample still loads four lanes.
        upHistory.assign (2 * (upHalf + maxInputPairs + 1), 0.0f);
        downHistory.assign (2 * (downHalf + maxInputPairs + 1), 0.0f);
        oddHistory.assign (2 * (oddDelay + maxInputPairs + 1), 0.0f);
    }

    void reset() noexcept override
    {
        std::fill (upHistory.begin(), upHistory.end(), 0.0f);
        std::fill (downHistory.begin(), downHistory.end(), 0.0f);
        std::fill (oddHistory.begin(), oddHistory.end(), 0.0f);
    }

    // The symmetric sum over the even taps for outputs i and i + 1 (h: pair M is the first new one).
    static Lanes evenTaps (const std::vector<float>& fir, size_t half, const float* h, size_t i) noexcept
    {
        Lanes acc = _mm_setzero_ps();
        for (size_t k = 0; k < half; k += 2)
        {
            const size_t m = k / 2;
            const Lanes sum = _mm_add_ps (_mm_loadu_ps (h + 2 * (i + m)), _mm_loadu_ps (h + 2 * (half + i - m)));
            acc = _mm_add_ps (acc, _mm_mul_ps (sum, _mm_set1_ps (fir[k])));
        }
        return acc;
    }

    static void keepLast (std::vector<float>& history, size_t keepPairs, size_t n) noexcept
    {
        std::copy (history.begin() + (std::ptrdiff_t) (2 * n), history.begin() + (std::ptrdiff_t) (2 * (n + keepPairs)),
                   history.begin());
    }

    void up (const float* in, float* out, size_t n) noexcept override
    {
        const size_t M = upHalf;
        float* h = upHistory.data();
        for (size_t i = 0; i < 2 * n; ++i)
            h[2 * M + i] = 2.0f * in[i];

        // The odd output is the centre tap times one stored input; the framework's centre
        // index is an even tap (a stored input) when M is odd, else a tap that stays zero.
        const bool centreStored = (M + 1) % 2 == 0;
        const Lanes centre = _mm_set1_ps (upFir[M]);
        size_t i0 = 0;
        if (width == 8)
        {
            upEightAll (upFir.data(), M, h, n, centreStored, upFir[M], out);
            i0 = n / 8 * 8;
        }
        else if (width == 4)
        {
            upFourAll (upFir.data(), M, h, n, centreStored, upFir[M], out);
            i0 = n / 4 * 4;
        }
        for (size_t i = i0; i < n; i += 2)
        {
            const Lanes even = evenTaps (upFir, M, h, i);
            const Lanes odd = centreStored ? _mm_mul_ps (_mm_loadu_ps (h + 2 * (i + (M + 1) / 2)), centre)
                                           : _mm_mul_ps (_mm_setzero_ps(), centre);
            _mm_storeu_ps (out + 4 * i, _mm_movelh_ps (even, odd));
            if (i + 1 < n)
                _mm_storeu_ps (out + 4 * i + 4, _mm_movehl_ps (odd, even));
        }
        keepLast (upHistory, M, n);
    }

    void down (const float* in, float* out, size_t n) noexcept override
    {
        const size_t M = downHalf;
        float* h = downHistory.data();
        float* d = oddHistory.data();
        for (size_t i = 0; i < n; ++i)
        {
            h[2 * (M + i)] = in[4 * i];
            h[2 * (M + i) + 1] = in[4 * i + 1];
            d[2 * (oddDelay + i)] = in[4 * i + 2];
            d[2 * (oddDelay + i) + 1] = in[4 * i + 3];
        }

        const Lanes centre = _mm_set1_ps (downFir[M]);
        size_t i0 = 0;
        if (width == 8)
        {
            downEightAll (downFir.data(), M, h, d, n, downFir[M], out);
            i0 = n / 8 * 8;
        }
        else if (width == 4)
        {
            downFourAll (downFir.data(), M, h, d, n, downFir[M], out);
            i0 = n / 4 * 4;
        }
        for (size_t i = i0; i < n; i += 2)
        {
            const Lanes y = _mm_add_ps (evenTaps (downFir, M, h, i), _mm_mul_ps (_mm_loadu_ps (d + 2 * i), centre));
            if (i + 1 < n)
                _mm_storeu_ps (out + 2 * i, y);
            else
                storePair (out + 2 * i, y);
        }
        keepLast (downHistory, M, n);
        keepLast (oddHistory, oddDelay, n);
    }

    std::vector<float> upFir, downFir, upHistory, downHistory, oddHistory;
    size_t upHalf = 0, downHalf = 0, oddDelay = 1;
    size_t width = 2;  // output samples per pass of the sums: 8 with AVX-512F, 4 with AVX2, else 2

    void useKernelsFor (const KernelCpuFeatures& features) noexcept override
    {
        width = features.avx512f ? 8 : (features.avx2 ? 4 : 2);
    }
};
} // namespace stereo_oversampler

//==============================================================================
StereoOversampler::StereoOversampler() = default;
StereoOversampler::~StereoOversampler() = default;

void StereoOversampler::clearStages()
{
    stages.clear();
    design.clearOversamplingStages();
    factor = 1;
    ready = false;
    chooseFusedKernels();
}

void StereoOversampler::addStage (FilterType type, float twUp, float dbUp, float twDown, float dbDown)
{
    if (type == FilterType::filterHalfBandPolyphaseIIR)
        stages.push_back (std::make_unique<stereo_oversampler::PolyphaseIirStage> (twUp, dbUp, twDown, dbDown));
    else
        stages.push_back (std::make_unique<stereo_oversampler::EquirippleFirStage> (twUp, dbUp, twDown, dbDown));
    stages.back()->useKernelsFor (kernelFeatures);
    design.addOversamplingStage (type, twUp, dbUp, twDown, dbDown);
    factor *= 2;
    ready = false;
    chooseFusedKernels();
}

void StereoOversampler::chooseFusedKernels() noexcept
{
    using namespace stereo_oversampler;
    fusedUp = nullptr;
    fusedDown = nullptr;
    if (stages.size() != 3)
        return;
    PolyphaseIirStage* const s[] = { stages[0]->asPolyphaseIir(), stages[1]->asPolyphaseIir(), stages[2]->asPolyphaseIir() };
    const bool avx512 = kernelFeatures.avx512vl && kernelFeatures.avx512f;
    if (s[0] == nullptr || s[1] == nullptr || s[2] == nullptr || ! (avx512 || kernelFeatures.avx2))
        return;

    // The plug-in's 8x design (a steep first stage, two gentler ones); other designs run
    // stage by stage.
    using Wide = FusedThreeStages<Steps<4, true>, Steps<3, true>, Steps<3, true>, true>;
    using Narrow = FusedThreeStages<Steps<4, true>, Steps<3, true>, Steps<3, true>, false>;
    if (stepsAre<Steps<4, true>, Steps<3, true>, Steps<3, true>> (s))
    {
        fusedUp = avx512 ? &Wide::up : &Narrow::up;
        fusedDown = avx512 ? &Wide::down : &Narrow::down;
    }
}

void StereoOversampler::useKernelsFor (const KernelCpuFeatures& features) noexcept
{
    kernelFeatures = features;
    for (auto& stage : stages)
        stage->useKernelsFor (features);
    chooseFusedKernels();
}

void StereoOversampler::setUsingIntegerLatency (bool shouldUseIntegerLatency)
{
    useIntegerLatency = shouldUseIntegerLatency;
}

float StereoOversampler::getLatencyInSamples() const noexcept
{
    return useIntegerLatency ? uncompensatedLatency + fractionalDelay : uncompensatedLatency;
}

void StereoOversampler::updateLatency()
{
    design.setUsingIntegerLatency (false);
    uncompensatedLatency = design.getLatencyInSamples();
    // The framework's choice: a whole total, and never less than 0.618 samples of Thiran delay.
    fractionalDelay = 1.0f - (uncompensatedLatency - std::floor (uncompensatedLatency));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    delay.setDelay (fractionalDelay);
}

void StereoOversampler::initProcessing (size_t maxSamples)
{
    jassert (! stages.empty());
    capacity = maxSamples;
    interleaved.resize (stages.size() + 1);
    for (size_t s = 0; s <= stages.size(); ++s)
        interleaved[s].assign (2 * (maxSamples << s), 0.0f);
    for (size_t s = 0; s < stages.size(); ++s)
        stages[s]->prepare (maxSamples << s);
    top.setSize (2, (int) (maxSamples * factor), false, false, true);

    delay.prepare ({ 0.0, (juce::uint32) maxSamples, 2 });
    updateLatency();
    ready = true;
    reset();
}

void StereoOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage->reset();
    top.clear();
    delay.reset();
}

juce::dsp::AudioBlock<float> StereoOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! ready)
        return {};
    const size_t n = input.getNumSamples();
    jassert (input.getNumChannels() == 2 && n <= capacity);

    const size_t upN = n * factor;
    const float* l = input.getChannelPointer (0);
    const float* r = input.getChannelPointer (1);
    // Silence into filters at rest: the framework's arithmetic would give +0 everywhere (the
    // mix oversampler up-samples an empty wet buffer every block).
    if (std::all_of (stages.begin(), stages.end(), [] (const auto& s) { return s->upIsAtRest(); })
        && stereo_oversampler::isPositiveZero (l, n) && stereo_oversampler::isPositiveZero (r, n))
    {
        // Not AudioBuffer::clear: the caller writes the block behind the buffer's "is clear" flag.
        std::fill_n (top.getWritePointer (0), upN, 0.0f);
        std::fill_n (top.getWritePointer (1), upN, 0.0f);
        return juce::dsp::AudioBlock<float> (top).getSubBlock (0, upN);
    }

    if (fusedUp != nullptr)
    {
        fusedUp (stages, l, r, top.getWritePointer (0), top.getWritePointer (1), n);
        return juce::dsp::AudioBlock<float> (top).getSubBlock (0, upN);
    }

    float* pairs = interleaved[0].data();
    for (size_t i = 0; i < n; ++i)
    {
        pairs[2 * i] = l[i];
        pairs[2 * i + 1] = r[i];
    }
    for (size_t s = 0; s < stages.size(); ++s)
        stages[s]->up (interleaved[s].data(), interleaved[s + 1].data(), n << s);

    const float* p = interleaved.back().data();
    float* tl = top.getWritePointer (0);
    float* tr = top.getWritePointer (1);
    for (size_t i = 0; i < upN; ++i)
    {
        tl[i] = p[2 * i];
        tr[i] = p[2 * i + 1];
    }
    return juce::dsp::AudioBlock<float> (top).getSubBlock (0, upN);
}

juce::dsp::AudioBlock<float> StereoOversampler::getUpsampledBlock (size_t n) noexcept
{
    if (! ready)
        return {};
    jassert (n <= capacity);
    return juce::dsp::AudioBlock<float> (top).getSubBlock (0, n * factor);
}

void StereoOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! ready)
        return;
    const size_t n = output.getNumSamples();
    jassert (output.getNumChannels() == 2 && n <= capacity);

    float* l = output.getChannelPointer (0);
    float* r = output.getChannelPointer (1);
    if (fusedDown != nullptr)
    {
        fusedDown (stages, top.getReadPointer (0), top.getReadPointer (1), l, r, n);
    }
    else
    {
        const size_t upN = n * factor;
        float* p = interleaved.back().data();
        const float* tl = top.getReadPointer (0);
        const float* tr = top.getReadPointer (1);
        for (size_t i = 0; i < upN; ++i)
        {
            p[2 * i] = tl[i];
            p[2 * i + 1] = tr[i];
        }
        for (size_t s = stages.size(); s-- > 0;)
            stages[s]->down (interleaved[s + 1].data(), interleaved[s].data(), n << s);

        const float* pairs = interleaved[0].data();
        for (size_t i = 0; i < n; ++i)
        {
            l[i] = pairs[2 * i];
            r[i] = pairs[2 * i + 1];
        }
    }

    if (useIntegerLatency && fractionalDelay > 0.0f)
    {
        juce::dsp::ProcessContextReplacing<float> context (output);
        delay.process (context);
    }
}
