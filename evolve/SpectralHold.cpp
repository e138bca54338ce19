#include "evolve/SpectralHold.h"
#include "core/Maths.h"
#include "engine/VectorKernels.h"
#include "evolve/PeriodicHann.h"
#include "evolve/SpectralHoldTransform.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <immintrin.h>

namespace
{
using kestrimon::maths::twoPi;
constexpr int holdFrameMask = SpectralHold::frameSize - 1;

/** std::round's value (halves away from zero, the sign of x kept, zeros included) without the
    library call, for |x| < 2^52; other x (and NaN) go to std::round. */
inline double roundHalfAway (double x) noexcept
{
    if (! (std::abs (x) < 4503599627370496.0))
        return std::round (x);
    double r = (double) (int64_t) x; // truncated: exact here
    if (std::abs (x - r) >= 0.5)
        r += x > 0.0 ? 1.0 : -1.0;
    return std::copysign (r, x);
}
} // namespace

void SpectrumSet::allocate()
{
    bins.assign ((size_t) numRecords, SpectralBin {});
    for (auto* column : { &columns.powerL, &columns.powerR })
        column->assign ((size_t) numRecords, 0.0);
    for (auto* column : { &columns.phaseReL, &columns.phaseReR, &columns.phaseImL, &columns.phaseImR, &columns.frequencyHz })
        column->assign ((size_t) numRecords, 0.0f);
}

void SpectrumSet::refreshColumns (int r) noexcept
{
    if (r < 0 || r >= numRows)
    {
        for (int each = 0; each < numRows; ++each)
            refreshColumns (each);
        return;
    }
    if (bins.size() != (size_t) numRecords || columns.powerL.size() != (size_t) numRecords)
        return;
    const size_t first = (size_t) r * numBins;
    for (size_t i = first; i < first + numBins; ++i)
    {
        const auto& bin = bins[i];
        columns.powerL[i] = (double) bin.magnitude[0] * bin.magnitude[0];
        columns.powerR[i] = (double) bin.magnitude[1] * bin.magnitude[1];
        columns.phaseReL[i] = bin.phaseRe[0];
        columns.phaseReR[i] = bin.phaseRe[1];
        columns.phaseImL[i] = bin.phaseIm[0];
        columns.phaseImR[i] = bin.phaseIm[1];
        columns.frequencyHz[i] = bin.frequencyHz;
    }
}

void SpectrumSet::copyFrom (const SpectrumSet& other) noexcept
{
    jassert (bins.size() == other.bins.size() && columns.powerL.size() == other.columns.powerL.size());
    std::copy (other.bins.begin(), other.bins.end(), bins.begin());
    auto copy = [] (const auto& from, auto& to) { std::copy (from.begin(), from.end(), to.begin()); };
    copy (other.columns.powerL, columns.powerL);
    copy (other.columns.powerR, columns.powerR);
    copy (other.columns.phaseReL, columns.phaseReL);
    copy (other.columns.phaseReR, columns.phaseReR);
    copy (other.columns.phaseImL, columns.phaseImL);
    copy (other.columns.phaseImR, columns.phaseImR);
    copy (other.columns.frequencyHz, columns.frequencyHz);
}

//==============================================================================
SpectralHold::SpectralHold()
{
    heldSet.held = true;
}

SpectralHold::~SpectralHold() = default;

void SpectralHold::prepare (double sampleRate)
{
    rate = sampleRate;
    // The hold's own transform where it runs (the framework's results, faster), else the
    // framework's.
    ownTransform = SpectralHoldTransform::available();
    for (auto& fft : ffts)
        if (fft == nullptr && ! ownTransform)
            fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    rings.assign ((size_t) numRows * 2 * frameSize, 0.0f);
    previousRe.assign ((size_t) numRows * 2 * numBins, 0.0f);
    previousIm.assign (previousRe.size(), 0.0f);
    scratch.assign ((size_t) numRows * 2 * frameSize, 0.0f);
    if (ownTransform)
    {
        SpectralHoldTransform::tables();
        transformWork.assign ((size_t) numRows * 2 * frameSize, 0.0f);
    }
    window.resize ((size_t) frameSize);
    fillPeriodicHann (window.data(), frameSize);

    for (auto* set : { &liveSet, &heldSet })
    {
        set->allocate();
        set->rows = numRows;
        set->generation = 0;
        set->valid = true;
    }
    liveSet.held = false;
    heldSet.held = true;

    reset();
    heldValid = frozen = holdRequested = false;
}

void SpectralHold::reset() noexcept
{
    std::fill (rings.begin(), rings.end(), 0.0f);
    std::fill (previousRe.begin(), previousRe.end(), 0.0f);
    std::fill (previousIm.begin(), previousIm.end(), 0.0f);
    writePositions.fill (0);
    fillCounts.fill (0);
    loudFrames.fill (0);
    hasFrame.fill (false);
    newFrame.fill (false);
    frameEnergies.fill (0.0);
    hopCountdowns.fill (hop);
    energyPresent = stable = ready = false;
    previousTotalEnergy = 0.0;
}

void SpectralHold::setHold (bool on) noexcept
{
    newFrame.fill (false);
    if (on == holdRequested)
        return;
    holdRequested = on;
    if (! on)
        frozen = false; // the live spectrum is used again; the held one stays stored
    else if (ready && energyPresent)
        freeze();
}

void SpectralHold::pushInput (int row, const juce::AudioBuffer<float>* input, int numSamples) noexcept
{
    jassert (row >= 0 && row < numRows);
    if (rings.empty() || row < 0 || row >= numRows)
        return;

    const float* inL = nullptr;
    const float* inR = nullptr;
    if (input != nullptr && input->getNumChannels() >= 2 * row + 2)
    {
        inL = input->getReadPointer (2 * row);
        inR = input->getReadPointer (2 * row + 1);
    }
    float* left = ring (row, 0);
    float* right = ring (row, 1);
    // The eight rows' counters share a cache line and the rows run on different workers: count
    // in locals, store for a frame (analyseFrame reads the position) and at the end.
    int32_t position = writePositions[(size_t) row];
    int32_t filled = fillCounts[(size_t) row];
    int32_t countdown = hopCountdowns[(size_t) row];

    for (int s = 0; s < numSamples; ++s)
    {
        float l = inL != nullptr ? inL[s] : 0.0f;
        float r = inR != nullptr ? inR[s] : 0.0f;
        left[position] = std::isfinite (l) ? l : 0.0f;
        right[position] = std::isfinite (r) ? r : 0.0f;
        position = (position + 1) & holdFrameMask;
        filled = std::min (filled + 1, frameSize);
        if (countdown-- == 1)
        {
            countdown = hop;
            if (filled == frameSize)
            {
                writePositions[(size_t) row] = position;
                analyseFrame (row);
            }
        }
    }
    writePositions[(size_t) row] = position;
    fillCounts[(size_t) row] = filled;
    hopCountdowns[(size_t) row] = countdown;
}

void SpectralHold::analyseFrame (int row) noexcept
{
    SpectralBin* bins = liveSet.row (row);
    for (int k = 0; k < numBins; ++k)
        bins[k].frequencyHz = 0.0f;

    const bool hasPrevious = hasFrame[(size_t) row];
    const int start = writePositions[(size_t) row];
    float* buffer = scratch.data() + (size_t) row * 2 * frameSize;
    const double expectedStep = juce::MathConstants<double>::pi / 2.0; // per bin over one hop
    const double toHz = rate / (twoPi * hop);
    double energy = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        // Oldest sample first: the ring from the write position to its end, then from its start.
        const float* source = ring (row, ch);
        const int tail = frameSize - start;
        for (int n = 0; n < tail; ++n)
            buffer[n] = source[start + n] * window[(size_t) n];
        for (int n = tail; n < frameSize; ++n)
            buffer[n] = source[n - tail] * window[(size_t) n];
        // (Both transforms read only the first N floats and write all 2N.)
        if (ownTransform)
            SpectralHoldTransform::forward (buffer, transformWork.data() + (size_t) row * 2 * frameSize);
        else
            ffts[(size_t) row]->performRealOnlyForwardTransform (buffer, true);

        float* prevRe = previousRe.data() + ((size_t) row * 2 + (size_t) ch) * numBins;
        float* prevIm = previousIm.data() + ((size_t) row * 2 + (size_t) ch) * numBins;
        for (int k = 0; k < numBins; ++k)
        {
            const float re = buffer[2 * k];
            const float im = buffer[2 * k + 1];
            const float power = re * re + im * im;
            const float magnitude = std::sqrt (power);
            double f = k * rate / frameSize;
            if (hasPrevious && power > 1e-25f)
            {
                const double g = prevRe[k], h = prevIm[k];
                const double delta = std::atan2 (g * im - h * re, h * im + g * re);
                double deviation = delta - k * expectedStep;
                deviation -= twoPi * roundHalfAway (deviation / twoPi);
                f = std::clamp ((deviation + k * expectedStep) * toHz, 0.0, rate / 2.0);
            }
            prevRe[k] = re;
            prevIm[k] = im;

            auto& bin = bins[k];
            bin.magnitude[ch] = magnitude;
            const float sign = (k & 1) != 0 ? -1.0f : 1.0f;
            const float inverse = magnitude > 1e-15f ? 1.0f / magnitude : 0.0f;
            bin.phaseRe[ch] = inverse * re * sign;
            bin.phaseIm[ch] = inverse * im * sign;
            bin.frequencyHz += (float) (f * power);
            energy += power;
        }
    }

    for (int k = 0; k < numBins; ++k)
    {
        auto& bin = bins[k];
        const float power = bin.magnitude[0] * bin.magnitude[0] + bin.magnitude[1] * bin.magnitude[1];
        bin.frequencyHz = power > 1e-25f ? bin.frequencyHz / power : (float) (k * rate / frameSize);
    }

    liveSet.refreshColumns (row);

    frameEnergies[(size_t) row] = energy;
    auto& loud = loudFrames[(size_t) row];
    loud = energy > loudFrameEnergy ? std::min (loud + 1, loudFramesToSettle) : 0;
    hasFrame[(size_t) row] = newFrame[(size_t) row] = true;
}

bool SpectralHold::finishBlock() noexcept
{
    double total = 0.0;
    bool anyNew = false, allRows = true, steady = true;
    for (int r = 0; r < numRows; ++r)
    {
        total += frameEnergies[(size_t) r];
        anyNew = anyNew || newFrame[(size_t) r];
        allRows = allRows && hasFrame[(size_t) r];
        if (frameEnergies[(size_t) r] > loudFrameEnergy && loudFrames[(size_t) r] < loudFramesToSettle)
            steady = false;
    }
    ready = allRows;
    energyPresent = total > presentEnergy;
    stable = ready && energyPresent && steady;

    if (anyNew)
        ++liveSet.generation;

    const bool falling = anyNew && previousTotalEnergy > 0.0 && 0.85 * previousTotalEnergy > total;
    if (anyNew)
        previousTotalEnergy = total;

    if (holdRequested && ! frozen && ready && energyPresent && (stable || falling))
        freeze();
    return falling;
}

void SpectralHold::freeze() noexcept
{
    heldSet.copyFrom (liveSet);
    heldSet.generation = liveSet.generation;
    heldValid = frozen = true;
}

const SpectrumSet* SpectralHold::chosenSet() const noexcept
{
    if (heldValid && frozen)
        return &heldSet;
    return ready ? &liveSet : nullptr;
}

void SpectralHold::installHeldSpectrum (const SpectralBin* records, size_t count, uint64_t frameStamp) noexcept
{
    reset();
    if (records == nullptr || count != (size_t) SpectrumSet::numRecords || heldSet.bins.size() != count)
    {
        dropHeldSpectrum();
        return;
    }
    std::copy (records, records + count, heldSet.bins.begin());
    heldSet.refreshColumns (-1);
    heldSet.generation = frameStamp;
    heldValid = frozen = true;
}

//==============================================================================
namespace spectral_hold_transform
{
constexpr int n = SpectralHoldTransform::size;
constexpr int passLengths[5] = { 2, 8, 32, 128, 512 };   // in the order the passes run
constexpr int passStrides[5] = { 256, 64, 16, 4, 1 };

/** Leaf positions: the framework's recursion puts input sample order[p] at complex position p
    before its first butterfly (radix 4 over lengths 512, 128, 32, 8, 2, then radix 2). */
void placeLeaves (std::vector<int32_t>& order, int input, int stride, int output, int level)
{
    static constexpr int radix[6] = { 4, 4, 4, 4, 4, 2 };
    static constexpr int length[6] = { 512, 128, 32, 8, 2, 1 };
    for (int j = 0; j < radix[level]; ++j)
    {
        if (length[level] == 1)
            order[(size_t) (output + j)] = input + j * stride;
        else
            placeLeaves (order, input + j * stride, stride * radix[level], output + j * length[level], level + 1);
    }
}

#define KESTRIMON_TARGET_AVX512_HOLD __attribute__ ((target ("avx512f,avx512dq")))

/** (re, im) pairs x times t as the framework's complex product: re·re − im·im, re·im + im·re. */
KESTRIMON_TARGET_AVX512_HOLD
inline __m512 product (__m512 x, __m512 t, __m512i negateRe) noexcept
{
    const __m512 a = _mm512_mul_ps (x, _mm512_moveldup_ps (t));
    const __m512 b = _mm512_mul_ps (_mm512_permute_ps (x, 0xB1), _mm512_movehdup_ps (t));
    return _mm512_add_ps (a, _mm512_castsi512_ps (_mm512_xor_si512 (_mm512_castps_si512 (b), negateRe)));
}

/** The framework's forward radix-4 butterfly on eight columns: rows x0..x3, twiddles t1..t3. */
KESTRIMON_TARGET_AVX512_HOLD
inline void butterfly4 (__m512& x0, __m512& x1, __m512& x2, __m512& x3, __m512 t1, __m512 t2, __m512 t3) noexcept
{
    const __m512i negateRe = _mm512_set1_epi64 ((long long) 0x80000000u);
    const __m512i negateIm = _mm512_set1_epi64 ((long long) 0x8000000000000000ull);
    const __m512 s0 = product (x1, t1, negateRe);
    const __m512 s1 = product (x2, t2, negateRe);
    const __m512 s2 = product (x3, t3, negateRe);
    const __m512 s3 = _mm512_add_ps (s0, s2);
    const __m512 s4 = _mm512_sub_ps (s0, s2);
    const __m512 s5 = _mm512_sub_ps (x0, s1);
    __m512 y0 = _mm512_add_ps (x0, s1);
    x2 = _mm512_sub_ps (y0, s3);
    x0 = _mm512_add_ps (y0, s3);
    const __m512i swapped = _mm512_castps_si512 (_mm512_permute_ps (s4, 0xB1)); // (im, re)
    x1 = _mm512_add_ps (s5, _mm512_castsi512_ps (_mm512_xor_si512 (swapped, negateIm)));  // (re + s4.im, im − s4.re)
    x3 = _mm512_add_ps (s5, _mm512_castsi512_ps (_mm512_xor_si512 (swapped, negateRe)));  // (re − s4.im, im + s4.re)
}

/** 4 × 4 transpose of 128-bit lanes (an involution). */
KESTRIMON_TARGET_AVX512_HOLD
inline void transposeLanes (__m512& a, __m512& b, __m512& c, __m512& d) noexcept
{
    const __m512 t0 = _mm512_shuffle_f32x4 (a, b, 0x44), t1 = _mm512_shuffle_f32x4 (a, b, 0xEE);
    const __m512 t2 = _mm512_shuffle_f32x4 (c, d, 0x44), t3 = _mm512_shuffle_f32x4 (c, d, 0xEE);
    a = _mm512_shuffle_f32x4 (t0, t2, 0x88);
    b = _mm512_shuffle_f32x4 (t0, t2, 0xDD);
    c = _mm512_shuffle_f32x4 (t1, t3, 0x88);
    d = _mm512_shuffle_f32x4 (t1, t3, 0xDD);
}

KESTRIMON_TARGET_AVX512_HOLD
void forwardAvx512 (const SpectralHoldTransform::Tables& tables, float* data, float* out) noexcept
{
    // Leaves: the framework's radix-2 butterflies over (x[a], 0) and (x[a + 1024], 0), with
    // its first twiddle (1, 0) multiplied out as it does.
    const float wRe = tables.twiddles[0], wIm = tables.twiddles[1];
    const int32_t* order = tables.order.data();
    for (int p = 0; p < n; p += 2)
    {
        const float aRe = data[order[p]], aIm = 0.0f;
        const float bRe = data[order[p + 1]], bIm = 0.0f;
        const float sRe = bRe * wRe - bIm * wIm;
        const float sIm = bRe * wIm + bIm * wRe;
        out[2 * p] = aRe + sRe;
        out[2 * p + 1] = aIm + sIm;
        out[2 * p + 2] = aRe - sRe;
        out[2 * p + 3] = aIm - sIm;
    }

    // Length 2: four blocks of 4 × 2 columns at a time, rows gathered by a lane transpose.
    {
        const auto& tw = tables.passTwiddles[0];
        const __m512 t1 = _mm512_broadcast_f32x4 (_mm_loadu_ps (tw[0].data()));
        const __m512 t2 = _mm512_broadcast_f32x4 (_mm_loadu_ps (tw[1].data()));
        const __m512 t3 = _mm512_broadcast_f32x4 (_mm_loadu_ps (tw[2].data()));
        for (int b = 0; b < 2 * n; b += 64)
        {
            __m512 x0 = _mm512_loadu_ps (out + b), x1 = _mm512_loadu_ps (out + b + 16);
            __m512 x2 = _mm512_loadu_ps (out + b + 32), x3 = _mm512_loadu_ps (out + b + 48);
            transposeLanes (x0, x1, x2, x3);
            butterfly4 (x0, x1, x2, x3, t1, t2, t3);
            transposeLanes (x0, x1, x2, x3);
            _mm512_storeu_ps (out + b, x0);
            _mm512_storeu_ps (out + b + 16, x1);
            _mm512_storeu_ps (out + b + 32, x2);
            _mm512_storeu_ps (out + b + 48, x3);
        }
    }

    // Lengths 8 .. 512: eight columns of a block per vector.
    for (int pass = 1; pass < 5; ++pass)
    {
        const int length = passLengths[pass];
        const auto& tw = tables.passTwiddles[pass];
        for (int block = 0; block < n; block += 4 * length)
            for (int i = 0; i < length; i += 8)
            {
                float* row = out + 2 * (block + i);
                __m512 x0 = _mm512_loadu_ps (row), x1 = _mm512_loadu_ps (row + 2 * length);
                __m512 x2 = _mm512_loadu_ps (row + 4 * length), x3 = _mm512_loadu_ps (row + 6 * length);
                butterfly4 (x0, x1, x2, x3, _mm512_loadu_ps (tw[0].data() + 2 * i), _mm512_loadu_ps (tw[1].data() + 2 * i),
                            _mm512_loadu_ps (tw[2].data() + 2 * i));
                _mm512_storeu_ps (row, x0);
                _mm512_storeu_ps (row + 2 * length, x1);
                _mm512_storeu_ps (row + 4 * length, x2);
                _mm512_storeu_ps (row + 6 * length, x3);
            }
    }
}
} // namespace spectral_hold_transform

bool SpectralHoldTransform::available() noexcept
{
    const auto cpu = KernelCpuFeatures::current();
    return cpu.avx512f && cpu.avx512dq;
}

const SpectralHoldTransform::Tables& SpectralHoldTransform::tables()
{
    static const Tables built = []
    {
        using namespace spectral_hold_transform;
        Tables t;
        // The framework's forward table, by its own formulas and in its own order.
        std::vector<std::complex<float>> table ((size_t) n);
        const double factor = -2.0 * juce::MathConstants<double>::pi / (double) n;
        for (int i = 0; i < n / 4; ++i)
        {
            const double phase = i * factor;
            table[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
        }
        for (int i = n / 4; i < n / 2; ++i)
        {
            const auto other = table[(size_t) (i - n / 4)];
            table[(size_t) i] = { other.imag(), -other.real() };
        }
        table[(size_t) n / 2] = { -1.0f, 0.0f };
        for (int i = n / 2; i < n; ++i)
            table[(size_t) i] = std::conj (table[(size_t) (n / 2 - (i - n / 2))]);
        for (const auto& w : table)
        {
            t.twiddles.push_back (w.real());
            t.twiddles.push_back (w.imag());
        }

        t.order.assign ((size_t) n, 0);
        placeLeaves (t.order, 0, 1, 0, 0);

        for (int pass = 0; pass < 5; ++pass)
            for (int j = 1; j <= 3; ++j)
                for (int i = 0; i < passLengths[pass]; ++i)
                {
                    const auto& w = table[(size_t) (j * i * passStrides[pass])];
                    t.passTwiddles[pass][j - 1].push_back (w.real());
                    t.passTwiddles[pass][j - 1].push_back (w.imag());
                }
        return t;
    }();
    return built;
}

void SpectralHoldTransform::forward (float* data, float* work) noexcept
{
    spectral_hold_transform::forwardAvx512 (tables(), data, work);
    std::copy (work, work + 2 * size, data);
}
