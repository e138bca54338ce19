/*
 * Builds a corner's two stretch engines from a prepared impulse and sets its wet calibration gain.
 * prepareCornerEngines makes the raw engine, then either reuses a recent analysis found under a
 * digest of everything the analysis reads, or analyses the impulse itself, holding a process-wide
 * slot when it is long, to get a gain bound and, when a spectral peak exceeds the threshold, a
 * corrected impulse. The processed engine is built from that correction or cloned from the raw
 * engine, and each buffer is freed once its last reader is done.
 */
#include "builder/CornerEnginePreparation.h"
#include "builder/AnalysisCommon.h"

#include "builder/ImpulseCorrection.h"
#include "builder/PeakGainCalibration.h"
#include "builder/PreparedIR.h"
#include "builder/RecentProducts.h"
#include "builder/TransformCache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
    // Shared by every instance in the process: analyses of long impulses in flight.
    std::atomic<std::int32_t> heavyJobsInFlight { 0 };

    using analysis_common::isCancelled;

    /** Holds a heavy-job slot until destroyed, also when an exception passes. */
    class HeavyJobSlotHolder
    {
    public:
        HeavyJobSlotHolder() = default;
        // Destruction gives the slot back only when markHeld was called, so a holder for an
        // impulse that needed no slot, or whose acquisition was cancelled, releases nothing.
        ~HeavyJobSlotHolder() { release(); }

        HeavyJobSlotHolder (const HeavyJobSlotHolder&) = delete;
        HeavyJobSlotHolder& operator= (const HeavyJobSlotHolder&) = delete;

        void markHeld() noexcept { held = true; }

        void release() noexcept
        {
            if (held)
                releaseHeavyJobSlot();
            held = false;
        }

    private:
        bool held = false;
    };

    void freeBuffer (juce::AudioBuffer<float>& buffer)
    {
        // Move-assigning an empty buffer frees the samples (setSize would keep them).
        buffer = juce::AudioBuffer<float>();
    }

    /** What a completed analysis gave: the bound and the corrected impulse (empty when the
        impulse needed no correction). */
    struct RecentAnalysis
    {
        float wetCalibrationGain = 0.0f;
        juce::AudioBuffer<float> corrected;
    };

    /** Everything the analysis, the correction and the calibration read. */
    ContentDigest analysisKeyOf (const PreparedIR& ir, double processingRate, const DecayCompensationTable& table)
    {
        ContentDigestBuilder key;
        // The kind tag keeps these digests apart from other product kinds with equal inputs;
        // because the impulse buffer itself enters the key, it must still hold its samples when
        // the key is made.
        key.addValue (RecentProducts::Kind::cornerAnalysis);
        key.addValue (ir.sourceRate);
        key.addValue (processingRate);
        key.addValue (ir.referenceGain);
        key.addValue (table);
        key.addBuffer (ir.impulse);
        return key.getDigest();
    }
}

double computeCornerStretchRatio (float cornerStretch, float globalStretch, bool tempoSynced, float sourceBpm,
                                  double hostTempo) noexcept
{
    // The product is clamped to 0.0625..6.25 before any tempo scaling, and the scaled result again
    // after.
    const float c = std::clamp (cornerStretch * globalStretch, 0.0625f, 6.25f);

    if (! tempoSynced)
        return static_cast<double> (c);

    const double tempo = std::isfinite (hostTempo) && hostTempo >= 1.0 && hostTempo <= 1000.0 ? hostTempo : 120.0;
    // Example: sourceBpm 100, c 1.0 and host tempo 150 give 100 / 150 = 0.667; a host tempo that
    // is NaN, below 1 or above 1000 is replaced by 120.
    return std::clamp (static_cast<double> (sourceBpm) * static_cast<double> (c) / tempo, 0.0625, 6.25);
}

bool isLargeMachine (const MachineFacts& facts) noexcept
{
    return facts.logicalCpus >= 16 && facts.physicalMemoryMB >= 32768;
}

bool isLargeMachine() noexcept
{
    static const bool large = isLargeMachine (getMachineFacts());
    return large;
}

int getHeavyJobLimit (int impulseLength, bool largeMachine) noexcept
{
    // A limit of 0 tells prepareCornerEngines to take no slot. Otherwise 4 slots up to the medium
    // length and 2 beyond, doubled on a large machine, so a long impulse on a large machine allows
    // 4.
    if (impulseLength < heavyImpulseMinimumLength)
        return 0;

    const int limit = impulseLength <= heavyImpulseMediumLength ? 4 : 2;
    return largeMachine ? 2 * limit : limit;
}

bool acquireHeavyJobSlot (int limit, const std::function<bool()>& shouldCancel)
{
    for (;;)
    {
        if (isCancelled (shouldCancel))
            return false;

        // A failed compare-exchange, when another thread changed the count in between, falls
        // through to the sleep and retries just like a full count.
        auto current = heavyJobsInFlight.load (std::memory_order_relaxed);

        // acquire/release pairs only order the counter itself; the jobs share no data through it.
        if (current < limit
            && heavyJobsInFlight.compare_exchange_strong (current, current + 1, std::memory_order_acq_rel))
            return true;

        // A short sleep rather than a blocking wait, so that cancellation is noticed quickly.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void releaseHeavyJobSlot() noexcept
{
    heavyJobsInFlight.fetch_sub (1, std::memory_order_acq_rel);
}

int getHeavyJobsInFlight() noexcept
{
    return heavyJobsInFlight.load (std::memory_order_relaxed);
}

std::array<float, analysisPointCount> computeAnalysisGains (const DecayCompensationTable& table) noexcept
{
    std::array<float, analysisPointCount> gains {};

    for (int j = 0; j < analysisPointCount; ++j)
    {
        const auto T = static_cast<float> (analysisDecayTime (j));
        // Maps decay time T onto a 0..64 table position: 0.15 s to 3 s logarithmically onto 0..32,
        // 3 s to 12 s onto 32..64; for example T = 6 gives 32 + 32·log(2)/log(4) = 48.
        float p = T <= 3.0f ? 32.0f * std::log (std::max (T, 0.15f) / 0.15f) / std::log (20.0f)
                            : 32.0f * std::log (std::min (T, 12.0f) / 3.0f) / std::log (4.0f) + 32.0f;
        p = std::clamp (p, 0.0f, 64.0f);

        // The index is capped so that i + 1 stays in the table; the fraction p - i then
        // interpolates linearly, so where the table reaches that far p = 48.5 takes the mean of
        // entries 48 and 49.
        const int i = std::min (static_cast<int> (p), decayCompensationSize - 2);
        const float a = table[(size_t) i];
        const float b = table[(size_t) i + 1];
        gains[(size_t) j] = a + (b - a) * (p - static_cast<float> (i));
    }

    return gains;
}

double classifyImpulseTail (const juce::AudioBuffer<float>& impulse, double rate) noexcept
{
    const int m = impulse.getNumSamples();

    // Impulses of at most four seconds get 0, which selects calibrateCorrectedShort and skips
    // refinement; at 48 kHz that is 192000 samples or fewer.
    if (4.0 * rate >= static_cast<double> (m))
        return 0.0;

    const int channels = effectiveChannelCount (impulse);
    if (channels <= 0)
        return 0.4;

    const int q = m / 4;
    const int sparseLimit = m / 16;

    for (int channel = 0; channel < channels; ++channel)
    {
        const float* x = impulse.getReadPointer (channel);
        double head = 0.0, tail = 0.0;

        for (int n = 0; n < q; ++n)
            head += static_cast<double> (x[n]) * static_cast<double> (x[n]);

        for (int n = m - q; n < m; ++n)
            tail += static_cast<double> (x[n]) * static_cast<double> (x[n]);

        if (tail > 0.0 && tail >= 0.01 * head)
            return 0.1;

        // A buffer marked clear holds only zeros: nothing to count.
        if (impulse.hasBeenCleared())
            continue;

        float peak = 0.0f;
        for (int n = 0; n < m; ++n)
            peak = std::max (peak, std::abs (x[n]));

        if (peak == 0.0f)
            continue;

        const float threshold = 0.01f * peak;
        int count = 0;
        int n = 0;

        // Counting stops once sparseLimit samples reach 1% of the peak, so a dense channel is not
        // scanned to the end; only a channel scanned fully with fewer than m/16 such samples
        // counts as sparse.
        for (; n < m && count < sparseLimit; ++n)
            if (std::abs (x[n]) >= threshold)
                ++count;

        if (n == m && count < sparseLimit)
            return 0.1;
    }

    return 0.4;
}

void prepareCornerEngines (PreparedIR& ir, int corner, const CornerEngineSettings& settings,
                           const std::function<bool()>& shouldCancel)
{
    if (isCancelled (shouldCancel))
        return;

    // Nothing sensible can be built without both rates: the record stays untouched (no engine).
    if (! (settings.processingRate > 0.0) || ! (ir.sourceRate > 0.0))
        return;

    const double processingRate = settings.processingRate;
    const double stretch = settings.stretchRatio;
    const auto decay = static_cast<double> (settings.decaySeconds);
    const auto seed = static_cast<std::int32_t> (corner);

    // The raw engine. Its table always comes from the trimmed impulse at its own rate, also when
    // the engine is built from the copy resampled to the processing rate.
    if (ir.processingRateImpulse.getNumSamples() > 0)
    {
        const auto table = computeDecayCompensation (ir.impulse, ir.sourceRate);
        ir.rawEngine = std::make_unique<StretchEngine> (ir.processingRateImpulse, processingRate, processingRate,
                                                        stretch, seed, decay, table.data());
        // The resampled copy's only reader was this engine, so it is released at once.
        freeBuffer (ir.processingRateImpulse);
    }
    else
    {
        ir.rawEngine = std::make_unique<StretchEngine> (ir.impulse, ir.sourceRate, processingRate,
                                                        stretch, seed, decay, nullptr);
    }

    // The wet reference was the unshaped copy's last user.
    if (ir.unshapedImpulse.getNumSamples() > 0)
        freeBuffer (ir.unshapedImpulse);

    // Taken from the engine rather than recomputed, so the digest, the analysis and the processed
    // engine use the raw engine's table whichever branch built it.
    const auto& table = ir.rawEngine->decayCompensation();

    juce::AudioBuffer<float> corrected;
    bool endedEarly = false;

    // The same impulse, table, rates and reference gain give the same bound and correction: an
    // instance preparing what the process analysed lately takes that analysis.
    ContentDigest analysisKey;
    std::shared_ptr<const RecentAnalysis> recent;
    if (settings.shareAnalysis)
    {
        analysisKey = analysisKeyOf (ir, processingRate, table);
        recent = RecentProducts::findAs<RecentAnalysis> (analysisKey);
    }

    if (recent != nullptr)
    {
        ir.wetCalibrationGain = recent->wetCalibrationGain;
    }
    else
    {
        const auto gains = computeAnalysisGains (table);
        const double tail = classifyImpulseTail (ir.impulse, ir.sourceRate);

        // Its scope ends at the block's close, so the slot is returned before the result is shared
        // and the processed engine built.
        HeavyJobSlotHolder slot;
        const int limit = getHeavyJobLimit (ir.impulse.getNumSamples(),
                                            settings.machineFacts.has_value() ? isLargeMachine (*settings.machineFacts)
                                                                              : isLargeMachine());
        if (limit > 0)
        {
            // Cancelled while waiting: the record keeps the raw engine and its trimmed impulse is
            // not freed.
            if (! acquireHeavyJobSlot (limit, shouldCancel))
                return;   // the raw engine stays; nothing else is done

            slot.markHeld();
        }

        // Large transforms of the analysis and the correction yield to the audio callback.
        const ScopedFftDeferral deferral (true);

        const auto analysis = analyseImpulse (ir.impulse, ir.sourceRate, processingRate, gains,
                                              std::max (static_cast<double> (ir.referenceGain), 1.0), tail, shouldCancel);

        // An empty peak spectrum is taken as an analysis that stopped early and treated like
        // cancellation.
        if (analysis.peakSpectrum.empty() || isCancelled (shouldCancel))
        {
            endedEarly = true;
        }
        else
        {
            ir.wetCalibrationGain = computePeakGainBound (analysis.upper);

            const float largestPeak = *std::max_element (analysis.peakSpectrum.begin(), analysis.peakSpectrum.end());

            // Correction only when some peak exceeds the threshold; otherwise an impulse with a
            // non-zero tail class gets a refined bound and a short one keeps the plain bound from
            // computePeakGainBound.
            if (static_cast<double> (largestPeak) > peakCorrectionThreshold)
            {
                corrected = renderCorrectedImpulse (ir.impulse, ir.sourceRate, analysis.peakSpectrum,
                                                    peakCorrectionThreshold, shouldCancel);

                if (corrected.getNumSamples() == 0 || isCancelled (shouldCancel))
                    endedEarly = true;
                else if (tail == 0.0)
                    ir.wetCalibrationGain = calibrateCorrectedShort (analysis.upper, corrected, ir.sourceRate,
                                                                     processingRate, shouldCancel);
                else
                    ir.wetCalibrationGain = calibrateCorrectedLong (ir.impulse, analysis, corrected, ir.sourceRate,
                                                                    processingRate, tail, shouldCancel);
            }
            else if (tail != 0.0)
            {
                ir.wetCalibrationGain = refinePeakGainBound (ir.impulse, analysis, ir.sourceRate, processingRate,
                                                             shouldCancel);
            }
        }
    }   // deferral flag restored, job slot given back

    // After an early end, a non-positive or NaN gain, or a late cancellation, nothing is shared
    // and no processed engine is built; the raw engine remains and ir.impulse is kept.
    if (endedEarly || ! (ir.wetCalibrationGain > 0.0f) || isCancelled (shouldCancel))
        return;

    if (settings.shareAnalysis && recent == nullptr)
    {
        auto product = std::make_shared<RecentAnalysis>();
        product->wetCalibrationGain = ir.wetCalibrationGain;
        product->corrected = std::move (corrected);
        // The size passed counts the corrected samples too, so RecentProducts accounts for the
        // buffer it now holds.
        RecentProducts::keep (analysisKey, product, sizeof (RecentAnalysis) + RecentProducts::bytesOf (product->corrected));
        recent = std::move (product);
    }
    // After the move above the local corrected is empty, so with sharing on the impulse is read
    // back from recent, which also covers a cache hit.
    const auto& correctedImpulse = recent != nullptr ? recent->corrected : corrected;

    if (correctedImpulse.getNumSamples() > 0)
    {
        ir.processedDuration = correctedImpulse.getNumSamples() / ir.sourceRate;
        ir.processedEngine = std::make_unique<StretchEngine> (correctedImpulse, ir.sourceRate, processingRate, stretch,
                                                              seed, decay, table.data());
    }
    else
    {
        // No correction: the processed engine shares the raw engine's partition spectra.
        ir.processedDuration = ir.duration;
        // Offset 0 keeps the raw engine's seed, and processedClonesRaw records that the processed
        // engine is a clone of the raw one.
        ir.processedEngine = StretchEngine::cloneWithSeedOffset (*ir.rawEngine, 0);
        ir.processedClonesRaw = true;
    }

    // Freed last, since the digest, the tail classification and the analyses all read it; every
    // early return above leaves it in place.
    freeBuffer (ir.impulse);
}
