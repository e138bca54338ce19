#include "evolve/SpectralVoice.h"
#include "core/Maths.h"
#include "evolve/GrainTables.h"
#include "evolve/PeriodicHann.h"
#include "evolve/SpectralInverseFft.h"

#include <cmath>
#include <cstring>
#include <new>

namespace
{
constexpr float tiny = 1e-20f;

/** sin (2π·phase) for phase in 0..1, from the 8192-point sine table by linear interpolation. */
inline float tableSine (const SineTable8192& table, double phase) noexcept
{
    const double index = phase * 8192.0;
    const int i = std::min ((int) index, 8191);
    const float fraction = (float) (index - i);
    return table[(size_t) i] + fraction * (table[(size_t) i + 1] - table[(size_t) i]);
}

using kestrimon::maths::fractionalPart;
} // namespace

void SpectralVoice::prepare (double sampleRate, int voiceIdentity)
{
    rate = sampleRate;
    identity = voiceIdentity;
    // The shared tables synthesis reads are built on first use: make sure that is now.
    window = sharedPeriodicHann<frameSize>();
    getSineTable8192();
    getLanczosTable();
    SpectralInverseFft::get();
    // Fresh zeros are the cleared state: nothing writes them until the voice runs.
    memory.reset (sizeof (Buffers));
    buffers = std::launder (static_cast<Buffers*> (memory.data()));
    written = false;
    reset();
}

void SpectralVoice::reset() noexcept
{
    if (written)
        std::memset (static_cast<void*> (buffers), 0, sizeof (Buffers));
    written = false;
    phasorsPending = true;
    position = 0;
    warmUp = 0;
    hopCountdown = hop + (37 * identity) % hop;
    time = 0.0;
    started = false;
}

void SpectralVoice::synthesiseFrame (const SpectrumSet& set, const float weights[8], float pitch, float chorus,
                                     float collapse, float decaySeconds) noexcept
{
    const auto& sineTable = getSineTable8192();
    const auto& lanczos = getLanczosTable();
    const double hopSeconds = hop / rate;

    auto& [rings, transform, magnitudes, smoothedPhasors, synthesisPhasors, outputSpectra, smoothedFrequencies,
           mixedPower, owners, peaks, wholeShifts, fractionalShifts] = *buffers;
    written = true;
    if (phasorsPending)
    {
        for (auto& p : smoothedPhasors)
            p.fill (unitPhasor);
        synthesisPhasors.fill (unitPhasor);
        phasorsPending = false;
    }

    // 1. Smoothing per frame: a live spectrum follows quickly (attack on rising magnitudes,
    //    the decay as release); a frozen one, or the first frame, uses the decay-based d.
    const float d = started ? (float) (1.0 - std::exp (-hop / ((0.012 * decaySeconds + 0.02) * rate))) : 1.0f;
    float frequencyCoefficient = d, attack = d, release = d;
    if (set.valid && ! set.held && started)
    {
        frequencyCoefficient = (float) (1.0 - std::exp (-hop / (0.012 * rate)));
        attack = (float) (1.0 - std::exp (-hop / (0.008 * rate)));
        release = (float) (1.0 - std::exp (-hop / (std::max (decaySeconds / 6.90775527898, 0.02) * rate)));
    }

    // 2.-3. Mix the rows by the weights and smooth per bin.
    const int rows = std::clamp ((int) set.rows, 1, SpectrumSet::numRows);
    const bool singleRow = rows == 1;
    const double binHz = rate / frameSize;
    for (int i = 0; i < numBins; ++i)
    {
        double powerL = 0.0, powerR = 0.0, weightedFrequency = 0.0;
        double pLre = 0.0, pLim = 0.0, pRre = 0.0, pRim = 0.0;
        for (int j = 0; j < rows; ++j)
        {
            const float v = singleRow ? 1.0f : weights[j];
            const auto& bin = set.row (j)[i];
            const double t = (double) bin.magnitude[0] * bin.magnitude[0] * v;
            const double u = (double) bin.magnitude[1] * bin.magnitude[1] * v;
            powerL += t;
            powerR += u;
            weightedFrequency += (t + u) * bin.frequencyHz;
            pLre += t * bin.phaseRe[0];
            pLim += t * bin.phaseIm[0];
            pRre += u * bin.phaseRe[1];
            pRim += u * bin.phaseIm[1];
        }
        float frequency;
        if (powerL + powerR > 1e-25)
            frequency = (float) (weightedFrequency / (powerL + powerR));
        else if (set.valid && started)
            frequency = smoothedFrequencies[(size_t) i];
        else
            frequency = (float) (i * binHz);
        smoothedFrequencies[(size_t) i] += frequencyCoefficient * (frequency - smoothedFrequencies[(size_t) i]);

        const double power[2] = { powerL, powerR };
        const double sumRe[2] = { pLre, pRre };
        const double sumIm[2] = { pLim, pRim };
        float mixed = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            float& m = magnitudes[(size_t) c][(size_t) i];
            const float target = (float) std::sqrt (power[c]);
            m += (target > m ? attack : release) * (target - m);
            if (m < 1e-12f)
                m = 0.0f;
            mixed += m * m;

            // A silent bin keeps its last phasor.
            const double length2 = sumRe[c] * sumRe[c] + sumIm[c] * sumIm[c];
            if (length2 > (double) tiny)
            {
                const double inverse = 1.0 / std::sqrt (length2);
                auto& p = smoothedPhasors[(size_t) c][(size_t) i];
                float re = p.re + d * ((float) (sumRe[c] * inverse) - p.re);
                float im = p.im + d * ((float) (sumIm[c] * inverse) - p.im);
                const float blended2 = re * re + im * im;
                if (blended2 > tiny)
                {
                    const float norm = 1.0f / std::sqrt (blended2);
                    re *= norm;
                    im *= norm;
                }
                p = { re, im };
            }
        }
        mixedPower[(size_t) i] = mixed;
        if (! started)
            synthesisPhasors[(size_t) i] = smoothedPhasors[0][(size_t) i];
    }

    // 4.
    started = true;

    // 5. Peaks of the mixed power.
    float loudest = 0.0f;
    for (int k = 0; k < numBins - 2; ++k)
        loudest = std::max (loudest, mixedPower[(size_t) k]);
    const float threshold = 1e-8f * loudest;
    int numPeaks = 0;
    for (int k = 1; k < numBins - 1; ++k)
    {
        const float p = mixedPower[(size_t) k];
        if (p >= mixedPower[(size_t) (k - 1)] && p > mixedPower[(size_t) (k + 1)] && p > threshold)
            peaks[(size_t) numPeaks++] = k;
    }
    if (numPeaks == 0)
    {
        rings[0][(size_t) position] = rings[1][(size_t) position] = 0.0f;
        return;
    }

    // 6. Each bin belongs to the peak whose region (up to the midpoint to the next) holds it.
    for (int m = 0, q = 0; m < numBins; ++m)
    {
        while (q < numPeaks - 1 && (peaks[(size_t) q] + peaks[(size_t) (q + 1)]) / 2 < m)
            ++q;
        owners[(size_t) m] = peaks[(size_t) q];
    }

    // 7. Transpose every peak: rotate its synthesis phasor by its new frequency over one hop
    //    and find its shift in bins (whole and in 1/512ths).
    const float ratio = std::clamp (std::exp2 (-collapse) * pitch, 0.125f, 4.0f);
    const float depth = chorus * 0.004f;
    const double lfoPhase = ((identity % 32) * 0.02 + 0.4) * time + identity * 0.381966;
    const float vibrato = 1.0f + depth * tableSine (sineTable, fractionalPart (lfoPhase));
    for (int q = 0; q < numPeaks; ++q)
    {
        const int p = peaks[(size_t) q];
        const double shifted = (double) vibrato * ratio * smoothedFrequencies[(size_t) p];
        const double cycles = shifted * hop / rate;
        const float s = tableSine (sineTable, fractionalPart (cycles));
        const float c = tableSine (sineTable, fractionalPart (cycles + 0.25));
        auto& phasor = synthesisPhasors[(size_t) p];
        float re = phasor.re * c - phasor.im * s;
        float im = phasor.re * s + phasor.im * c;
        const float length2 = re * re + im * im;
        if (length2 > tiny)
        {
            const float norm = 1.0f / std::sqrt (length2);
            phasor = { re * norm, im * norm };
        }
        else
        {
            phasor = unitPhasor;
        }
        const double shift = (frameSize / rate) * (shifted - smoothedFrequencies[(size_t) p]);
        const double whole = std::floor (shift);
        wholeShifts[(size_t) p] = (int32_t) whole;
        fractionalShifts[(size_t) p] = (int32_t) std::clamp (std::round ((shift - whole) * 512.0), 0.0, 512.0);
    }

    // 8. Move every bin with its peak, phase-locked to the peak's rotation.
    for (auto& spectrum : outputSpectra)
        spectrum.fill ({ 0.0f, 0.0f });
    double inputEnergy = 0.0;
    for (int o = 1; o < numBins - 1; ++o)
    {
        const int p = owners[(size_t) o];
        const auto& sp = synthesisPhasors[(size_t) p];
        const auto& lp = smoothedPhasors[0][(size_t) p];
        const float rhoRe = sp.re * lp.re + sp.im * lp.im; // synthesis × conj (smoothed left)
        const float rhoIm = sp.im * lp.re - sp.re * lp.im;
        if (o != p)
        {
            const auto& lo = smoothedPhasors[0][(size_t) o];
            float re = lo.re * rhoRe - lo.im * rhoIm;
            float im = lo.re * rhoIm + lo.im * rhoRe;
            const float length2 = re * re + im * im;
            if (length2 > tiny)
            {
                const float norm = 1.0f / std::sqrt (length2);
                synthesisPhasors[(size_t) o] = { re * norm, im * norm };
            }
            else
            {
                synthesisPhasors[(size_t) o] = unitPhasor;
            }
        }

        const int target = o + wholeShifts[(size_t) p];
        if (target <= 0 || target >= numBins - 1)
            continue;
        const float* taps = lanczos.data[fractionalShifts[(size_t) p]];
        for (int c = 0; c < 2; ++c)
        {
            const float m = magnitudes[(size_t) c][(size_t) o];
            if (m == 0.0f)
                continue;
            const auto& ph = smoothedPhasors[(size_t) c][(size_t) o];
            const float vRe = m * (ph.re * rhoRe - ph.im * rhoIm);
            const float vIm = m * (ph.re * rhoIm + ph.im * rhoRe);
            auto& spectrum = outputSpectra[(size_t) c];
            for (int t = 0; t < LanczosTable::taps; ++t)
            {
                const int bin = target - 3 + t;
                if (bin < 1 || bin > numBins - 2)
                    continue;
                const float w = (bin & 1) != 0 ? -taps[t] : taps[t]; // undo the analysis' (−1)^k
                spectrum[(size_t) bin].re += w * vRe;
                spectrum[(size_t) bin].im += w * vIm;
            }
            inputEnergy += (double) m * m;
        }
    }

    // 9. The moved spectrum keeps the input's energy, at most doubled in amplitude.
    double outputEnergy = 0.0;
    for (const auto& spectrum : outputSpectra)
        for (const auto& bin : spectrum)
            outputEnergy += (double) bin.re * bin.re + (double) bin.im * bin.im;
    const float gain = outputEnergy > 1e-25 ? (float) std::clamp (std::sqrt (inputEnergy / outputEnergy), 0.0, 2.0) : 0.0f;

    // 10. Inverse transform (scaled by 1/N by the framework) and overlap-add; Hann analysis and
    //     synthesis windows at a quarter-frame hop sum to 1.5, hence ×2/3.
    for (int c = 0; c < 2; ++c)
    {
        const auto& spectrum = outputSpectra[(size_t) c];
        for (int k = 0; k < numBins; ++k)
        {
            transform[(size_t) (2 * k)] = gain * spectrum[(size_t) k].re;
            transform[(size_t) (2 * k + 1)] = gain * spectrum[(size_t) k].im;
        }
        std::fill (transform.begin() + 2 * numBins, transform.end(), 0.0f);
        SpectralInverseFft::get().performRealOnlyInverse (transform.data());
        auto& ring = rings[(size_t) c];
        for (int n = 0; n < frameSize; ++n)
            ring[(size_t) ((position + n) & (frameSize - 1))] += transform[(size_t) n] * window[(size_t) n] * 0.6666667f;
    }

    // 11.
    time += hopSeconds;
}
