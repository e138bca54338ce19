#include "evolve/SpectralHold.h"
#include "core/Maths.h"
#include "evolve/PeriodicHann.h"

#include <algorithm>
#include <cmath>

namespace
{
using kestrimon::maths::twoPi;
constexpr int holdFrameMask = SpectralHold::frameSize - 1;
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
    for (auto& fft : ffts)
        if (fft == nullptr)
            fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    rings.assign ((size_t) numRows * 2 * frameSize, 0.0f);
    previousRe.assign ((size_t) numRows * 2 * numBins, 0.0f);
    previousIm.assign (previousRe.size(), 0.0f);
    scratch.assign ((size_t) numRows * 2 * frameSize, 0.0f);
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
        const float* source = ring (row, ch);
        for (int n = 0; n < frameSize; ++n)
            buffer[n] = source[(start + n) & holdFrameMask] * window[(size_t) n]; // oldest sample first
        std::fill (buffer + frameSize, buffer + 2 * frameSize, 0.0f);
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
                deviation -= twoPi * std::round (deviation / twoPi);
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
