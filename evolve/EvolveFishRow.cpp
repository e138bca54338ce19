#include "evolve/EvolveEngine.h"
#include "engine/CornerCorrelation.h"
#include "evolve/GrainTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

/*  The fish rows: row r renders fish 8r..8r + 7 for one sub-block on a real-time worker or the
    audio thread. A row writes only its own fish, channels 2r and 2r + 1 of the row buffers,
    its 16 send channels, its envelope channel, its record and its per-row statistics; it reads
    the corner taps, the live wet input and what the school step wrote. No lock, no
    allocation. */

// The per-sample loop in a second copy for x86-64-v3 processors, chosen when the engine is made
// (KernelCpuFeatures::current()): VEX encodings and a rounding instruction for floor shorten
// every sample's chain of dependent steps. The arithmetic is the same (nothing is contracted to
// fused multiply-adds), so both copies give the same bits. Instrumented builds compile both
// copies plainly.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! KESTRIMON_SANITIZER_BUILD
 #define FISH_LOOP_V3 __attribute__ ((target ("arch=x86-64-v3")))
#else
 #define FISH_LOOP_V3
#endif

namespace
{
// Setting slots (EvolveSettings::continuous order).
enum Slot { washSlot = 0, variationSlot, schoolSlot, tuningSlot, panSlot, formantSlot, chorusSlot, decaySlot,
            releaseSlot, sizeSlot, driftSlot, singularitySlot, collapseSlot, mutationSlot };
enum Gene { posX = 0, posY, posZ, tuningGene, panGene, formantGene, chorusGene, decayGene, washGene, behaviorGene, sizeGene };

/** Crossfade position of a loop fade: smoothstep of counter ÷ (0.02 × rate), clamped. */
inline float fadeShape (int counter, float fadeSamples) noexcept
{
    const float t = std::clamp ((float) counter / fadeSamples, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline double wrapLoop (double position, double playable) noexcept
{
    return position >= playable ? position - playable : position;
}

/** The 20 ms hand-over from a fading loop: v := faded + (v − faded) × the fade's position;
    the fading loop advances by `increment` and is released (−1) once the fade is complete. */
inline void crossfadeFromFading (StereoSample& v, StereoSample faded, int32_t& counter, double& readPosition,
                                 int32_t& fadingLoop, double increment, double playable, float fadeSamples) noexcept
{
    const float x = fadeShape (counter++, fadeSamples);
    v.left = faded.left + (v.left - faded.left) * x;
    v.right = faded.right + (v.right - faded.right) * x;
    readPosition = wrapLoop (readPosition + increment, playable);
    if (x >= 1.0f)
        fadingLoop = -1;
}

/** smoother.setTargetValue (target) for aims repeated at every sample: an aim equal to the
    present target (the usual case) is one comparison here instead of the tolerance test,
    which ignores it too. */
inline void aimAt (LinearSmoother& smoother, float target) noexcept
{
    if (target != smoother.getTargetValue())
        smoother.setTargetValue (target);
}

/** A spectral layer's blend aims at 1 while its voice is ready, else 0, and mixes the voice's
    sample into v by its value. */
inline void blendSpectralLayer (StereoSample& v, StereoSample voiced, LinearSmoother& blend, bool ready) noexcept
{
    aimAt (blend, ready ? 1.0f : 0.0f);
    const float b = blend.getNextValue();
    if (b > 0.0f)
    {
        v.left += b * (voiced.left - v.left);
        v.right += b * (voiced.right - v.right);
    }
}

/** The first sample at which a corner tap holds a finite value above 1e-6; n when none. */
int firstSoundIn (const float* const* taps, int n) noexcept
{
    for (int s = 0; s < n; ++s)
        for (int ch = 0; ch < 16; ++ch)
        {
            const float v = taps[ch][s];
            if (std::abs (v) > 1e-6f && std::isfinite (v))
                return s;
        }
    return n;
}

// Rows run on several workers at once and share these buffers, each writing only its own
// channels. getWritePointer also writes the buffer's "is clear" flag, which would be a data race
// between rows: take the channel pointers without touching it (prepare marks the buffers as
// holding data once, on one thread).
float* rowChannel (juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    return const_cast<float*> (buffer.getReadPointer (channel));
}
} // namespace

void EvolveEngine::renderFishRow (int row, const juce::AudioBuffer<float>& cornerOutputs, int n,
                                  const juce::AudioBuffer<float>* processedCornerOutputs) noexcept
{
    if (row < 0 || row >= numRows || n <= 0)
        return;
    const auto& S = effectiveSettings;
    const int fishCount = std::clamp ((int) S.fishCount, 1, numFish);

    // Row start: this row's channels and record begin at silence.
    juce::FloatVectorOperations::clear (rowChannel (rowEnvelopes, row), n);
    for (int k = 0; k < 2; ++k)
        for (auto* buffer : { &rowScratch, &rowOutput, &rowSide, &rowEnergyA, &rowEnergyB })
            juce::FloatVectorOperations::clear (rowChannel (*buffer, 2 * row + k), n);
    auto& record = rowRecords[(size_t) row];
    record = FishRowRecord {};

    if (S.singularity > 1e-6f)
        for (int ch = 0; ch < 16; ++ch)
            juce::FloatVectorOperations::clear (rowChannel (rowSends, 16 * row + ch), n);

    const float* const* taps = cornerOutputs.getArrayOfReadPointers();
    const bool grain = S.spectralEngine == 0;
    int firstSound = n;
    if (S.evolveOn != 0 && grain && cornerOutputs.getNumChannels() >= 16)
    {
        bool waiting = false;
        for (int k = 0; k < fishPerRow; ++k)
            waiting = waiting || (voices[row * fishPerRow + k].captureArmed && ! voices[row * fishPerRow + k].capturing);
        if (waiting)
            firstSound = firstSoundIn (taps, n);
    }
    const bool canCapture = cornerOutputs.getNumChannels() >= 16;
    const float* const* live = processedCornerOutputs != nullptr && processedCornerOutputs->getNumChannels() >= 16
                                   ? processedCornerOutputs->getArrayOfReadPointers() : nullptr;

    for (int k = 0; k < fishPerRow; ++k)
    {
        const int f = row * fishPerRow + k;
        (this->*fishLoop) (voices[f], f, row, canCapture ? taps : nullptr, n, firstSound, live, record);
    }

    // Row end. The row's resonator state for the neighbouring row's banks next block: the
    // mean (× 0.25) over the row's first four fish below the count.
    {
        float state[16] {};
        for (int k = 0; k < 4; ++k)
        {
            const int f = row * fishPerRow + k;
            if (f >= fishCount)
                break;
            float bank[16];
            voices[f].resonators.copyState (bank);
            for (int i = 0; i < 16; ++i)
                state[i] += bank[i];
        }
        for (auto& v : state)
            v *= 0.25f;
        static_assert (sizeof state == sizeof (RowState::bytes), "a row state holds the sixteen resonator floats");
        std::memcpy (nextRowStates[(size_t) row].bytes.data(), state, sizeof state);
    }

    // The drift analyser listens to the row's voices while drift is up.
    if (S.drift > 1e-6f && rowAnalysers[(size_t) row] != nullptr)
        rowAnalysers[(size_t) row]->push (rowChannel (rowScratch, 2 * row), rowChannel (rowScratch, 2 * row + 1), n);

    // Capture statistics of the row's fish, summed by collectRowStats.
    int completed = 0, capturing = 0, waiting = 0;
    float progress = 0.0f;
    const bool counting = S.evolveOn != 0 && grain;
    for (int k = 0; k < fishPerRow; ++k)
    {
        const int f = row * fishPerRow + k;
        if (f >= fishCount)
            break;
        const auto& voice = voices[f];
        completed += voice.hasLoop ? 1 : 0;
        if (counting && voice.captureArmed)
            (voice.capturing ? capturing : waiting) += 1;
        progress += voice.captureArmed ? (float) voice.filled / (float) voice.loopLength : (voice.hasLoop ? 1.0f : 0.0f);
    }
    rowCompleted[(size_t) row].exchange (completed, std::memory_order_relaxed);
    rowCapturing[(size_t) row].exchange (capturing, std::memory_order_relaxed);
    rowWaiting[(size_t) row].exchange (waiting, std::memory_order_relaxed);
    rowProgress[(size_t) row].exchange (progress * 32.0f / (float) fishCount, std::memory_order_relaxed);
}

inline __attribute__ ((always_inline))
void EvolveEngine::renderFish (FishVoice& voice, int f, int row, const float* const* taps, int n, int firstSound,
                               const float* const* live, FishRowRecord& record) noexcept
{
    const auto& S = effectiveSettings;
    const int fishCount = std::clamp ((int) S.fishCount, 1, numFish);
    const bool evolveOn = S.evolveOn != 0;
    const bool spectral = S.spectralEngine != 0;
    const float G = 1.0f / ((float) fishCount * std::sqrt (1.0f + 0.5f * S.mutation));
    const double rate = sampleRate;

    // Level target; a silent fish above the count (or not yet resident) costs nothing more.
    const bool runnable = f < blockRunnableFish;
    const bool spectralRunnable = f < blockSpectralRunnableFish;
    const bool singularityWritable = f < blockSingularityFish;
    auto levelTarget = [&]
    {
        const bool active = evolveOn && f < fishCount && runnable
                            && (spectral || voice.hasLoop || voice.spectralBlend.getCurrentValue() > 0.0f);
        voice.level.setTargetValue (active ? G : 0.0f);
    };
    levelTarget();
    if (f >= fishCount && voice.level.getCurrentValue() < 1e-8f)
        return;

    // A restart of the spectral analysis restarts the spectral voices.
    if (spectralRestarts != voice.restartSeen)
    {
        voice.resetSpectralVoices();
        voice.restartSeen = spectralRestarts;
    }

    // Ramp modes: 1 ms while a control is modulated, else each smoother's slow time.
    auto slotModulated = [this] (int s) { return settingSlots[(size_t) s].parameter != nullptr; };
    const uint8_t* live11 = &geneModulated[(size_t) (numGenes * f)];
    const bool fast = slotModulated (variationSlot) || slotModulated (mutationSlot) || live11[behaviorGene] != 0;
    const bool moving = fast || slotModulated (schoolSlot) || live11[posX] != 0 || live11[posY] != 0 || live11[posZ] != 0;
    const bool tune = fast || slotModulated (tuningSlot) || live11[tuningGene] != 0;
    const bool decayFast = fast || slotModulated (decaySlot) || live11[decayGene] != 0;
    const bool collapseFast = slotModulated (collapseSlot);
    const bool singularityFast = slotModulated (singularitySlot);
    bool* modes = voice.rampModes;
    voice.pitchRatio.setRampMode (tune, modes[FishVoice::pitchRamp], rate, 0.04);
    voice.singularityRatio.setRampMode (tune || singularityFast, modes[FishVoice::singularityRatioRamp], rate, 0.12);
    voice.pan.setRampMode (fast || moving || slotModulated (panSlot) || live11[panGene] != 0, modes[FishVoice::panRamp], rate, 0.04);
    voice.formant.setRampMode (fast || slotModulated (formantSlot) || collapseFast || live11[formantGene] != 0,
                               modes[FishVoice::formantRamp], rate, 0.04);
    voice.decay.setRampMode (decayFast, modes[FishVoice::decayRamp], rate, 0.04);
    voice.loopNorm.setRampMode (decayFast, modes[FishVoice::loopNormRamp], rate, 0.04);
    voice.chorus.setRampMode (fast || slotModulated (chorusSlot) || live11[chorusGene] != 0, modes[FishVoice::chorusRamp], rate, 0.04);
    voice.size.setRampMode (fast || slotModulated (sizeSlot) || live11[sizeGene] != 0, modes[FishVoice::sizeRamp], rate, 0.04);
    voice.collapseRatio.setRampMode (collapseFast, modes[FishVoice::collapseRatioRamp], rate, 0.08);
    voice.collapseAmount.setRampMode (collapseFast, modes[FishVoice::collapseAmountRamp], rate, 0.08);
    voice.singularityGain.setRampMode (singularityFast, modes[FishVoice::singularityGainRamp], rate, 0.2);
    voice.wash.amount.setRampMode (fast || slotModulated (washSlot) || live11[washGene] != 0, voice.wash.fastRamp, rate, 0.1);
    {
        bool lowPassMode = voice.diffuser.fastRamp;
        voice.diffuser.amount.setRampMode (collapseFast, voice.diffuser.fastRamp, rate, 0.04);
        voice.diffuser.lowPass.setRampMode (collapseFast, lowPassMode, rate, 0.04);
    }
    voice.moving = moving;

    // Targets of the block.
    const float* traits = voice.traits;
    voice.wash.setTarget (std::clamp ((1.0f + 0.5f * voice.effectiveGenes[washGene]) * S.wash, 0.0f, 1.0f));
    voice.diffuser.setTargets (S.collapse, rate);
    const float pitchTarget = std::exp2 (traits[FishVoice::pitchSemitones] / 12.0f);
    voice.pitchRatio.setTargetValue (pitchTarget);
    const float interval = (f % 3 == 0) ? -5.0f : 7.0f;
    voice.singularityRatio.setTargetValue (std::clamp (pitchTarget * std::exp2 (interval * S.singularity / 12.0f), 0.5f, 2.0f));
    voice.pan.setTargetValue (std::clamp ((2.0f * voice.position[0] - 1.0f) * 0.7f + traits[FishVoice::panOffset], -1.0f, 1.0f));
    const float q = std::sin (3.1f * voice.smoothedGenes[behaviorGene] + 17.317f * (float) f + 1.7f * voice.smoothedGenes[posX]);
    voice.collapseRatio.setTargetValue (std::exp2 ((1.0f + q) * S.collapse));
    voice.collapseAmount.setTargetValue (collapseAmountFor (S.collapse));
    voice.formant.setTargetValue (std::clamp (traits[FishVoice::formantBase] + 0.8f * S.collapse * q, -1.0f, 1.0f));
    voice.decay.setTargetValue (traits[FishVoice::decaySeconds]);
    voice.chorus.setTargetValue (traits[FishVoice::chorusDepth]);
    {
        const float energy = mixEnergy8 (voice.cornerTargets, similarity);
        const float unity = std::clamp (lastWetUnity, 0.0f, 1.0f);
        voice.cornerNorm.setTargetValue (1.0f + (1.0f / std::sqrt (energy) - 1.0f) * unity);
    }
    if (traits[FishVoice::decaySeconds] != voice.cachedLoopDecay)
    {
        voice.cachedLoopDecay = traits[FishVoice::decaySeconds];
        voice.loopNorm.setTargetValue (loopEnergyGain (voice.loopLength - voice.crossfadeLength, voice.crossfadeLength, rate,
                                                       voice.cachedLoopDecay));
    }
    voice.size.setTargetValue (traits[FishVoice::stereoSize]);

    // Drift resonators: tuned to the row analyser's partials and, for the row's first four
    // fish, coupled to the next row's banks as they were at the end of the last block. A
    // bank at drift 0 that has already ramped out stays off without retuning.
    if ((S.drift > 1e-6f || voice.resonatorsEnabled()) && rowAnalysers[(size_t) row] != nullptr)
    {
        float neighbour[16] {};
        if (f % fishPerRow < 4)
        {
            const int neighbourRow = 8 * (row / 8) + (row + 1) % 8;
            std::memcpy (neighbour, currentRowStates[(size_t) neighbourRow].bytes.data(), sizeof neighbour);
        }
        voice.resonators.setTargets (rowAnalysers[(size_t) row]->resonatorTargets (f, S.drift, elapsedSeconds), S.drift,
                                     traits[FishVoice::decaySeconds], n, neighbour);
    }

    // Per-row constants of the sample loop.
    const GrainKernels kernels { bandDotKernel, dualDotKernel, crossfadeKernel, &getSincTable(), pairKernelFor (bandDotKernel) };
    const GrainLoop loop { voice.loopLength, voice.crossfadeLength, rate };
    const int L = voice.loopLength;
    const double playable = (double) (L - voice.crossfadeLength);
    const float fadeSamples = (float) (0.02 * rate);
    const float weightStep = moving ? onePole1ms : onePole3ms;
    const bool singularityOn = S.singularity > 1e-6f;
    const bool captureAllowed = pendingBuffer.load (std::memory_order_relaxed) == nullptr && evolveOn && ! spectral
                                && f < fishCount && f < blockCaptureFish && taps != nullptr;
    const float sendScale = 1.0f / (float) fishCount;
    const float scratchScale = 32.0f / (float) fishCount;
    const float* window = hannWindow.data();
    const int windowLength = (int) hannWindow.size();
    const float chorusScale = (float) (0.003 * rate);
    const float settingsCollapse = S.collapse;
    const float singularityGainTarget = 30.0f * S.singularity;
    const double secondsPerSample = 1.0 / rate;

    float* envelope = rowChannel (rowEnvelopes, row);
    float* energyA[2] = { rowChannel (rowEnergyA, 2 * row), rowChannel (rowEnergyA, 2 * row + 1) };
    float* energyB[2] = { rowChannel (rowEnergyB, 2 * row), rowChannel (rowEnergyB, 2 * row + 1) };
    float* scratch[2] = { rowChannel (rowScratch, 2 * row), rowChannel (rowScratch, 2 * row + 1) };
    float* out[2] = { rowChannel (rowOutput, 2 * row), rowChannel (rowOutput, 2 * row + 1) };
    float* side[2] = { rowChannel (rowSide, 2 * row), rowChannel (rowSide, 2 * row + 1) };
    float* const* sends = const_cast<float* const*> (rowSends.getArrayOfReadPointers()) + 16 * row;
    const float* rowMakeupA = makeupGainsA.data();
    const float* rowMakeupB = makeupGainsB.data();

    auto resetVoice = [this, &voice]
    {
        voice.resetAfterNonFinite();
        nonFiniteCount.fetch_add (1, std::memory_order_relaxed);
    };

    // The row's sums and peaks run in locals and are stored once: rows on other workers write
    // the records beside this one, and a store per sample made them fight over cache lines.
    double energySum = record.energySum, sideEnergySum = record.sideEnergySum;
    float peakA = record.peakA, peakB = record.peakB, peakC = record.peakC;

    struct CaptureAhead
    {
        int end = 0;        // samples before this one are written
        int nextWrite = -1; // where the write put the next of them
        int target = -1;
    } capture;

    // With the singularity off its gain aims at 0 for the whole block. Aiming once here is the
    // same as aiming at every sample: the gain does not step on the samples before the first
    // that reaches it, and a reset leaves it at 0.
    if (! singularityOn)
        voice.singularityGain.setTargetValue (0.0f);

    for (int s = 0; s < n; ++s)
    {
        // Capture from the first sound, and commit a filled loop.
        if (captureAllowed && voice.captureArmed && voice.captureTarget != voice.fadingLoop)
        {
            if (! voice.capturing && s >= firstSound)
            {
                voice.capturing = true;
                voice.writePosition = voice.filled = 0;
                voice.captureStartTime = (int64_t) previousSampleCounter + s;
            }
            if (voice.capturing)
            {
                // Once under way a capture takes every sample until it fills: its frames up to
                // the fill or the block's end are written at once, and later samples only
                // count, while they land where that write put them (a reset restarts it).
                if (s >= capture.end || voice.writePosition != capture.nextWrite || voice.captureTarget != capture.target)
                {
                    const int count = std::max (1, std::min (n - s, L - voice.filled));
                    voice.writeCaptureFrames (taps, s, count);
                    capture = { s + count, voice.writePosition, voice.captureTarget };
                }
                voice.advanceCapture();
                capture.nextWrite = voice.writePosition;
            }

            if (voice.capturing && voice.filled >= L)
            {
                if (voice.hasLoop)
                {
                    voice.fadingLoop = voice.playingLoop;
                    voice.fadingStart = voice.playingStart;
                    voice.fadingStartTime = voice.playingStartTime;
                    voice.fadingReadPosition = voice.readPosition;
                    voice.fadeCounter = 0;
                }
                voice.readPosition = 0.0;
                const int oldTarget = voice.captureTarget;
                const int oldPlaying = voice.playingLoop;
                voice.playingLoop = oldTarget;
                voice.playingStart = voice.writePosition;
                voice.playingStartTime = voice.captureStartTime;
                voice.captureIdentity[oldTarget] = voice.captureStartTime;
                voice.captureTarget = 3 - oldTarget - oldPlaying;
                voice.writePosition = voice.filled = 0;
                if (! voice.hasLoop)
                {
                    voice.voiceTime = 0.0;
                    voice.chorusSine = 0.0;
                    voice.chorusCosine = 1.0;
                    voice.chorusCount = 0;
                    voice.level.reset ((int) std::floor (0.08 * rate));
                    voice.level.setCurrentAndTargetValue (0.0f);
                    voice.level.setTargetValue (G);
                }
                voice.hasLoop = true;
                voice.captureArmed = false;
                voice.capturing = false;
                // A commit can change the level's aim.
                levelTarget();
            }
        }

        // Gain (level × corner norm), the row envelope, pitch, pan and formant step before the
        // skip below, so a voice that is still silent keeps its ramps moving.
        const float norm = voice.cornerNorm.getNextValue();
        const float a = voice.level.getNextValue();
        const float gain = a * norm;
        envelope[s] = std::max (envelope[s], 64.0f * a);
        const auto P = (float) voice.pitchRatio.getNextValue();
        const float panValue = voice.pan.getNextValue();
        const float phi = voice.formant.getNextValue();

        // Only a voice with something to play, at an audible gain, goes on.
        if (! ((voice.hasLoop || spectral || voice.spectralBlend.getCurrentValue() > 0.0f) && gain >= 1e-8f))
            continue;

        // Corner and send weights glide toward the school's targets.
        for (int c = 0; c < 8; ++c)
        {
            voice.cornerWeights[c] += weightStep * (voice.cornerTargets[c] - voice.cornerWeights[c]);
            voice.sendWeights[c] += weightStep * (voice.sendTargets[c] - voice.sendWeights[c]);
        }

        // Decay, chorus and the chorus oscillator (re-anchored every 1,024 samples).
        const float D = voice.decay.getNextValue();
        const float ch = voice.chorus.getNextValue();
        {
            const double sine = voice.chorusSine * voice.chorusCosW + voice.chorusCosine * voice.chorusSinW;
            const double cosine = voice.chorusCosine * voice.chorusCosW - voice.chorusSine * voice.chorusSinW;
            voice.chorusSine = sine;
            voice.chorusCosine = cosine;
            if (++voice.chorusCount % 1024 == 0)
            {
                const double phase = std::fmod ((double) voice.chorusCount * voice.chorusOmega, 6.283185307179586);
                voice.chorusSine = std::sin (phase);
                voice.chorusCosine = std::cos (phase);
            }
        }
        const double offset = voice.chorusSine * ch * chorusScale;
        const double tableRate = std::clamp (P * (1.0f + 0.025f * ch), 0.5f, 2.0f);

        // Collapse moves the read speed from the pitch P toward P ÷ R by the collapse amount;
        // the singularity layer reads at its own ratio Rs.
        const auto R = (float) voice.collapseRatio.getNextValue();
        const float Pc = P / R;
        const auto Rs = (float) voice.singularityRatio.getNextValue();
        const float c = std::clamp (voice.collapseAmount.getNextValue(), 0.0f, 1.0f);
        const double increment = P + (Pc - P) * c;

        // The playing loop, the fading loop under its 20 ms crossfade, the heads. A
        // Spectral voice that has fully taken over stops reading its loop.
        StereoSample v;
        const bool readLoop = voice.hasLoop
                              && ! (spectral && captureSpectrum != nullptr && voice.spectralBlend.getCurrentValue() >= 1.0f);
        if (readLoop)
            v = readCaptureHeads (voice.grainCache, kernels, loop, voice.sources[voice.playingLoop], voice.cornerWeights,
                                  voice.readPosition, offset, tableRate, D, c, P, Pc, settingsCollapse,
                                  window, windowLength, voice.collapseHeadPhase, voice.playingStart);
        if (voice.fadingLoop >= 0)
        {
            StereoSample faded;
            if (readLoop)
                faded = readCaptureHeads (voice.grainCache, kernels, loop, voice.sources[voice.fadingLoop], voice.cornerWeights,
                                          voice.fadingReadPosition, offset, tableRate, D, c, P, Pc, settingsCollapse,
                                          window, windowLength, voice.collapseHeadPhase, voice.fadingStart);
            crossfadeFromFading (v, faded, voice.fadeCounter, voice.fadingReadPosition, voice.fadingLoop,
                                 increment, playable, fadeSamples);
        }
        if (++voice.collapseHeadPhase >= windowLength)
            voice.collapseHeadPhase = 0;
        voice.readPosition = wrapLoop (voice.readPosition + increment, playable);

        // The loop's energy normalised for its decay.
        const float loopGain = voice.loopNorm.getNextValue();
        v.left *= loopGain;
        v.right *= loopGain;

        // The spectral layer: the first spectral voice resynthesises the capture spectrum
        // under the fish's corner weights and pitch, and takes over once warm.
        // A voice whose pages are not resident yet stays out (silent, not ready).
        if (spectral || voice.spectralBlend.getCurrentValue() > 0.0f)
            blendSpectralLayer (v, spectralRunnable ? voice.takeSpectralSample (0, captureSpectrum, voice.cornerWeights, P, ch,
                                                                                settingsCollapse, D)
                                                    : StereoSample {},
                                voice.spectralBlend,
                                spectralRunnable && captureSpectrum != nullptr && voice.spectralVoiceReady (0)
                                    && ! (! spectral && voice.hasLoop));

        // A non-finite read resets the voice before it reaches any row sum (counted once).
        if (! (std::isfinite (v.left) && std::isfinite (v.right)))
        {
            resetVoice();
            continue;
        }

        // The voice's energy before the makeup.
        {
            const float yL = v.left * gain, yR = v.right * gain;
            energyA[0][s] += yL;
            energyA[1][s] += yR;
            energySum += (double) yL * yL + (double) yR * yR;
            peakA = std::max (peakA, 256.0f * std::max (std::abs (yL), std::abs (yR)));
        }

        // Singularity sends.
        if (singularityOn)
        {
            const float sL = v.left * norm * sendScale, sR = v.right * norm * sendScale;
            for (int k = 0; k < 8; ++k)
            {
                sends[2 * k][s] += sL * voice.sendWeights[k];
                sends[2 * k + 1][s] += sR * voice.sendWeights[k];
            }
        }

        // The main layer's makeup, then the collapse diffusion.
        v.left *= rowMakeupA[s];
        v.right *= rowMakeupA[s];
        voice.diffuser.process (v.left, v.right);

        // The singularity layer: capture the live wet through the send weights, replay.
        if (singularityOn)
        {
            if (live != nullptr && singularityWritable && voice.singularityTarget != voice.singularityFading)
            {
                float m[2] = { 0.0f, 0.0f };
                for (int k = 0; k < 8; ++k)
                {
                    const float l = live[2 * k][s], r = live[2 * k + 1][s];
                    if (std::isfinite (l)) m[0] += voice.sendWeights[k] * l;
                    if (std::isfinite (r)) m[1] += voice.sendWeights[k] * r;
                }
                if (voice.singularityCount > 0 || std::max (std::abs (m[0]), std::abs (m[1])) >= 1e-10f)
                {
                    FishVoice::writeLoopFrame (voice.singularityBuffers[voice.singularityTarget].getArrayOfWritePointers(), 2, m,
                                               voice.singularityWrite, L);
                    if (++voice.singularityWrite >= L)
                        voice.singularityWrite = 0;
                    if (++voice.singularityCount >= L)
                    {
                        if (voice.singularityHasLoop)
                        {
                            voice.singularityFading = voice.singularityPlaying;
                            voice.singularityFadingRead = voice.singularityRead;
                            voice.singularityFadeCounter = 0;
                        }
                        const int oldTarget = voice.singularityTarget;
                        const int oldPlaying = voice.singularityPlaying;
                        voice.singularityPlaying = oldTarget;
                        voice.singularityTarget = 3 - oldTarget - oldPlaying;
                        voice.singularityRead = 0.0;
                        voice.singularityWrite = voice.singularityCount = 0;
                        voice.singularityHasLoop = true;
                    }
                }
            }
            const bool liveSpectral = (spectral || voice.singularityBlend.getCurrentValue() > 0.0f) && liveSpectrum != nullptr;
            aimAt (voice.singularityGain, voice.singularityHasLoop || liveSpectral ? singularityGainTarget : 0.0f);
        }
        const float sg = voice.singularityGain.getNextValue();
        if (sg > 0.0f)
        {
            StereoSample z;
            const bool readSingularity = voice.singularityHasLoop && ! (spectral && voice.singularityBlend.getCurrentValue() >= 1.0f);
            if (readSingularity)
            {
                const auto& playing = voice.singularityBuffers[voice.singularityPlaying];
                z = readGrain (voice.grainCache, kernels, loop, playing.getReadPointer (0), playing.getReadPointer (1),
                               voice.singularityRead, Rs, D, 0);
            }
            if (voice.singularityFading >= 0)
            {
                StereoSample faded;
                if (readSingularity)
                {
                    const auto& fading = voice.singularityBuffers[voice.singularityFading];
                    faded = readGrain (voice.grainCache, kernels, loop, fading.getReadPointer (0), fading.getReadPointer (1),
                                       voice.singularityFadingRead, Rs, D, 0);
                }
                crossfadeFromFading (z, faded, voice.singularityFadeCounter, voice.singularityFadingRead, voice.singularityFading,
                                     Rs, playable, fadeSamples);
            }
            {
                const float currentNorm = voice.loopNorm.getCurrentValue();
                z.left *= currentNorm;
                z.right *= currentNorm;
            }
            if (spectral || voice.singularityBlend.getCurrentValue() > 0.0f)
                blendSpectralLayer (z, spectralRunnable ? voice.takeSpectralSample (1, liveSpectrum, voice.sendWeights, Rs, 0.0f, 0.0f, D)
                                                        : StereoSample {},
                                    voice.singularityBlend,
                                    spectralRunnable && spectral && liveSpectrum != nullptr && voice.spectralVoiceReady (1));
            if (! (std::isfinite (z.left) && std::isfinite (z.right)))
            {
                resetVoice();
                continue;
            }
            const float eL = z.left * sg, eR = z.right * sg;
            const float yL = eL * gain, yR = eR * gain;
            energyB[0][s] += yL;
            energyB[1][s] += yR;
            sideEnergySum += (double) yL * yL + (double) yR * yR;
            peakB = std::max (peakB, 256.0f * std::max (std::abs (yL), std::abs (yR)));
            v.left += eL * rowMakeupB[s];
            v.right += eR * rowMakeupB[s];
        }
        voice.singularityRead = wrapLoop (voice.singularityRead + Rs, playable);

        // The row's scratch (what the drift analysis listens to).
        scratch[0][s] += v.left * scratchScale;
        scratch[1][s] += v.right * scratchScale;

        // Resonators (while enabled), wash, formant.
        if (voice.resonatorsEnabled())
            voice.processResonators (v.left, v.right);
        voice.wash.process (v.left, v.right);
        voice.formantBank.process (v.left, v.right, phi);

        // A non-finite voice resets and is counted once; the row goes on.
        const float fL = v.left * gain, fR = v.right * gain;
        if (! (std::isfinite (v.left) && std::isfinite (v.right) && std::isfinite (gain)))
        {
            resetVoice();
            continue;
        }
        peakC = std::max (peakC, 256.0f * std::max (std::abs (fL), std::abs (fR)));
        voice.sizeStage.process (fL, fR, panValue, voice.size.getNextValue(), side[0] + s, side[1] + s, out[0] + s, out[1] + s);
        voice.voiceTime += secondsPerSample;
    }

    record.energySum = energySum;
    record.sideEnergySum = sideEnergySum;
    record.peakA = peakA;
    record.peakB = peakB;
    record.peakC = peakC;
}

void EvolveEngine::renderFishOnX86_64 (FishVoice& voice, int f, int row, const float* const* taps, int n, int firstSound,
                                      const float* const* live, FishRowRecord& record) noexcept
{
    renderFish (voice, f, row, taps, n, firstSound, live, record);
}

FISH_LOOP_V3
void EvolveEngine::renderFishOnX86_64V3 (FishVoice& voice, int f, int row, const float* const* taps, int n,
                                        int firstSound, const float* const* live, FishRowRecord& record) noexcept
{
    renderFish (voice, f, row, taps, n, firstSound, live, record);
}
#undef FISH_LOOP_V3

void EvolveEngine::useFishLoopFor (const KernelCpuFeatures& features) noexcept
{
    fishLoop = features.x86_64_v3 ? &EvolveEngine::renderFishOnX86_64V3 : &EvolveEngine::renderFishOnX86_64;
}

float EvolveEngine::collapseAmountFor (float collapse) noexcept
{
    if (collapse > 0.999f)
        return 1.0f;
    if (collapse < 1e-5f)
        return 0.0f;
    return collapse;
}
