#pragma once

#include "builder/CornerSource.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

/** The built-in impulses: eight noises and eight rooms, one of each per corner index.

    Both families are stereo at 24,000 Hz and fully deterministic: juce::Random with fixed
    seeds, single-precision arithmetic in a fixed order, no library distributions. The same
    corner and version give the same samples in every run, which lets presets and states refer
    to a factory impulse by corner and version instead of embedding its audio, and lets the
    state reader recognise older saved audio that equals a factory room.

    Threads: any (pure functions of their arguments, but for the shared copies' lock). All of
    them allocate. */
namespace FactoryImpulses
{
    constexpr double sampleRate = 24000.0;
    constexpr int numImpulses = 8;      // per family, one per corner
    constexpr int noiseLength = 72000;  // 3 s
    constexpr int roomVersion = 1;
    constexpr int noiseVersion = 2;

    /** "White Noise" … "Notched Noise" for type 0..7; empty outside. */
    juce::String getNoiseName (int type);

    /** "Glass chamber" … "Ice cavern" for room 0..7; empty outside. */
    juce::String getRoomName (int room);

    /** Length of room 0..7 in samples: trunc(T × 24000) with the decay time T held in single
        precision (1.3 s gives 31,199). 0 outside 0..7. */
    int getRoomLength (int room);
}

/** Fills out with 2 channels × 72,000 samples of noise type 0..7 (white, pink, brown, violet,
    low band, mid band, high band, notched), falling by 60 dB over its length, with a 3 ms
    fade-in and a 20 ms fade-out, so the first and last samples are exactly 0. A type outside
    0..7 is clamped. */
void synthesiseNoiseImpulse (juce::AudioBuffer<float>& out, int type);

/** Fills out with 2 channels of room 0..7 (clamped): coloured noise with an 8.3 ms attack and
    an exponential decay, plus ten early reflections per channel. */
void synthesiseRoomImpulse (juce::AudioBuffer<float>& out, int room);

/** The process's one copy of noise type `corner` (noise) or room `corner` (clamped to 0..7),
    made on the first call and shared read-only while anything holds it. Any thread but the
    audio thread (takes a lock; the first call after the last holder went allocates). */
std::shared_ptr<const juce::AudioBuffer<float>> getSharedFactoryImpulse (int corner, bool noise);

/** Puts a factory impulse into target: version 2 gives noise type `corner`, any other version
    room `corner`; factoryVersion becomes `version` as given. The audio is the process's shared
    copy (getSharedFactoryImpulse) in sharedAudio, own audio emptied. Clears path, pendingPath,
    statusText, loadPending and shape, sets sampleRate 24000 and the name, increments
    requestCounter and recomputes duration and overview.

    Caller holds the corners lock (or owns target privately) and wakes the builder after. The
    replaced own audio is freed inside this call. */
void synthesiseFactoryImpulse (int corner, int version, CornerSource& target);

/** synthesiseFactoryImpulse (corner, 2, target): the noise that a corner starts with. */
void makeFactoryNoiseSource (int corner, CornerSource& target);

/** The factory version of an "IR" entry of a state tree: 0 unless its "factory" property is
    true; then its "factoryVersion" property as an integer (1 when absent), returned when it is
    1 or 2, else 0. Pass the result to synthesiseFactoryImpulse. */
int readFactoryImpulseVersion (const juce::ValueTree& impulseEntry);
