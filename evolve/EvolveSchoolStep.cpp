#include "evolve/EvolveEngine.h"
#include "evolve/Hashes.h"
#include "evolve/RenderStepHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

/*  The school step: once per sub-block on the audio thread, while the corner rows run. It
    turns the block's settings into everything the fish rows read; no lock, no allocation. */

namespace
{
constexpr int geneDecay = 7, geneWash = 8, geneBehavior = 9, geneSize = 10;
} // namespace

namespace school_step
{
// The fixed phase of every fish's singularity wander, 0.35 sin (2.399963 i), worked out once
// at load instead of three times per fish and block.
const std::array<double, EvolveEngine::numFish> wanderPhases = []
{
    std::array<double, EvolveEngine::numFish> phases {};
    for (int i = 0; i < EvolveEngine::numFish; ++i)
        phases[(size_t) i] = 0.35 * std::sin (2.399963 * i);
    return phases;
}();
} // namespace school_step

bool EvolveEngine::stepSchool (EvolveSettings& settings, const float vectorPoint[3], float motionClock, int n) noexcept
{
    const auto dt = (float) n / (float) sampleRate;
    const float k18 = 1.0f - std::exp (-dt / 0.18f);

    // A stop forces one block with Evolve off.
    const int32_t stops = stopRequests.load (std::memory_order_acquire);
    const bool stopped = stops != appliedStop;
    if (stopped)
    {
        appliedStop = stops;
        settings.evolveOn = 0;
    }

    // A pending buffer: installed into the fish, or one more fish captured into it. This comes
    // first: an install sets what the capture and level decisions below compare with.
    const bool installed = exchangeEvolveBuffer();

    // The block's settings as received, and the fish whose pages are resident.
    blockRunnableFish = runnableFish.load (std::memory_order_acquire);
    blockCaptureFish = std::min (blockRunnableFish, captureRunnableFish.load (std::memory_order_acquire));
    blockSingularityFish = singularityRunnableFish.load (std::memory_order_acquire);
    blockSpectralRunnableFish = spectralRunnableFish.load (std::memory_order_acquire);
    receivedSettings = settings;
    previousSampleCounter = sampleCounter;
    sampleCounter += (uint64_t) n;
    receivedSettings.fishCount = std::clamp (receivedSettings.fishCount, 1, numFish);
    mixLevel.setTargetValue (std::clamp (settings.mix, 0.0f, 1.0f));
    const auto& received = receivedSettings;
    const bool evolveOn = received.evolveOn != 0;
    const int fishCount = received.fishCount;
    const bool spectral = received.spectralEngine != 0;

    // An installed school starts from its own settings and genes, without gliding there.
    if (installed)
    {
        smoothedSettings = received;
        for (int f = 0; f < numFish; ++f)
            for (int k = 0; k < numGenes; ++k)
                voices[f].smoothedGenes[k] = getGene (f, k);
    }

    // The per-sample makeup gains of this block, and the Evolve clock.
    for (int i = 0; i < n; ++i)
    {
        makeupGainsA[(size_t) i] = makeupA.getNextValue();
        makeupGainsB[(size_t) i] = makeupB.getNextValue();
    }
    elapsedSeconds += (double) n / sampleRate;

    // Mutate and randomise requests not served yet.
    if (const int32_t m = mutateRequests.load (std::memory_order_acquire); m != appliedMutate)
    {
        appliedMutate = m;
        mutateSeeds();
    }
    if (const int32_t r = randomiseRequests.load (std::memory_order_acquire); r != appliedRandomise)
    {
        appliedRandomise = r;
        serveRandomise();
    }

    // Drift mutates the seeds every 20 s ÷ drift of Evolve time.
    if (evolveOn && received.drift > 0.0f)
    {
        const double t = elapsedSeconds;
        if ((int64_t) ((t - dt) * received.drift / 20.0) != (int64_t) (t * received.drift / 20.0))
            mutateSeeds();
    }

    // Active count: fish above the received count keep rendering while they ring.
    int g = fishCount;
    for (int k = fishCount; k < numFish; ++k)
        if (voices[k].level.getCurrentValue() > 1e-8f)
            g = k + 1;
    activeFishCount.store (g, std::memory_order_relaxed);
    for (int r = (g + fishPerRow - 1) / fishPerRow; r < numRows; ++r)
    {
        rowCompleted[(size_t) r].store (0, std::memory_order_relaxed);
        rowCapturing[(size_t) r].store (0, std::memory_order_relaxed);
        rowWaiting[(size_t) r].store (0, std::memory_order_relaxed);
        rowProgress[(size_t) r].store (0.0f, std::memory_order_relaxed);
        rowRecords[(size_t) r] = FishRowRecord {};
        nextRowStates[(size_t) r] = RowState {};
    }

    // Switching to the Spectral engine abandons the captures under way.
    if (spectral && ! lastSpectralEngine)
        for (int f = 0; f < numFish; ++f)
            if (voices[f].captureArmed)
            {
                voices[f].capturing = false;
                voices[f].writePosition = voices[f].filled = 0;
            }
    lastSpectralEngine = spectral;

    // Levels follow Evolve on and off: 80 ms in, the release out, 20 ms on a stop.
    if (evolveOn != lastEvolveOn || stopped)
    {
        if (evolveOn && ! lastEvolveOn)
            analysersReset = false;
        const double seconds = stopped ? 0.02 : 0.08;
        for (int f = 0; f < numFish; ++f)
        {
            auto& voice = voices[f];
            const double rampSeconds = (stopped || evolveOn) ? seconds
                                                              : std::clamp ((double) voice.traits[FishVoice::releaseSeconds], 0.04, 6.0);
            const bool sounds = evolveOn && (spectral || voice.hasLoop || voice.spectralBlend.getCurrentValue() > 0.0f);
            const float current = voice.level.getCurrentValue();
            voice.level.reset ((int) std::floor (rampSeconds * sampleRate));
            voice.level.setCurrentAndTargetValue (current);
            voice.level.setTargetValue (sounds ? 1.0f / (float) fishCount : 0.0f);
        }
    }

    // Capture: a request, or Evolve switching on, re-arms every fish (Grain engine only).
    const bool idle = pendingBuffer.load (std::memory_order_acquire) == nullptr;
    const int32_t captures = captureRequests.load (std::memory_order_acquire);
    const bool captureNow = ! spectral && ! installed && idle && (captures != appliedCapture || (evolveOn && ! lastEvolveOn));
    if (idle)
        appliedCapture = captures;
    lastEvolveOn = evolveOn;

    // Nothing on and nothing sounding: the layer rests.
    if (! evolveOn && ! anyFishSounding)
    {
        outputRms.store (0.0f, std::memory_order_relaxed);
        outputPeak.store (0.0f, std::memory_order_relaxed);
        smoothedSettings.singularity = 0.0f;
        smoothedSettings.collapse = 0.0f;
        for (auto& v : displayValues) v.store (0.0f, std::memory_order_relaxed);
        evolveActive.store (false, std::memory_order_relaxed);
        return false;
    }

    // Smoothed settings (a moving host lane wins).
    for (int s = 0; s < EvolveSettings::numContinuous; ++s)
    {
        const auto& slot = settingSlots[(size_t) s];
        float& v = smoothedSettings.continuous (s);
        v = slot.laneActive ? slot.laneValue : v + k18 * (received.continuous (s) - v);
    }

    // The step shuffle glides by the time the render step counted (or by the block).
    stepShuffle.glideForBlock ((double) dt);

    // Effective settings: the smoothed ones under their modulation.
    EvolveSettings m = smoothedSettings;
    for (int s = 0; s < EvolveSettings::numContinuous; ++s)
        m.continuous (s) = settingSlots[(size_t) s].apply (m.continuous (s));
    displayValues[0].store (m.singularity, std::memory_order_relaxed);
    if (m.singularity > 1e-6f && ! singularityStarted.load (std::memory_order_relaxed))
        singularityStarted.store (true, std::memory_order_relaxed);
    displayValues[1].store (m.collapse, std::memory_order_relaxed);
    m.fishCount = received.fishCount;
    m.evolveOn = received.evolveOn;
    m.spectralEngine = received.spectralEngine;
    m.holdOn = received.holdOn;
    m.mix = received.mix;

    // Every active fish's genes, traits, position and weights, and the singularity routing.
    const bool anySounding = placeFish (m, vectorPoint, motionClock, dt, g, captureNow, evolveOn);

    // Capture sharing after placeFish: only fish it left unarmed are safe sources (see
    // shareCaptures).
    shareCaptures (std::max (fishCount, g));

    // Publish the effective settings and whether the rows need a spectrum this block.
    effectiveSettings = m;
    // The spectrum is still needed while a spectral layer fades out after a switch to Grain.
    bool needed = spectral;
    for (int i = 0; i < g && ! needed; ++i)
        needed = voices[i].spectralBlend.getCurrentValue() > 0.0f || voices[i].singularityBlend.getCurrentValue() > 0.0f;
    spectralNeeded = needed;
    evolveActive.store (anySounding, std::memory_order_relaxed);
    return anySounding;
}

bool EvolveEngine::placeFish (const EvolveSettings& m, const float vectorPoint[3], float motionClock, float dt,
                              int g, bool captureNow, bool evolveOn) noexcept
{
    const float k35 = 1.0f - std::exp (-dt / 0.35f);
    const int fishCount = receivedSettings.fishCount;
    const bool spectral = receivedSettings.spectralEngine != 0;

    // Effective genes and trait blocks.
    for (int i = 0; i < g; ++i)
    {
        auto& voice = voices[i];
        const uint32_t seed = mutationSeeds[(size_t) i].load (std::memory_order_relaxed);
        if (! voice.offsetsValid || voice.offsetSeed != seed)
        {
            for (int k = 0; k < numGenes; ++k)
                voice.geneOffsets[k] = (float) (lowbias32 (seed + (uint32_t) k * 0x9E3779B9u) >> 8) * 0x1p-23f - 1.0f;
            voice.offsetSeed = seed;
            voice.offsetsValid = true;
        }

        for (int k = 0; k < numGenes; ++k)
        {
            const int cell = numGenes * i + k;
            const auto& slot = geneSlots[(size_t) cell];
            float& copy = voice.smoothedGenes[k];
            copy = slot.laneActive ? slot.laneValue : copy + k35 * (getGene (i, k) - copy);
            voice.mutationTargets[k] += k35 * (voice.geneOffsets[k] - voice.mutationTargets[k]);
            float value = copy;
            if (geneModulated[(size_t) cell] != 0)
                value = slot.parameter != nullptr ? slot.apply (copy) : modulatedGenes[(size_t) cell];
            const float u = value * (k == geneSize ? 1.0f : m.variation);
            voice.effectiveGenes[k] = u + m.mutation * (voice.mutationTargets[k] - u);
        }

        const float* genes = voice.effectiveGenes;
        if (genes[geneDecay] != voice.decayGeneCached)
        {
            voice.decayGeneCached = genes[geneDecay];
            voice.decayPower = std::exp2 (genes[geneDecay]);
        }
        if (genes[geneSize] != voice.sizeGeneCached)
        {
            voice.sizeGeneCached = genes[geneSize];
            voice.sizePower = std::exp2 (0.7f * genes[geneSize]);
        }

        const float inputs[8] = {
            std::clamp (12.0f * genes[3] + m.tuning, -12.0f, 12.0f),
            std::clamp (0.3f * genes[4] + m.pan, -1.0f, 1.0f),
            std::clamp (m.formant + genes[5], -1.0f, 1.0f),
            0.15f * std::abs (genes[6]) + 0.5f * m.chorus,
            std::clamp (m.decay * voice.decayPower, 0.15f, 12.0f),
            std::clamp (m.release, 0.04f, 6.0f),
            m.size * voice.sizePower,
            genes[geneBehavior],
        };
        if (! voice.traitsValid || std::memcmp (inputs, voice.traitInputs, sizeof inputs) != 0)
        {
            FishVoice::mapTraits (inputs, voice.traits);
            std::memcpy (voice.traitInputs, inputs, sizeof inputs);
            voice.traitsValid = true;
        }
        for (int e = 0; e < 6; ++e)
            fishDisplay[(size_t) i][(size_t) e] = voice.traits[14 + e];
        traitSummaries[0][(size_t) i].store (voice.traits[6], std::memory_order_relaxed);
        traitSummaries[1][(size_t) i].store (voice.traits[11], std::memory_order_relaxed);
        traitSummaries[2][(size_t) i].store (voice.traits[13], std::memory_order_relaxed);
    }

    // The school follows the point unless it has collapsed onto its lattice.
    if (m.collapse < 0.999f)
        school.advance (vectorPoint, dt, motionClock, &fishDisplay[0][0], fishCount);

    // Positions: motion, wobble, school pull, lattice pull and the step shuffle.
    const double t = elapsedSeconds;
    const auto& published = school.getPublishedFish();
    const float pull = m.school * 1.2f + 0.4f;
    const float shuffleAmount = stepShuffle.amount;
    bool anySounding = evolveOn;
    for (int i = 0; i < g; ++i)
    {
        auto& voice = voices[i];
        float* p = schoolPositions[i];
        for (int j = 0; j < 3; ++j)
            p[j] = published[(size_t) i].position[j];

        const double golden = i * 2.399963;
        const double speed = (i % 7) * 0.075 + 0.65;
        const double rate2 = (i % 5) * 0.08 + 0.4;
        const int lattice = (17 + 37 * i) % 64;
        const float behaviour = std::abs (voice.effectiveGenes[geneBehavior]) * 0.35f + m.drift;
        for (int j = 0; j < 3; ++j)
        {
            const auto w1 = (float) (0.03 * std::sin (t * rate2 + golden + j));
            const auto w2 = (float) (voice.traits[12] * std::sin (golden + speed * t * 6.283185307179586 + 1.7 * j));
            const float off = j == 0 ? voice.traits[9] : (j == 2 ? voice.traits[10] : 0.0f);
            const float a = vectorPoint[j];
            const float v = a + pull * (p[j] - a) * voice.traits[8] + 0.3f * voice.effectiveGenes[j];
            const float x = std::clamp (w2 + off + behaviour * w1 + v, 0.01f, 0.99f);
            // Uncollapsed, x + 0 × (target − x) is x itself (x lies in 0.01..0.99, the target is
            // finite): the lattice target and its sine are not needed.
            if (m.collapse == 0.0f && x == x)
            {
                p[j] = x;
            }
            else
            {
                const auto target = (float) (((lattice >> (2 * j)) & 3) * 0.25 + 0.125
                                             + 0.061 * std::sin (golden + (((i + 7 * j) % 11) * 3.7 + 25.0) * t + 2.17 * j));
                p[j] = x + m.collapse * (target - x);
            }
            p[j] += shuffleAmount * (stepShuffle.current[(size_t) i][(size_t) j] - p[j]);
        }

        if (! spectral && (captureNow || (! voice.hasLoop && ! voice.captureArmed)) && i < fishCount && i < blockCaptureFish)
        {
            voice.captureArmed = true;
            voice.capturing = false;
            voice.writePosition = voice.filled = 0;
        }
        anySounding = anySounding || voice.level.getCurrentValue() > 1e-6f;
        radii[i] = voice.traits[FishVoice::radius];
    }

    // Overlapping fish push apart as the school collapses.
    if (m.collapse > 0.001f)
        relaxSchoolOverlaps (schoolPositions, radii, m.collapse, 0.7f * dt, fishCount, g);

    // Corner weights and the singularity send weights.
    for (int i = 0; i < g; ++i)
    {
        auto& voice = voices[i];
        const float* p = schoolPositions[i];
        for (int j = 0; j < 3; ++j)
        {
            voice.position[j] = p[j];
            fishPositions[(size_t) i][(size_t) j].store (p[j], std::memory_order_relaxed);
        }
        trilinearCornerWeights (p, voice.cornerTargets);
        // Without singularity each coordinate moves by a signed zero, which leaves any finite
        // non-zero coordinate as it is: the send weights are the corner weights.
        bool unmoved = m.singularity == 0.0f;
        for (int j = 0; j < 3 && unmoved; ++j)
            unmoved = std::isfinite (p[j]) && p[j] != 0.0f;
        if (unmoved)
        {
            std::copy (voice.cornerTargets, voice.cornerTargets + 8, voice.sendTargets);
            continue;
        }
        const double wander = school_step::wanderPhases[(size_t) i];
        float point[3];
        for (int j = 0; j < 3; ++j)
        {
            point[j] = p[j];
            point[j] += m.singularity * 0.8f
                      * (float) (0.5 + 0.46 * std::sin (1.7 * j + wander + t * (0.21 + 0.043 * j)) - point[j]);
        }
        trilinearCornerWeights (point, voice.sendTargets);
    }

    // The singularity routing, [target][source]: each source corner's sends spread over the
    // corners by the fish that carry them, adding up to 1 per source.
    std::memset (routingMatrix, 0, sizeof routingMatrix);
    if (m.singularity > 1e-6f)
        for (int c = 0; c < 8; ++c)
        {
            double sum = 0.0;
            for (int i = 0; i < fishCount; ++i)
                sum += voices[i].sendTargets[c];
            if (sum > 1e-8)
            {
                for (int r = 0; r < 8; ++r)
                {
                    double acc = 0.0;
                    for (int i = 0; i < fishCount; ++i)
                        acc += (double) voices[i].sendTargets[c] * voices[i].sendTargets[r];
                    routingMatrix[r][c] = (float) (acc / sum);
                }
            }
            else
            {
                routingMatrix[c][c] = 1.0f;
            }
        }
    return anySounding;
}

void EvolveEngine::shareCaptures (int count) noexcept
{
    count = std::min (count, numFish);
    for (int i = 0; i < count; ++i)
    {
        auto& voice = voices[i];
        // Every other place that points sources at the loops points them at the fish's own
        // (preparing the voice, installing a buffer), so only the loops last pointed at another
        // fish's need pointing back.
        auto& shared = sharedSources[(size_t) i];
        for (int b = 0; b < 3; ++b)
            if ((shared >> b) & 1)
                for (int c = 0; c < 8; ++c)
                    voice.sources[b][c] = { voice.captureBuffers[b].getReadPointer (2 * c), voice.captureBuffers[b].getReadPointer (2 * c + 1) };
        shared = 0;
        if (i == 0)
            continue;

        for (const int buffer : { voice.playingLoop, voice.fadingLoop })
        {
            if (buffer < 0 || voice.captureIdentity[buffer] < 0)
                continue;
            if (buffer == voice.playingLoop && ! voice.hasLoop)
                continue;
            const int64_t identity = voice.captureIdentity[buffer];
            // Fish of one loop length that started capturing at the same sample hold the same
            // audio. Only a fish that is not armed is a safe source: it writes nothing this block.
            for (int j = i % fishPerRow; j < i; j += fishPerRow)
            {
                const auto& other = voices[j];
                if (other.captureArmed || other.loopLength != voice.loopLength)
                    continue;
                int match = -1;
                if (other.hasLoop && other.captureIdentity[other.playingLoop] == identity)
                    match = other.playingLoop;
                else if (other.fadingLoop >= 0 && other.captureIdentity[other.fadingLoop] == identity)
                    match = other.fadingLoop;
                if (match >= 0)
                {
                    for (int c = 0; c < 8; ++c)
                        voice.sources[buffer][c] = other.sources[match][c];
                    shared = (uint8_t) (shared | (1 << buffer));
                    break;
                }
            }
        }
    }
}
