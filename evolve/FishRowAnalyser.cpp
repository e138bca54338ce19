/*
 * Tracks the spectral partials of a stereo signal so they can tune the resonators. push writes
 * each sample into two 2048-sample rings and counts down a hop. Every 1024 samples, once the rings
 * are full and the signal is live, analyse windows and transforms both rings, sums their power per
 * bin and picks peaks above two thresholds. It refines each peak's frequency from the log-power
 * parabola and from the phase advance against the previous frame. track then moves the four main
 * and eight secondary partials onto the nearest peaks, and resonatorTargets turns those partials
 * into one fish's four targets. prepare must run first: until it creates the transform, push does
 * nothing.
 */
#include "evolve/FishRowAnalyser.h"
#include "core/Maths.h"
#include "evolve/PeriodicHann.h"

#include <algorithm>
#include <cmath>

namespace
{
using kestrimon::maths::twoPi;
// Wraps ring indices, which works because frameSize is a power of two (mask 2047 for 2048).
constexpr int analyserFrameMask = FishRowAnalyser::frameSize - 1;
} // namespace

FishRowAnalyser::FishRowAnalyser() = default;
FishRowAnalyser::~FishRowAnalyser() = default;

int FishRowAnalyser::lowestSearchBin (double sampleRate) noexcept
{
    // The bin width is rate ÷ 2048, so 60 Hz lies at bin 122880 ÷ rate, rounded up: 2.56 → 3 at 48
    // kHz. Any result below 3 gives bin 2, which keeps the peak test's j − 1 neighbour inside the
    // array.
    const int low = (int) std::ceil (122880.0 / sampleRate); // 60 Hz in bins of rate ÷ 2048
    return low < 3 ? 2 : low;
}

int FishRowAnalyser::highestSearchBin (double sampleRate) noexcept
{
    // At 48 kHz, min (10080, 12000) × 2048 ÷ 48000 = 430.08 → bin 430. At 96 kHz the 12 kHz cap
    // gives bin 256. The numBins − 2 cap keeps j + 1 and l + 1 inside the power array.
    return std::min ((int) (std::min (0.21 * sampleRate, 12000.0) * frameSize / sampleRate), numBins - 2);
}

void FishRowAnalyser::prepare (double sampleRate, int row)
{
    rate = sampleRate;
    // The transform is created once and kept across later prepares.
    if (fft == nullptr)
        fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    for (auto* block : { &rings[0], &rings[1] })
        block->fill (0.0f);
    for (auto* block : { &current[0], &current[1], &previous[0], &previous[1] })
        block->fill (0.0f);
    fillPeriodicHann (window.data(), frameSize);
    power.fill (0.0f);
    writePosition = fillCount = silenceCountdown = 0;
    // Row 0 waits 1024 samples, row 1 1152 and row 7 1920. Because every later hop is 1024
    // samples, each row keeps this offset.
    hopCountdown = (row + 8) * 128; // rows analyse in different blocks
    valid = false;
    frames = 0;
    searchLow = lowestSearchBin (rate);
    searchHigh = highestSearchBin (rate);
    // Partials restart at these frequencies with amplitude 0, so they stay silent until a frame
    // tracks them.
    mainFrequencies = { 220.0f, 440.0f, 880.0f, 1760.0f };
    mainAmplitudes.fill (0.0f);
    secondaryFrequencies = { 220.0f, 440.0f, 880.0f, 1760.0f, 220.0f, 440.0f, 880.0f, 1760.0f };
    secondaryAmplitudes.fill (0.0f);
}

void FishRowAnalyser::push (const float* left, const float* right, int numSamples) noexcept
{
    // Before prepare there is no transform, so samples are dropped rather than buffered.
    if (fft == nullptr)
        return;
    for (int s = 0; s < numSamples; ++s)
    {
        // Non-finite input is stored as 0, so one bad sample cannot carry NaN into the window and
        // the transform.
        const float l = std::isfinite (left[s]) ? left[s] : 0.0f;
        const float r = std::isfinite (right[s]) ? right[s] : 0.0f;
        rings[0][(size_t) writePosition] = l;
        rings[1][(size_t) writePosition] = r;
        writePosition = (writePosition + 1) & analyserFrameMask;
        // Any non-zero sample reloads a full frame's count. Zeros count it down, never below 0, so
        // it reaches 0 only after 2048 silent samples.
        silenceCountdown = (l != 0.0f || r != 0.0f) ? frameSize : std::max (silenceCountdown - 1, 0);
        fillCount = std::min (fillCount + 1, frameSize);
        // The hop counter runs even when nothing is analysed, which preserves the row's stagger.
        if (--hopCountdown < 1)
        {
            hopCountdown = hop;
            // After silence, one more frame runs while the last frame was valid. That frame is all
            // zeros and fails the validity test in analyse, so analysis stops until sound returns.
            if (fillCount == frameSize && (silenceCountdown >= 1 || valid))
                analyse();
        }
    }
}

template <size_t capacity>
void FishRowAnalyser::PeakList<capacity>::insert (int bin, float p) noexcept
{
    // Sorted by power, loudest first: a new peak goes before the first strictly quieter one.
    int at = 0;
    // Equal powers keep their arrival order: inserting 5 into {9, 5} gives {9, 5, 5}.
    while (at < count && ! (peaks[(size_t) at].power < p))
        ++at;
    // A full list whose entries are all at least as loud drops the new peak.
    if (at >= size)
        return;
    // Shifts the quieter entries down one place; when the list is full, the quietest entry is
    // overwritten.
    for (int i = std::min (count, size - 1); i > at; --i)
        peaks[(size_t) i] = peaks[(size_t) (i - 1)];
    peaks[(size_t) at] = { bin, p, 0.0f };
    count = std::min (count + 1, size);
}

// Returns the peak's frequency in Hz: a fractional bin from the log-power parabola, possibly
// replaced by the phase estimate, times rate ÷ 2048. Needs 1 ≤ l ≤ numBins − 2, which the search
// range keeps. Powers are floored at 1e-30 so their logs stay finite.
float FishRowAnalyser::refinedFrequency (int l) const noexcept
{
    // Parabola through the log powers around the peak...
    const double a = std::log (std::max ((double) power[(size_t) (l - 1)], 1e-30));
    const double b = std::log (std::max ((double) power[(size_t) l], 1e-30));
    const double c = std::log (std::max ((double) power[(size_t) (l + 1)], 1e-30));
    const double den = a - 2.0 * b + c;
    // A flat parabola (den ≈ 0) gives no offset; otherwise the vertex is clamped to half a bin.
    // Example: l = 10 and delta 0.2 at 48 kHz give 10.2 × 23.4375 = 239.06 Hz.
    const double delta = std::abs (den) <= 1e-15 ? 0.0 : std::clamp (0.5 * (a - c) / den, -0.5, 0.5);
    double w = l + delta;

    // ...then, with a usable previous frame, the phase advance of the louder channel's bin.
    if (valid)
    {
        // Here valid still describes the previous frame, because analyse updates it only after
        // refining. The phase is read from whichever channel has more power in bin l.
        const auto& cl = current[0];
        const auto& cr = current[1];
        const float powerL = cl[(size_t) (2 * l)] * cl[(size_t) (2 * l)] + cl[(size_t) (2 * l + 1)] * cl[(size_t) (2 * l + 1)];
        const float powerR = cr[(size_t) (2 * l)] * cr[(size_t) (2 * l)] + cr[(size_t) (2 * l + 1)] * cr[(size_t) (2 * l + 1)];
        const int ch = powerR > powerL ? 1 : 0;
        const double re = current[(size_t) ch][(size_t) (2 * l)], im = current[(size_t) ch][(size_t) (2 * l + 1)];
        const double rp = previous[(size_t) ch][(size_t) (2 * l)], ip = previous[(size_t) ch][(size_t) (2 * l + 1)];
        if (rp * rp + ip * ip > 1e-20)
        {
            // The angle of current × conj (previous) is the phase change over one hop, in −π..π.
            const double advance = std::atan2 (im * rp - re * ip, rp * re + ip * im);
            // Bin l advances by 2π · l · 1024 ÷ 2048 = π · l per hop.
            double deviation = advance - l * juce::MathConstants<double>::pi; // expected over 1024 samples
            deviation -= twoPi * std::round (deviation / twoPi);
            // frameSize ÷ (2π · hop) equals 1/π, so the wrapped deviation in −π..π moves the
            // estimate by at most one bin from l.
            const double d = l + deviation * frameSize / (twoPi * hop);
            // Outside 0.75 bins of the parabolic estimate, the parabolic value stands.
            if (std::abs (d - w) < 0.75)
                w = d;
        }
    }
    return (float) (w * rate / frameSize);
}

template <size_t capacity>
float FishRowAnalyser::refine (PeakList<capacity>& list) const noexcept
{
    // The returned amplitude sum is track's normaliser, so tracked amplitudes are fractions of the
    // listed peaks' total.
    float sum = 0.0f;
    for (int i = 0; i < list.count; ++i)
    {
        auto& peak = list.peaks[(size_t) i];
        peak.frequency = refinedFrequency (peak.bin);
        sum += std::sqrt (peak.power);
    }
    return sum;
}

template <size_t capacity, int tracked>
void FishRowAnalyser::track (const PeakList<capacity>& list, float norm, float* frequencies, float* amplitudes) noexcept
{
    // Each tracked partial takes the closest untaken peak (in log frequency); ties keep the
    // earlier (louder) peak.
    std::array<bool, capacity> taken {};
    // Partials choose in order, so partial 0 gets first pick. Example: with partials at 220 and
    // 440 Hz and peaks at 450 and 230 Hz, 220 takes 230 (log distance 0.044 against 0.72), then
    // 440 takes 450.
    for (int q = 0; q < tracked; ++q)
    {
        int best = -1;
        double bestDistance = 0.0;
        // Floored at 60 Hz so that a zero frequency still gives a finite log distance.
        const double reference = std::max ((double) frequencies[q], 60.0);
        for (int i = 0; i < list.count; ++i)
        {
            if (taken[(size_t) i])
                continue;
            const double distance = std::abs (std::log ((double) list.peaks[(size_t) i].frequency / reference));
            if (best < 0 || distance < bestDistance)
            {
                best = i;
                bestDistance = distance;
            }
        }
        if (best >= 0)
        {
            taken[(size_t) best] = true;
            frequencies[q] = list.peaks[(size_t) best].frequency;
            amplitudes[q] = std::sqrt (list.peaks[(size_t) best].power) / std::max (norm, 1e-20f);
        }
        else
        {
            // When there are fewer peaks than partials, each unmatched partial keeps its frequency
            // and drops to amplitude 0.
            amplitudes[q] = 0.0f;
        }
    }
}

void FishRowAnalyser::analyse() noexcept
{
    // Both channels' windowed frames, oldest sample first.
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& buffer = current[(size_t) ch];
        const auto& source = rings[(size_t) ch];
        for (int n = 0; n < frameSize; ++n)
            buffer[(size_t) n] = source[(size_t) ((writePosition + n) & analyserFrameMask)] * window[(size_t) n];
        // The real-only transform works in a 2 × frameSize buffer and returns interleaved re/im
        // pairs for bins 0..1024 in its first 2050 floats.
        std::fill (buffer.begin() + frameSize, buffer.end(), 0.0f);
        fft->performRealOnlyForwardTransform (buffer.data(), true);
    }

    // Power over both channels.
    double sum = 0.0;
    float maxPower = 0.0f;
    for (int k = 0; k < numBins; ++k)
    {
        const auto& l = current[0];
        const auto& r = current[1];
        const float p = l[(size_t) (2 * k)] * l[(size_t) (2 * k)] + l[(size_t) (2 * k + 1)] * l[(size_t) (2 * k + 1)]
                      + r[(size_t) (2 * k)] * r[(size_t) (2 * k)] + r[(size_t) (2 * k + 1)] * r[(size_t) (2 * k + 1)];
        power[(size_t) k] = p;
        sum += p;
        maxPower = std::max (maxPower, p);
    }
    const float mean = (float) (sum / numBins);
    // A peak is strictly above its left neighbour and at least its right one, so a plateau counts
    // once, at its leftmost bin.
    auto isPeak = [this] (int j) { return power[(size_t) j] > power[(size_t) (j - 1)] && power[(size_t) j] >= power[(size_t) (j + 1)]; };

    // The four main peaks.
    PeakList<numMain> mainPeaks;
    // Main peaks must exceed both 2.5 % of the loudest bin and 5 × the mean, so broadband noise
    // yields few of them or none.
    const float mainThreshold = std::max (0.025f * maxPower, 5.0f * mean);
    for (int j = searchLow; j <= searchHigh; ++j)
        if (isPeak (j) && power[(size_t) j] > mainThreshold)
            mainPeaks.insert (j, power[(size_t) j]);
    const float total = refine (mainPeaks);
    // A zero or non-finite total skips tracking for both sets, which leaves every partial
    // unchanged.
    const bool tracking = total > 1e-15f && std::isfinite (total);

    // The main partials follow the main peaks; a frame without usable peaks leaves them be.
    if (tracking)
        track<numMain, numMain> (mainPeaks, total, mainFrequencies.data(), mainAmplitudes.data());

    // Eight weaker peaks away from the main ones.
    PeakList<numSecondary> secondaryPeaks;
    // Secondary peaks need only 0.1 % of the loudest bin and 1.5 × the mean.
    const float secondaryThreshold = std::max (0.001f * maxPower, 1.5f * mean);
    for (int j = searchLow; j <= searchHigh; ++j)
    {
        if (! isPeak (j) || ! (power[(size_t) j] > secondaryThreshold))
            continue;
        bool nearMain = false;
        for (int i = 0; i < mainPeaks.count; ++i)
            nearMain = nearMain || std::abs (j - mainPeaks.peaks[(size_t) i].bin) <= 1;
        if (! nearMain)
            secondaryPeaks.insert (j, power[(size_t) j]);
    }
    const float secondarySum = refine (secondaryPeaks);
    // Secondary partials move only in frames where the main ones did, and are normalised by their
    // own sum.
    if (tracking)
        track<numSecondary, numSecondary> (secondaryPeaks, secondarySum, secondaryFrequencies.data(), secondaryAmplitudes.data());

    // This frame is the next one's phase reference; whether it counts as valid.
    previous = current;
    // Needs a non-zero, finite loudest bin; push reads this to decide whether a silent row keeps
    // analysing.
    valid = maxPower > 1e-20f && std::isfinite (maxPower);
    ++frames;
}

// Fish 0..3 (mod 8) take all four main partials. Fish 4..7 take four secondary partials with a
// slow amplitude wobble and detune, scaled so their amplitudes sum to 2 · g, where g = 0.3 ×
// drift.
ResonatorTargets FishRowAnalyser::resonatorTargets (int fish, float drift, double seconds) const noexcept
{
    ResonatorTargets t;
    const float d = std::clamp (drift, 0.0f, 1.0f);
    const float g = 0.3f * d;
    const int k = fish % 8;

    if (k < 4)
    {
        for (int m = 0; m < 4; ++m)
        {
            t.frequency[m] = mainFrequencies[(size_t) m];
            // Main amplitudes are doubled at drift 0 and scaled by 1.4 at drift 1.
            t.amplitude[m] = mainAmplitudes[(size_t) m] * 2.0f * (1.0f - g);
        }
        return t;
    }

    float sum = 0.0f;
    for (int m = 0; m < 4; ++m)
    {
        // The windows of four step by two: fish 4 takes 0..3, fish 5 takes 2..5, fish 6 takes 4..7
        // and fish 7 takes 6, 7, 0 and 1.
        const int index = (2 * k - 8 + m) % 8;
        t.frequency[m] = secondaryFrequencies[(size_t) index];
        t.amplitude[m] = std::sqrt (secondaryAmplitudes[(size_t) index]);
        sum += t.amplitude[m];
    }
    if (sum < 1e-7f) // silent secondary partials: the main ones stand in
        for (int m = 0; m < 4; ++m)
        {
            t.frequency[m] = mainFrequencies[(size_t) m];
            t.amplitude[m] = mainAmplitudes[(size_t) m];
        }

    float total = 0.0f;
    for (int m = 0; m < 4; ++m)
    {
        const int a = fish + 3 * m;
        // Each oscillator's phase speed is 0.19..0.406 rad/s, set by (fish + 3m) mod 9; the fish
        // and partial offsets keep the oscillators apart.
        const double e = ((a % 9) * 0.027 + 0.19) * seconds + fish * 1.618 + m * 2.399;
        // Scales each amplitude by 0.6..1.0 over the oscillator's cycle.
        t.amplitude[m] *= (float) (0.8 + 0.2 * std::sin (e));
        // Detunes by up to ±2.5 × drift cents.
        t.frequency[m] *= (float) std::exp2 (std::sin (0.73 * e + 0.8) * 2.5 * d / 1200.0);
        total += t.amplitude[m];
    }
    for (auto& amplitude : t.amplitude)
        amplitude *= 2.0f * g / std::max (total, 1e-20f);
    return t;
}
