// The spectral voice's smoothing on vectors of bins, included by SpectralVoice.cpp once per
// vector width (inside a namespace of its own each time) with KESTRIMON_BINS_TARGET defined and
// that width's vocabulary before it: lanes, Doubles and Floats (lanes bins of doubles and of
// floats), DoubleMask, and the loads, stores, conversions, comparisons and blends on them. One
// body compiled for each width (AVX-512: eight bins, AVX2: four), so that a change to it reaches
// every processor alike. Uses the file's Smoothing, BinSums, tiny and scalar smoothBins. No
// include guard on purpose.

/** smoothChannel for the bins i..i + lanes − 1: the same operations per bin in the same order
    (no fused multiply-adds, correctly rounded square roots and divisions), so every bin comes
    out bit for bit as the scalar loop makes it. */
KESTRIMON_BINS_TARGET
inline Floats smoothChannelVector (int i, Doubles power, Doubles sumRe, Doubles sumIm, const Smoothing& k, float* magnitudes,
                                   float* phasors, Floats mixed) noexcept
{
    const Floats m0 = loadFloats (magnitudes + i);
    const Floats target = toFloats (squareRoot (power));
    const Floats step = blend (floats (k.release), floats (k.attack), greater (target, m0));
    Floats m = m0 + step * (target - m0);
    m = blend (m, Floats {}, less (m, floats (1e-12f)));
    storeFloats (magnitudes + i, m);
    mixed = mixed + m * m;

    const Doubles length2 = sumRe * sumRe + sumIm * sumIm;
    const Doubles inverse = doubles (1.0) / squareRoot (length2);
    Floats pRe, pIm;
    loadPhasors (phasors + 2 * i, pRe, pIm);
    const Floats d = floats (k.d);
    Floats re = pRe + d * (toFloats (sumRe * inverse) - pRe);
    Floats im = pIm + d * (toFloats (sumIm * inverse) - pIm);
    const Floats blended2 = re * re + im * im;
    const Floats norm = floats (1.0f) / squareRoot (blended2);
    const Floats normalise = greater (blended2, floats (tiny));
    re = blend (re, re * norm, normalise);
    im = blend (im, im * norm, normalise);
    const DoubleMask sounding = greater (length2, doubles ((double) tiny));
    re = blend (pRe, re, sounding);
    im = blend (pIm, im, sounding);
    storePhasors (phasors + 2 * i, re, im);
    return mixed;
}

/** smoothBins lanes bins at a time (the rest by the scalar loop). */
KESTRIMON_BINS_TARGET
void smoothBinsVector (const BinSums& s, int first, int count, const Smoothing& k, float* frequencies, float* magnitudesL,
                       float* magnitudesR, float* phasorsL, float* phasorsR, float* mixedPower) noexcept
{
    float* f = frequencies + first;
    float* mL = magnitudesL + first;
    float* mR = magnitudesR + first;
    float* pL = phasorsL + 2 * first;
    float* pR = phasorsR + 2 * first;
    float* mixedOut = mixedPower + first;
    int i = 0;
    for (; i + lanes <= count; i += lanes)
    {
        const Doubles powerL = loadDoubles (s.powerL + i), powerR = loadDoubles (s.powerR + i);
        const Doubles total = powerL + powerR;
        const Floats f0 = loadFloats (f + i);
        const Floats binFrequency = toFloats (binNumbers (first + i) * doubles (k.binHz));
        const Floats fallback = k.keepFrequency ? f0 : binFrequency;
        const Floats measured = toFloats (loadDoubles (s.frequency + i) / total);
        const DoubleMask present = greater (total, doubles (1e-25));
        const Floats frequency = blend (fallback, measured, present);
        storeFloats (f + i, f0 + floats (k.frequencyCoefficient) * (frequency - f0));

        Floats mixed {};
        mixed = smoothChannelVector (i, powerL, loadDoubles (s.leftRe + i), loadDoubles (s.leftIm + i), k, mL, pL, mixed);
        mixed = smoothChannelVector (i, powerR, loadDoubles (s.rightRe + i), loadDoubles (s.rightIm + i), k, mR, pR, mixed);
        storeFloats (mixedOut + i, mixed);
    }
    smoothBins (s, first, count, k, frequencies, magnitudesL, magnitudesR, phasorsL, phasorsR, mixedPower, i);
}
