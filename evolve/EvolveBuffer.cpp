/*
 * Holds the loop-length arithmetic that both slots and fish use, and builds buffers: construction
 * clamps the fish count, writes it into the settings and can size each slot.
 */
#include "evolve/EvolveBuffer.h"

EvolveBuffer::EvolveBuffer (double rate, bool allocateAudio, int count)
    : fishCount (juce::jlimit (1, maxFish, count)),
      heldSpectrum ((size_t) heldRecordCount, HeldBin {}),
      sampleRate (rate)
{
    settings[fishCountSetting] = (float) fishCount;

    if (allocateAudio)
        for (int i = 0; i < fishCount; ++i)
            allocateSlot (i);
}

int EvolveBuffer::rawLoopLength (int fish, double rate) noexcept
{
    // The length cycles every eight fish. Fish 0 at 48 kHz gives 0.1 × 48000 = 4800 samples; fish
    // 7 gives 0.18 × 48000 = 8640.
    return (int) (((double) (fish % 8) * 0.08 / 7.0 + 0.1) * rate);
}

int EvolveBuffer::loopLength (int fish, double rate) noexcept
{
    return std::max (512, rawLoopLength (fish, rate));
}

int EvolveBuffer::slotCapacity (int fish, double rate) noexcept
{
    const int raw = rawLoopLength (fish, rate);
    // 640 is the 512 floor plus both 64-sample guards.
    return raw <= 512 ? 640 : raw + 2 * guardSamples;
}

void EvolveBuffer::allocateSlot (int fish)
{
    auto& audio = slots[(size_t) fish].audio;
    audio.setSize (numChannels, slotCapacity (fish, sampleRate), false, false, false);
    audio.clear();
}

void EvolveBuffer::swapPresetState (EvolveBuffer& other) noexcept
{
    presetState.swapWith (other.presetState);
}

void deleteEvolveBuffer (EvolveBuffer* buffer) noexcept
{
    // Members go in reverse order: the preset state, the held spectrum, then the 256 slots'
    // audio in one array destructor.
    delete buffer;
}
