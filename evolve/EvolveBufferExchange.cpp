#include "evolve/EvolveBuffer.h"
#include "evolve/EvolveEngine.h"
#include "evolve/RenderStepHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

/*  The hand-over of captured schools between a file job and the fish, served by the school step
    once per block on the audio thread. Nothing here allocates, frees or locks: an install swaps
    the buffer's loop storage with the fish's (the buffer takes the fish's old storage home to
    its owner, who frees it), a capture copies one fish per block into storage the buffer
    already has. */

namespace
{
constexpr int guard = FishVoice::guard;
constexpr float silentLevel = 1e-8f;

/** Whether a slot's storage can stand in for a fish loop of `length` samples. */
bool holdsLoopOf (const EvolveBufferSlot& slot, int length) noexcept
{
    return slot.audio.getNumChannels() == EvolveBuffer::numChannels && slot.audio.getNumSamples() >= length + 2 * guard;
}
} // namespace

bool EvolveEngine::exchangeEvolveBuffer() noexcept
{
    EvolveBuffer* b = pendingBuffer.load (std::memory_order_acquire);
    if (b == nullptr)
        return false;

    // A buffer made for another rate would give the fish loops of the wrong length.
    if (b->sampleRate != sampleRate)
    {
        handBack (*b, EvolveBuffer::failed);
        return false;
    }

    if (b->loadIntoEngine)
        return installEvolveBuffer (*b);

    captureFishInto (*b);
    return false;
}

void EvolveEngine::handBack (EvolveBuffer& b, int32_t status) noexcept
{
    EvolveBuffer* expected = &b;
    pendingBuffer.compare_exchange_strong (expected, nullptr, std::memory_order_acq_rel);
    b.status.store (status, std::memory_order_release);
}

bool EvolveEngine::installEvolveBuffer (EvolveBuffer& b) noexcept
{
    // Fish still fading out an old loop would click if their storage moved: wait until
    // every fading fish is silent, releasing the fades of those that are.
    for (int f = 0; f < numFish; ++f)
    {
        auto& voice = voices[f];
        if (voice.fadingLoop < 0)
            continue;
        if (voice.level.getCurrentValue() >= silentLevel)
            return false;
        voice.fadingLoop = -1;
    }

    // Each stored fish takes its slot: the slot's loop is swapped into the buffer the fish
    // would have written next and becomes the playing loop; a loop the fish was playing
    // fades out over the usual 20 ms.
    const int count = std::clamp ((int) b.fishCount, 1, numFish);
    for (int i = 0; i < count; ++i)
    {
        auto& voice = voices[i];
        auto& slot = b.slots[(size_t) i];
        const int L = voice.loopLength;
        const bool hasAudio = holdsLoopOf (slot, L);
        const int filled = voice.captureTarget;
        if (hasAudio)
        {
            std::swap (slot.audio, voice.captureBuffers[filled]);
            for (int c = 0; c < 8; ++c)
                voice.sources[filled][c] = { voice.captureBuffers[filled].getReadPointer (2 * c),
                                             voice.captureBuffers[filled].getReadPointer (2 * c + 1) };
        }
        for (auto& identity : voice.captureIdentity)
            identity = -1;

        const bool fading = voice.hasLoop;
        if (fading)
        {
            voice.fadingLoop = voice.playingLoop;
            voice.fadingStart = voice.playingStart;
            voice.fadingStartTime = voice.playingStartTime;
            voice.fadingReadPosition = voice.readPosition;
            voice.fadeCounter = 0;
        }
        voice.playingLoop = filled;
        voice.captureTarget = fading ? 3 - voice.fadingLoop - filled : (filled + 1) % 3;
        voice.playingStart = 0; // the slot's loop starts at its origin
        voice.playingStartTime = voice.captureStartTime = -1;
        voice.writePosition = voice.filled = 0;
        voice.readPosition = (double) (L - voice.crossfadeLength) * std::clamp (slot.phase, 0.0, 1.0);

        const bool captured = slot.captured != 0 && hasAudio;
        voice.hasLoop = captured;
        voice.captureArmed = ! captured;
        voice.capturing = false;

        for (int k = 0; k < numGenes; ++k)
            setGene (i, k, slot.dna[k]);
        locks[(size_t) i].exchange (slot.locked, std::memory_order_relaxed);
        mutationSeeds[(size_t) i].exchange (slot.seed, std::memory_order_relaxed);

        for (int j = 0; j < 3; ++j)
            voice.position[j] = slot.position[j];
        trilinearCornerWeights (voice.position, voice.cornerTargets);
        std::copy (std::begin (voice.cornerTargets), std::end (voice.cornerTargets), std::begin (voice.cornerWeights));

        if (voice.fadingLoop < 0)
        {
            // Nothing to cross-fade from: the new loop fades in from silence over 80 ms.
            voice.level.reset ((int) std::floor (0.08 * sampleRate));
            voice.level.setCurrentAndTargetValue (0.0f);
        }
    }

    // The school starts over around the stored fish: every fish takes the place of stored
    // fish (j mod count), the trails anchor on their mean.
    float placed[numFish][3];
    for (int j = 0; j < numFish; ++j)
        for (int a = 0; a < 3; ++a)
            placed[j][a] = b.slots[(size_t) (j % count)].position[a];
    school.placeFish (placed);
    const auto& published = school.getPublishedFish();
    for (int j = 0; j < numFish; ++j)
        for (int a = 0; a < 3; ++a)
        {
            schoolPositions[j][a] = published[(size_t) j].position[a];
            fishPositions[(size_t) j][(size_t) a].store (schoolPositions[j][a], std::memory_order_relaxed);
        }

    // The stored held spectrum becomes the capture analyser's engaged hold.
    static_assert (sizeof (EvolveBuffer::HeldBin) == sizeof (SpectralBin), "held records are stored bin by bin");
    if (b.hasHeldSpectrum != 0)
        captureAnalyser.installHeldSpectrum (reinterpret_cast<const SpectralBin*> (b.heldSpectrum.data()),
                                             b.heldSpectrum.size(), b.heldFrameStamp);
    else
        captureAnalyser.dropHeldSpectrum();

    // The engine runs on into the next block with the installed school; a capture asked
    // for before the install would overwrite it and is dropped.
    analysersReset = false;
    evolveGeneration.store (b.generation, std::memory_order_release);
    lastEvolveOn = true;
    anyFishSounding = true;
    appliedCapture = captureRequests.load (std::memory_order_acquire);
    handBack (b, EvolveBuffer::complete);
    return true;
}

void EvolveEngine::captureFishInto (EvolveBuffer& b) noexcept
{
    const int count = std::clamp ((int) b.fishCount, 1, numFish);

    // The held spectrum goes with the first fish, when the hold was on and one is held.
    if (b.progress == 0)
    {
        const auto& held = captureAnalyser.getHeldSet();
        const bool take = b.settings[EvolveBuffer::spectralHoldSetting] > 0.5f && captureAnalyser.hasHeldSpectrum()
                          && held.bins.size() == b.heldSpectrum.size();
        if (take)
        {
            std::memcpy (b.heldSpectrum.data(), held.bins.data(), held.bins.size() * sizeof (SpectralBin));
            b.heldFrameStamp = held.generation;
            b.heldValid = b.heldFrozen = 1;
        }
        b.hasHeldSpectrum = take ? 1 : 0;
    }

    // One fish per block: its slot takes the fish's state.
    const int i = std::clamp ((int) b.progress, 0, count - 1);
    b.progress = i + 1;
    auto& voice = voices[i];
    auto& slot = b.slots[(size_t) i];
    const int L = voice.loopLength;
    const double playable = (double) (L - voice.crossfadeLength);
    slot.captured = voice.hasLoop ? 1 : 0;
    slot.locked = locks[(size_t) i].load (std::memory_order_relaxed);
    slot.seed = mutationSeeds[(size_t) i].load (std::memory_order_relaxed);
    const double cycles = voice.readPosition / playable;
    slot.phase = cycles - std::floor (cycles);
    for (int a = 0; a < 3; ++a)
        slot.position[a] = school.getPublishedFish()[(size_t) i].position[a];
    for (int k = 0; k < numGenes; ++k)
        slot.dna[k] = getGene (i, k);

    // The playing loop, rotated so that its origin lands at sample 64, between its guards.
    if (holdsLoopOf (slot, L))
    {
        if (! voice.hasLoop)
        {
            slot.audio.clear();
        }
        else
        {
            const int origin = std::clamp ((int) voice.playingStart, 0, L - 1);
            for (int c = 0; c < 8; ++c)
            {
                const float* from[2] = { voice.sources[voice.playingLoop][c].left, voice.sources[voice.playingLoop][c].right };
                for (int side = 0; side < 2; ++side)
                {
                    float* to = slot.audio.getWritePointer (2 * c + side);
                    const float* loop = from[side] + guard;
                    std::memcpy (to + guard, loop + origin, (size_t) (L - origin) * sizeof (float));
                    std::memcpy (to + guard + (L - origin), loop, (size_t) origin * sizeof (float));
                    std::memcpy (to, to + L, (size_t) guard * sizeof (float));
                    std::memcpy (to + guard + L, to + guard, (size_t) guard * sizeof (float));
                }
            }
        }
    }

    // The last fish completes the capture.
    if (b.progress >= count)
    {
        b.generation = evolveGeneration.load (std::memory_order_acquire);
        handBack (b, EvolveBuffer::complete);
    }
}
