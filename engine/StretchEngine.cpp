/*
 * Time-stretches a stereo signal and convolves it with an impulse response. processInput scales
 * each input sample by a decay-compensation gain, stores it in a mirrored input ring and records
 * the stretched-time position, step and per-sample decay rate reached at that sample. Once
 * inputLookahead samples have passed, it resamples the input at each integer position crossed.
 * convolveStretched passes those stretched samples through the kernel and copies them into a
 * mirrored convolved ring, and processOutput reads that ring latencySamples behind, at the
 * recorded positions. Engines built inside a DeferredResidency scope go on a process-wide list
 * until makeResident or makeDeferredResident populates their memory.
 */
#include "engine/StretchEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace
{
constexpr double nepersPer60dB = 6.90775527898;          // ln 1000: amplitude falls 60 dB
constexpr double energyNepersPer60dB = 13.81551055796;   // ln 10^6: energy falls 60 dB
constexpr double maxRatioStepPerSample = 1.0090350448414478;   // 10^(1/256)
// Both masks assume the ring sizes are powers of two, so that index & mask wraps any count,
// including a negative one, into the ring.
constexpr int inputMask = StretchEngine::inputRingSize - 1;
constexpr int convolvedMask = StretchEngine::convolvedRingSize - 1;

// One call produces at most 4,096 stretched samples; rounding in the running position could in
// principle push one more across an integer, so the stretched buffers keep a little slack.
constexpr int stretchedCapacity = StretchEngine::maxStretchedPerCall + 16;
static_assert ((StretchEngine::maxBlockSize + StretchEngine::latencySamples - StretchEngine::inputLookahead)
                       * static_cast<int> (1.0 / StretchEngine::minRatio)
                   + StretchResamplerTables::maxTaps
               <= StretchEngine::convolvedRingSize,
               "the convolved ring must hold every sample an output read can reach");

// Engines whose running state waits to be made resident, under their owners.
thread_local const void* deferringOwner = nullptr;
// Kept equal to the list's size and changed only under deferredLock, but read without it so that
// the destructor and makeDeferredResident can skip the mutex when nothing is listed.
std::atomic<int> deferredCount { 0 };

std::mutex& deferredLock()
{
    static auto* lock = new std::mutex();   // never destroyed: engines may outlive statics
    return *lock;
}

// Holds raw pointers it does not own. An engine leaves the list when it is made resident or
// destroyed.
std::vector<StretchEngine*>& deferredEngines()
{
    static auto* list = new std::vector<StretchEngine*>();
    return *list;
}

/** Takes the engine off the list if it is there. The caller holds deferredLock. */
void unlist (const StretchEngine* engine) noexcept
{
    auto& list = deferredEngines();
    const auto at = std::find (list.begin(), list.end(), engine);
    if (at != list.end())
    {
        list.erase (at);
        // The count drops only when an entry was actually found, so it keeps matching the list's
        // size.
        deferredCount.fetch_sub (1, std::memory_order_relaxed);
    }
}

// A NaN passes through both comparisons unchanged, so callers reject non-finite ratios before they
// get here.
double clampRatio (double r) noexcept
{
    return std::min (std::max (r, StretchEngine::minRatio), StretchEngine::maxRatio);
}

/** T_j's weighted energy of the per-sample energies e (both channels summed). */
} // namespace

//==============================================================================
double decayCompensationTime (int j) noexcept
{
    // Spaces the decay times geometrically. Entries 0 to 32 run from 0.15 s to 3 s (a factor of
    // 20), and entries 32 to 64 run from 3 s to 12 s (a factor of 4). For example, j = 16 gives
    // 0.15 * sqrt(20) ≈ 0.671 s and j = 48 gives 6 s.
    if (j <= 32)
        return 0.15 * std::pow (20.0, static_cast<double> (j) / 32.0);
    return 3.0 * std::pow (4.0, static_cast<double> (j - 32) / 32.0);
}

double decayedEnergy (const DecayEnergyBins& bins, double decaySeconds) noexcept
{
    // Each bin's energy sits at its energy-weighted mean time under an energy envelope that
    // falls 120 dB (amplitude 60 dB) at the decay time.
    double sum = 0.0;
    // Empty bins are skipped, which avoids their 0/0 mean time. Example: a bin with energy 1 and
    // mean time 0.5 s under a 3 s decay keeps exp(-13.8155 * 0.5 / 3) = 0.1 of its energy.
    for (size_t b = 0; b < bins.energy.size(); ++b)
        if (bins.energy[b] > 0.0)
            sum += bins.energy[b] * std::exp (-energyNepersPer60dB * (bins.weightedTime[b] / bins.energy[b]) / decaySeconds);
    return sum;
}

// Splits the impulse's duration into numBins equal time bins. Each bin accumulates the energy of
// at most two channels plus that energy times its time, so decayedEnergy can recover each bin's
// energy-weighted mean time. An empty impulse or a rate that is not positive (NaN included) yields
// all-zero bins.
DecayEnergyBins binImpulseEnergy (const juce::AudioBuffer<float>& impulse, double rate)
{
    DecayEnergyBins bins;
    const int length = impulse.getNumSamples();
    if (length <= 0 || ! (rate > 0.0))
        return bins;

    const int channels = std::min (impulse.getNumChannels(), 2);
    const double duration = (double) length / rate;
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        double e = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const double x = impulse.getSample (ch, i);
            e += x * x;
        }
        // A sample at time t lands in bin floor(t / duration * numBins). The min keeps rounding on
        // the last samples from indexing past the final bin.
        const auto b = (size_t) std::min ((int) (t * (double) DecayEnergyBins::numBins / duration), DecayEnergyBins::numBins - 1);
        bins.energy[b] += e;
        bins.weightedTime[b] += t * e;
    }
    return bins;
}

// Each entry is an amplitude gain sqrt(E(3 s) / E(T_j)). It brings the impulse's energy under
// decay T_j back to its energy under a 3 s decay, so entry 32 (T = 3 s) is 1. The 1e-15 floor
// avoids dividing by zero. A silent impulse therefore gets 0 / 1e-15 = 0, which clamps to 1/16 in
// every entry.
DecayCompensationTable computeDecayCompensation (const juce::AudioBuffer<float>& impulse, double rate)
{
    jassert (rate > 0.0);
    const auto bins = binImpulseEnergy (impulse, rate);
    const double reference = decayedEnergy (bins, 3.0);
    DecayCompensationTable table {};
    for (int j = 0; j < decayCompensationSize; ++j)
    {
        const double e = std::max (decayedEnergy (bins, decayCompensationTime (j)), 1e-15);
        const double gain = std::sqrt (reference / e);
        table[(size_t) j] = static_cast<float> (std::min (std::max (gain, 1.0 / 16.0), 16.0));
    }
    return table;
}

//==============================================================================
double ResamplerTableCache::indexFor (double x) noexcept
{
    // Maps the clamped argument onto table indexes 0 to 32 at eight per octave: 1 gives 32, 0.5
    // gives 24 and 0.0625 gives 0. The last argument is remembered, so a constant ratio costs one
    // comparison rather than a log2.
    const double clamped = std::min (std::max (x, 0.0625), 1.0);
    if (clamped == lastArgument)
        return lastIndex;
    lastArgument = clamped;
    lastIndex = clamped == 1.0 ? 32.0 : std::min (std::max (8.0 * std::log2 (clamped) + 32.0, 0.0), 32.0);
    return lastIndex;
}

//==============================================================================
StretchEngine::StretchEngine (const juce::AudioBuffer<float>& impulse, double impulseRate, double processingRate,
                              double initialRatio, std::int32_t seed, double decaySeconds, const float* decayGains)
{
    // initialiseCommon zeroes decayTable, so the table is filled only after it. startAfresh must
    // come last because it reads the table through decayGainFor and reads sampleRate for its ramp
    // lengths.
    dualDot = selectDualDotKernel();
    dualDotBatch = selectDualDotBatchKernel();
    kernel = std::make_unique<StretchKernel> (impulse, impulseRate, processingRate, kernelChunk);
    sampleRate = processingRate;
    initialiseCommon();

    // decayGains must point to decayCompensationSize values.
    if (decayGains != nullptr)
        std::copy (decayGains, decayGains + decayCompensationSize, decayTable.begin());
    else
        decayTable = computeDecayCompensation (impulse, impulseRate);

    startAfresh (seedOffsetOf (seed), initialRatio, decaySeconds);
    finishConstruction();
}

// Copies the kernel, sample rate and decay table. The new engine starts from the source's initial
// ratio and last decay time, not from its running position or histories. Its seed offset is the
// source's plus extraOffset.
StretchEngine::StretchEngine (const StretchEngine& source, std::int32_t extraOffset)
{
    dualDot = selectDualDotKernel();
    dualDotBatch = selectDualDotBatchKernel();
    kernel = source.kernel->clone();
    sampleRate = source.sampleRate;
    initialiseCommon();
    decayTable = source.decayTable;
    startAfresh (cloneSeedOffset (source, extraOffset), source.initialRatio(), static_cast<double> (source.lastDecayTime));
    finishConstruction();
}

void StretchEngine::useKernelsFor (KernelCpuFeatures features) noexcept
{
    dualDot = selectDualDotKernel (features);
    dualDotBatch = selectDualDotBatchKernel (features);
    kernel->useKernelsFor (features);
}

// Outside a DeferredResidency scope on this thread, the memory is populated at once. Inside one,
// the engine is listed under the scope's owner until makeResident or makeDeferredResident reaches
// it.
void StretchEngine::finishConstruction()
{
    if (deferringOwner == nullptr)
    {
        populateState (true);   // nothing else has the engine yet: all zeros
        return;
    }
    const std::lock_guard<std::mutex> guard (deferredLock());
    deferredEngines().push_back (this);
    residencyOwner = deferringOwner;
    deferredCount.fetch_add (1, std::memory_order_relaxed);
}

// Covers the kernel and all four history vectors with the same flag, so every part of the engine's
// running memory is handled in one call.
void StretchEngine::populateState (bool zerosOnly) const noexcept
{
    kernel->makeResident (zerosOnly);
    for (const auto* h : { &inputHistory[0], &inputHistory[1], &convolvedHistory[0], &convolvedHistory[1] })
        populateFreshZero (*h, zerosOnly);
}

// Saves the thread's previous owner and restores it in the destructor, so scopes nest. Because the
// owner is thread_local, only engines constructed on this thread are deferred.
StretchEngine::DeferredResidency::DeferredResidency (const void* owner) noexcept
    : previous (deferringOwner)
{
    deferringOwner = owner;
}

StretchEngine::DeferredResidency::~DeferredResidency()
{
    deferringOwner = previous;
}

// The engine leaves the list under the lock, but its memory is populated after the lock is
// released, so the global mutex is not held while pages are touched.
void StretchEngine::makeResident (bool zerosOnly) noexcept
{
    {
        const std::lock_guard<std::mutex> guard (deferredLock());
        unlist (this);
        residencyOwner = nullptr;
    }
    populateState (zerosOnly);
}

void StretchEngine::makeDeferredResident (const void* owner) noexcept
{
    // The relaxed read only skips work when nothing is listed; the list itself is examined under
    // the lock.
    if (deferredCount.load (std::memory_order_relaxed) == 0)
        return;
    const std::lock_guard<std::mutex> guard (deferredLock());
    auto& list = deferredEngines();
    for (auto* engine : list)
        if (engine->residencyOwner == owner)
        {
            engine->populateState (false);
            engine->residencyOwner = nullptr;
        }
    // An engine handled above now has a null owner, so one remove_if drops exactly those entries.
    // The count falls by the number removed.
    const auto removed = std::remove_if (list.begin(), list.end(), [] (StretchEngine* e) { return e->residencyOwner == nullptr; });
    deferredCount.fetch_sub ((int) (list.end() - removed), std::memory_order_relaxed);
    list.erase (removed, list.end());
}

void StretchEngine::readResidentState() const noexcept
{
    kernel->readResident();
    for (const auto* h : { &inputHistory[0], &inputHistory[1], &convolvedHistory[0], &convolvedHistory[1] })
        readResidentFreshZero (*h);
}

// Reports the smallest resident fraction among the kernel and the four histories.
double StretchEngine::residentFraction() const noexcept
{
    double least = kernel->residentFraction();
    for (const auto* h : { &inputHistory[0], &inputHistory[1], &convolvedHistory[0], &convolvedHistory[1] })
        least = std::min (least, freshZeroResidentFraction (*h));
    return least;
}

std::unique_ptr<StretchEngine> StretchEngine::cloneWithSeedOffset (const StretchEngine& source, std::int32_t extraOffset)
{
    return std::make_unique<StretchEngine> (source, extraOffset);
}

// Unlisting here means makeDeferredResident never reaches a destroyed engine.
StretchEngine::~StretchEngine()
{
    if (deferredCount.load (std::memory_order_relaxed) == 0)
        return;   // none listed, this one included (it was counted before it could be destroyed)
    const std::lock_guard<std::mutex> guard (deferredLock());
    unlist (this);
}

// Each history is twice its ring size. The second half mirrors the first, so a resampler read that
// starts near the ring's end runs on contiguously instead of wrapping. positions, steps and
// decayPerSample hold one entry per input ring slot, indexed by input count & inputMask.
void StretchEngine::initialiseCommon()
{
    decayTable.fill (0.0f);
    stretchedBlock.setSize (2, stretchedCapacity);
    tables = &getStretchResamplerTables();

    // Fresh zeros, not written (see the class comment).
    for (auto& h : inputHistory)
        h.resize (2 * (size_t) inputRingSize);
    for (auto& h : convolvedHistory)
        h.resize (2 * (size_t) convolvedRingSize);
    historiesWritten = false;
    positions.assign ((size_t) inputRingSize, 0.0);
    steps.assign ((size_t) inputRingSize, 1.0);
    decayPerSample.assign ((size_t) inputRingSize, 0.0);
}

// The multiplication is done unsigned, so a large seed wraps modulo 2^32 rather than overflowing a
// signed value. For example, seed 3 gives an offset of 12,288.
std::int32_t StretchEngine::seedOffsetOf (std::int32_t seed) noexcept
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (seed) * 4096u);
}

std::int32_t StretchEngine::cloneSeedOffset (const StretchEngine& source, std::int32_t extraOffset) noexcept
{
    // The offsets are added modulo 2^32, for the same reason as in seedOffsetOf.
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (source.seedOffset) + static_cast<std::uint32_t> (extraOffset));
}

double StretchEngine::initialRatio() const noexcept
{
    // Falls back to 1 whenever the stored step is not positive.
    return initialStep > 0.0 ? 1.0 / initialStep : 1.0;
}

// Everything but the kernel's spectra, the decay table and the memory: what a constructor sets
// after making those, so that a renewed engine and a new one cannot drift apart.
void StretchEngine::startAfresh (std::int32_t newSeedOffset, double ratio, double decaySeconds) noexcept
{
    seedOffset = newSeedOffset;
    inputTableCache = {};
    outputTableCache = {};
    std::fill (std::begin (stretchedDecay), std::end (stretchedDecay), 0.0);
    std::fill (std::begin (scratchKernel), std::end (scratchKernel), 0.0f);
    stretchedBlock.clear();
    stretchAnimated = decayAnimated = gainAnimated = false;

    // The decay smoother has to be set before reset, because reset fills decayPerSample from the
    // smoother's current value. A decay time of zero or less leaves the rate at 0 and the gain at
    // 1.
    setInitialDecay (decaySeconds);
    lastDecayTime = static_cast<float> (decaySeconds);
    gainSmoother.reset (decayRampLength (false));
    gainSmoother.setCurrentAndTargetValue (decaySeconds > 0.0 ? decayGainFor (lastDecayTime) : 1.0f);

    reset (sampleRate, ratio);
}

void StretchEngine::renew (double ratio, std::int32_t seed, double decaySeconds) noexcept
{
    startAfresh (seedOffsetOf (seed), ratio, decaySeconds);
}

void StretchEngine::renewAsCloneOf (const StretchEngine& source, std::int32_t extraOffset) noexcept
{
    jassert (&source != this && source.sampleRate == sampleRate);
    startAfresh (cloneSeedOffset (source, extraOffset), source.initialRatio(), static_cast<double> (source.lastDecayTime));
}

void StretchEngine::setInitialDecay (double decaySeconds) noexcept
{
    decaySmoother.reset (decayRampLength (false));
    // Stores the decay as a rate in nepers per second: T = 2 s gives 6.9078 / 2 ≈ 3.454. reset and
    // processInput divide it by the sample rate to get a per-sample figure.
    decaySmoother.setCurrentAndTargetValue (decaySeconds > 0.0 ? nepersPer60dB / decaySeconds : 0.0);
}

int StretchEngine::ratioRampLength (bool animated) const noexcept
{
    // The ramp lasts 20 ms at rest or 1 ms when animated, measured at no less than 25,600 Hz. At
    // 48 kHz that is 960 or 48 samples. At 22,050 Hz it is 512 or 25.
    return static_cast<int> (std::floor ((animated ? 0.001 : 0.02) * std::max (25600.0, sampleRate)));
}

int StretchEngine::decayRampLength (bool animated) const noexcept
{
    // Unlike the ratio ramp, this one uses the sample rate as it is: 960 or 48 samples at 48 kHz.
    return static_cast<int> (std::floor ((animated ? 0.001 : 0.02) * sampleRate));
}

void StretchEngine::reset (double newSampleRate, double ratio) noexcept
{
    sampleRate = newSampleRate;
    // A non-finite ratio becomes 1, and any other ratio is clamped to [minRatio, maxRatio].
    ratio = std::isfinite (ratio) ? clampRatio (ratio) : 1.0;

    lastRatio = ratio;
    stretchAnimated = false;
    ratioSmoother.reset (ratioRampLength (false));
    ratioSmoother.setCurrentAndTargetValue (ratio);

    inputCount = 0;
    // The stretched count and the running position both start at the seed offset, so the first
    // stretched sample produced is sample seedOffset.
    stretchedCount = seedOffset;
    initialStep = 1.0 / ratio;
    position = static_cast<double> (seedOffset);

    // Untouched histories are all zero: clearing them would only fault their pages in.
    if (historiesWritten)
    {
        for (auto& h : inputHistory)
            std::fill (h.begin(), h.end(), 0.0f);
        for (auto& h : convolvedHistory)
            std::fill (h.begin(), h.end(), 0.0f);
        historiesWritten = false;
    }
    std::fill (positions.begin(), positions.end(), 0.0);
    std::fill (steps.begin(), steps.end(), initialStep);
    std::fill (decayPerSample.begin(), decayPerSample.end(), decaySmoother.getCurrentValue() / sampleRate);

    // Each seed starts the kernel as if seed * 4,096 silent samples had passed, so the large
    // transforms of the eight corners fall on different samples.
    kernel->reset();
    // Clamped at zero because a wrapped seed offset can be negative.
    kernel->setPartitionPhase (std::max (0, static_cast<int> (seedOffset)));
}

//==============================================================================
float StretchEngine::decayGainFor (float T) const noexcept
{
    const double t = static_cast<double> (T);
    double x = t <= 3.0 ? 32.0 * std::log (std::max (t, 0.15) / 0.15) / std::log (20.0)
                        : 32.0 + 32.0 * std::log (std::min (t, 12.0) / 3.0) / std::log (4.0);
    x = x > 0.0 ? std::min (x, 64.0) : 0.0;   // also maps a NaN to the first entry
    const int i = std::min (static_cast<int> (x), 63);
    const float frac = static_cast<float> (x - static_cast<double> (i));
    return decayTable[(size_t) i] + frac * (decayTable[(size_t) i + 1] - decayTable[(size_t) i]);
}

// A negative index extrapolates backwards at the initial step from seedOffset, which lines up with
// sample 0, whose position is seedOffset. A non-negative index must fall within the last
// inputRingSize samples written.
double StretchEngine::positionOf (std::int64_t index) const noexcept
{
    if (index < 0)
        return static_cast<double> (index) * initialStep + static_cast<double> (seedOffset);
    return positions[(size_t) (index & inputMask)];
}

// tableIndex selects a pair of adjacent tables (z and z2) with a fraction d between them. The
// fractional part of x selects one of 256 phase rows (p) with a remainder phi. Reads that land on
// a stored row are queued for a batched dot product. Blended reads are computed at once, because
// scratchKernel is shared between them.
void StretchEngine::queueRead (const float* left, const float* right, std::int64_t mask, double x, double tableIndex,
                               float* destLeft, float* destRight, int slot, bool scaled, float gain) noexcept
{
    const int z = static_cast<int> (tableIndex);
    const double d = tableIndex - static_cast<double> (z);
    const int z2 = std::min (z + 1, StretchResamplerTables::numTables - 1);
    const auto& table = (*tables)[z];
    const int taps = table.taps;

    const double base = std::floor (x);
    const double f = x - base;
    // Example: f = 0.3 gives f * 256 = 76.8, so p = 76 and phi = 0.8.
    const int p = std::min (static_cast<int> (f * 256.0), 255);
    const double phi = f * 256.0 - static_cast<double> (p);
    // The read window is centred on base. For example, base 100 with 32 taps starts at 85 and ends
    // at 116. The mirrored half of the ring lets the window run past the ring's end.
    const std::int64_t start = (static_cast<std::int64_t> (base) - taps / 2 + 1) & mask;

    const float* k;
    if (d < 1e-7 && phi < 1e-7)
    {
        k = table.row (p);
    }
    else if (d < 1e-7 && phi > 0.9999999)
    {
        k = table.row (p + 1);
    }
    else
    {
        // Blend the two phase rows of this table and, weighted by d, those of the next
        // (shorter) table centred on the same tap.
        using FVO = juce::FloatVectorOperations;
        const auto& next = (*tables)[z2];
        const int nextTaps = next.taps;
        // The shorter table is shifted by half the difference in tap counts, so both tables share
        // the same centre tap.
        const int offset = (taps - nextTaps) / 2;
        FVO::copyWithMultiply (scratchKernel, table.row (p), static_cast<float> ((1.0 - d) * (1.0 - phi)), taps);
        FVO::addWithMultiply (scratchKernel, table.row (p + 1), static_cast<float> ((1.0 - d) * phi), taps);
        FVO::addWithMultiply (scratchKernel + offset, next.row (p), static_cast<float> (d * (1.0 - phi)), nextTaps);
        FVO::addWithMultiply (scratchKernel + offset, next.row (p + 1), static_cast<float> (d * phi), nextTaps);

        // The next blend overwrites the scratch row: this read cannot wait.
        const auto y = dualDot (left + start, right + start, scratchKernel, taps);
        destLeft[slot] = scaled ? y.first * gain : y.first;
        destRight[slot] = scaled ? y.second * gain : y.second;
        return;
    }

    // The batch kernel takes one tap count for all its reads, so a change of table flushes the
    // queue, as does a full queue. The destinations and the scaled flag are taken from the latest
    // call. Each stage flushes before the next one starts, so one batch never mixes stages.
    if (pending.count == PendingReads::capacity || (pending.count > 0 && pending.taps != taps))
        flushReads();
    const int r = pending.count++;
    pending.reads[r] = { left + start, right + start, k };
    pending.slots[r] = slot;
    pending.gains[r] = gain;
    pending.destLeft = destLeft;
    pending.destRight = destRight;
    pending.scaled = scaled;
    pending.taps = taps;
}

void StretchEngine::flushReads() noexcept
{
    if (pending.count == 0)
        return;
    // Results come back interleaved, as left then right for each read.
    float sums[2 * PendingReads::capacity];
    dualDotBatch (pending.reads, pending.count, pending.taps, sums);
    for (int r = 0; r < pending.count; ++r)
    {
        const float l = sums[2 * r], rr = sums[2 * r + 1];
        const int slot = pending.slots[r];
        pending.destLeft[slot] = pending.scaled ? l * pending.gains[r] : l;
        pending.destRight[slot] = pending.scaled ? rr * pending.gains[r] : rr;
    }
    pending.count = 0;
}

//==============================================================================
void StretchEngine::retimeRamps (bool newStretchAnimated, bool newDecayAnimated) noexcept
{
    if (newStretchAnimated != stretchAnimated)
    {
        stretchAnimated = newStretchAnimated;
        const double target = ratioSmoother.getTargetValue();
        ratioSmoother.reset (ratioRampLength (stretchAnimated));
        ratioSmoother.setCurrentAndTargetValue (lastRatio);
        ratioSmoother.setTargetValue (target);
    }

    if (newDecayAnimated != decayAnimated)
    {
        decayAnimated = newDecayAnimated;
        const double current = decaySmoother.getCurrentValue();
        const double target = decaySmoother.getTargetValue();
        decaySmoother.reset (decayRampLength (decayAnimated));
        decaySmoother.setCurrentAndTargetValue (current);
        decaySmoother.setTargetValue (target);
    }

    // The gain ramp follows the decay's animation flag, but it tracks that flag in a separate
    // field.
    if (newDecayAnimated != gainAnimated)
    {
        gainAnimated = newDecayAnimated;
        const float current = gainSmoother.getCurrentValue();
        const float target = gainSmoother.getTargetValue();
        gainSmoother.reset (decayRampLength (gainAnimated));
        gainSmoother.setCurrentAndTargetValue (current);
        gainSmoother.setTargetValue (target);
    }
}

void StretchEngine::process (juce::AudioBuffer<float>& buffer, int numSamples, const float* ratios,
                             const float* decays, bool newStretchAnimated, bool newDecayAnimated) noexcept
{
    // Output for this block is read against the input count as it stood before the block, taking
    // latencySamples into account.
    const std::int64_t startCount = inputCount;
    processInput (buffer, numSamples, ratios, decays, newStretchAnimated, newDecayAnimated);
    processOutput (buffer, numSamples, startCount);
}

void StretchEngine::processInput (const juce::AudioBuffer<float>& buffer, int numSamples, const float* ratios,
                                  const float* decays, bool newStretchAnimated, bool newDecayAnimated) noexcept
{
    jassert (numSamples >= 0 && numSamples <= maxBlockSize && buffer.getNumChannels() >= 2);
    retimeRamps (newStretchAnimated, newDecayAnimated);
    // Also clamps the count in builds where the assertion is compiled out.
    numSamples = std::min (std::max (numSamples, 0), maxBlockSize);
    if (numSamples == 0)
        return;
    // Once set, this makes the next reset clear the histories.
    historiesWritten = true;

    const float* in[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
    float* stretched[2] = { stretchedBlock.getWritePointer (0), stretchedBlock.getWritePointer (1) };
    const std::int64_t firstStretched = stretchedCount;
    int produced = 0;
    // At rest the ratio, the decay time and the decay rate repeat from sample to sample: their
    // divisions are taken again only when the value divided changes (the same quotients).
    double stepRatio = -1.0, stepOfRatio = 1.0;
    // The NaN and -1 starting values never compare equal to a real rate, time or ratio, so the
    // first sample always computes its quotients.
    double decayRate = std::numeric_limits<double>::quiet_NaN(), decayOfRate = 0.0;
    float targetTime = std::numeric_limits<float>::quiet_NaN();
    double targetRate = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const std::int64_t m = inputCount;
        const int slot = static_cast<int> (m & inputMask);

        // A non-finite control value would poison the running position for good: keep the
        // previous target instead.
        double r = ratios != nullptr ? static_cast<double> (ratios[i]) : ratioSmoother.getTargetValue();
        if (! std::isfinite (r))
            r = ratioSmoother.getTargetValue();
        ratioSmoother.setTargetValue (clampRatio (r));
        double v = ratioSmoother.getNextValue();
        // While animated, the ratio may change by at most a factor of 10^(1/256) per sample, so a
        // tenfold change takes at least 256 samples.
        if (stretchAnimated)
            v = std::min (std::max (v, lastRatio / maxRatioStepPerSample), lastRatio * maxRatioStepPerSample);
        lastRatio = v;

        if (v != stepRatio)
        {
            stepRatio = v;
            stepOfRatio = 1.0 / v;
        }
        const double step = stepOfRatio;
        // The first sample keeps the starting position, seedOffset. Each later sample advances it
        // by 1/ratio. For example, ratio 2 gives a step of 0.5, which produces one stretched
        // sample per two input samples.
        if (m > 0)
            position += step;
        positions[(size_t) slot] = position;
        steps[(size_t) slot] = step;

        // Non-finite decay values are ignored. Finite ones are clamped to [minDecaySeconds,
        // maxDecaySeconds] before their rate becomes the smoother's target.
        const bool decayGiven = decays != nullptr && std::isfinite (decays[i]);
        if (decayGiven)
        {
            const float t = std::min (std::max (decays[i], minDecaySeconds), maxDecaySeconds);
            if (! (t == targetTime))
            {
                targetTime = t;
                targetRate = nepersPer60dB / static_cast<double> (t);
            }
            decaySmoother.setTargetValue (targetRate);
        }
        const double rate = decaySmoother.getNextValue();
        if (! (rate == decayRate))
        {
            decayRate = rate;
            decayOfRate = rate / sampleRate;
        }
        decayPerSample[(size_t) slot] = decayOfRate;

        // The gain is re-targeted only when the raw decay value changes. decayGainFor does its own
        // clamping to [0.15, 12] s.
        if (decayGiven && decays[i] != lastDecayTime)
        {
            lastDecayTime = decays[i];
            gainSmoother.setTargetValue (decayGainFor (lastDecayTime));
        }
        const float g = gainSmoother.getNextValue();

        for (int c = 0; c < 2; ++c)
        {
            // The compensation gain is applied on the way into the ring. Writing both halves keeps
            // the mirror equal to the ring.
            const float x = in[c][i] * g;
            inputHistory[c][(size_t) slot] = x;
            inputHistory[c][(size_t) slot + inputRingSize] = x;
        }

        if (m >= inputLookahead)
        {
            // Stretched samples k with P(m - 449) < k <= P(m - 448), each read at the fractional
            // input index where the position reaches k. The reads end at most 432 samples past
            // m - 448, inside the input already written.
            const std::int64_t j = m - inputLookahead - 1;
            const double a = positionOf (j);
            const double kEnd = positionOf (m - inputLookahead);
            const double s = kEnd - a;

            // Emits every integer position k up to kEnd. Each read happens at j + (k - a) / s, the
            // input index where the position reaches k by linear interpolation. Example: a = 10.8
            // and kEnd = 11.3 give s = 0.5; k = 11 gives offset 0.2 and x = j + 0.4. The capacity
            // cap bounds a single call.
            while (kEnd >= static_cast<double> (stretchedCount) && produced < stretchedCapacity)
            {
                // A span of exactly 1 (ratio 1 at rest) divides exactly: the quotient is the
                // dividend, without the division's wait.
                const double offset = static_cast<double> (stretchedCount) - a;
                const double x = (s == 1.0 ? offset : offset / s) + static_cast<double> (j);
                const double index = inputTableCache.indexFor (s);
                queueRead (inputHistory[0].data(), inputHistory[1].data(), inputMask, x, index,
                           stretched[0], stretched[1], produced, false, 1.0f);

                const double b = std::floor (x);
                const double f = static_cast<double> (static_cast<float> (x - b));
                const std::int64_t bi = static_cast<std::int64_t> (b);
                // The decay rate is interpolated between the two input samples around x, using
                // their per-sample rates.
                const double d0 = decayPerSample[(size_t) (bi & inputMask)];
                const double d1 = decayPerSample[(size_t) ((bi + 1) & inputMask)];
                stretchedDecay[produced] = d0 + (d1 - d0) * f;

                ++stretchedCount;
                ++produced;
            }
        }

        ++inputCount;
    }
    // convolveStretched reads stretchedBlock, so any reads still queued must land there first.
    flushReads();

    if (produced > 0)
        convolveStretched (produced, firstStretched);
}

// Runs the stretched samples through the kernel in pieces of at most kernelChunk, each paired with
// its own slice of decay rates. It then copies them into the convolved ring at firstStretched &
// convolvedMask. A copy splits at the ring's end. Example: 100 samples starting 30 slots before
// the end are written as a run of 30, then a run of 70 at slot 0, and the second run is also
// mirrored up to maxTaps - 1 slots.
void StretchEngine::convolveStretched (int count, std::int64_t firstStretched) noexcept
{
    juce::dsp::AudioBlock<float> block (stretchedBlock);
    for (int offset = 0; offset < count; offset += kernelChunk)
    {
        const int n = std::min (kernelChunk, count - offset);
        auto chunk = block.getSubBlock ((size_t) offset, (size_t) n);
        juce::dsp::ProcessContextReplacing<float> context (chunk);
        kernel->process (context, stretchedDecay + offset);
    }

    // Into the mirrored ring in at most two runs per copy. A read starts inside the ring and
    // spans at most maxTaps samples, so only the first maxTaps - 1 slots past the end are ever
    // read: the mirror copies the ring's head alone.
    constexpr int mirrored = StretchResamplerTables::maxTaps - 1;
    for (int c = 0; c < 2; ++c)
    {
        const float* src = stretchedBlock.getReadPointer (c);
        float* ring = convolvedHistory[c].data();
        int done = 0;
        while (done < count)
        {
            const int index = static_cast<int> ((firstStretched + done) & convolvedMask);
            const int run = std::min (count - done, convolvedRingSize - index);
            std::memcpy (ring + index, src + done, sizeof (float) * (size_t) run);
            if (index < mirrored)
                std::memcpy (ring + index + convolvedRingSize, src + done,
                             sizeof (float) * (size_t) std::min (run, mirrored - index));
            done += run;
        }
    }
}

// Output sample i reads the convolved ring at the position that input sample startCount -
// latencySamples + i reached. Samples before the first input are extrapolated as in positionOf.
// Each read is scaled by 1/sqrt(step). The inverse step, which is the ratio, selects the resampler
// table.
void StretchEngine::processOutput (juce::AudioBuffer<float>& buffer, int numSamples, std::int64_t startCount) noexcept
{
    jassert (numSamples >= 0 && buffer.getNumChannels() >= 2);
    float* out[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    // The step repeats at rest: its gain and inverse are taken again only when it changes.
    double gainStep = -1.0, inverseStep = 1.0;
    float stepGain = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const std::int64_t n = startCount - latencySamples + i;
        double pos, step;
        if (n < 0)
        {
            pos = static_cast<double> (n) * initialStep + static_cast<double> (seedOffset);
            step = initialStep;
        }
        else
        {
            pos = positions[(size_t) (n & inputMask)];
            step = steps[(size_t) (n & inputMask)];
        }

        // sqrt (ratio) keeps the level of a diffuse tail whose energy is spread over ratio times
        // as many samples.
        if (step != gainStep)
        {
            gainStep = step;
            stepGain = static_cast<float> (1.0 / std::sqrt (step));
            inverseStep = 1.0 / step;
        }
        queueRead (convolvedHistory[0].data(), convolvedHistory[1].data(), convolvedMask, pos,
                   outputTableCache.indexFor (inverseStep), out[0], out[1], i, true, stepGain);
    }
    flushReads();
}

// Checks whether the next numSamples outputs, counted from the current input count, would find
// every tap they need already convolved. A read starting at floor(pos) - taps/2 + 1 ends at
// floor(pos) + taps/2, which must lie below stretchedCount. Working on a copy of the cache keeps
// the method const. Counts above latencySamples are refused.
bool StretchEngine::canProduce (int numSamples) const noexcept
{
    if (numSamples < 1 || numSamples > latencySamples)
        return false;

    ResamplerTableCache cache = outputTableCache;
    for (int i = 0; i < numSamples; ++i)
    {
        const std::int64_t n = inputCount - latencySamples + i;
        double pos, step;
        if (n < 0)
        {
            pos = static_cast<double> (n) * initialStep + static_cast<double> (seedOffset);
            step = initialStep;
        }
        else
        {
            pos = positions[(size_t) (n & inputMask)];
            step = steps[(size_t) (n & inputMask)];
        }

        const int taps = (*tables)[static_cast<int> (cache.indexFor (1.0 / step))].taps;
        if (static_cast<std::int64_t> (std::floor (pos)) + taps / 2 >= stretchedCount)
            return false;
    }
    return true;
}
