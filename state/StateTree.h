#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>

/*  Helpers of the host state tree "KESTRIMON". Pure functions of their arguments: any thread;
    they allocate (decoded blocks of up to 18,432,000 bytes) and never lock. */

/** The child types of the state tree, named once for every file that reads or writes it. */
namespace StateTreeTypes
{
inline const juce::Identifier paramType ("PARAM"), fishType ("FISH"), lfoCurveType ("LFOCURVE"),
    lfoNodesType ("LFONODES"), irType ("IR"), envType ("ENV"), stepFxType ("STEP_FX");
} // namespace StateTreeTypes

/** Checks a state tree as a whole before anything of it is applied: every "PARAM" value is a
    finite number, every "LFOCURVE" table has the exact text form of 64 floats, and every "IR"
    entry that is not a reference holds a valid embedded impulse. */
bool checkPresetTree (const juce::ValueTree& tree);

/** The same, with embedded "IR" entries for which isKnownImpulse answers true passing without
    being decoded (texts that already passed the check; see EmbeddedAudioTexts). */
bool checkPresetTree (const juce::ValueTree& tree, const std::function<bool (const juce::ValueTree& impulseEntry)>& isKnownImpulse);

/** Decodes the text form of MemoryBlock::toBase64Encoding when it holds exactly count bytes:
    the decimal count, a ".", then (8 × count + 5) / 6 characters of JUCE's alphabet. */
bool decodeBase64Block (const juce::String& text, size_t count, juce::MemoryBlock& out);

/** The text form decodeBase64Block reads, identical to MemoryBlock::toBase64Encoding. */
juce::String encodeBase64Block (const void* data, size_t count);

/** The embedded audio of an "IR" entry: "samples" a whole number 1..12 × "rate", "rate"
    8,000..192,000 Hz, "audio" exactly 8 × samples bytes of little-endian floats (all left, then
    all right), each finite and at most 1,024 in magnitude. out receives those bytes. */
bool readEmbeddedImpulse (const juce::ValueTree& entry, juce::MemoryBlock& out);

/** True when `audio` at `rate`, embedded as an "IR" entry, passes readEmbeddedImpulse and
    decodes to exactly these samples: 2 channels, a valid length, every sample finite and at
    most 1,024 in magnitude. */
bool embeddedImpulseWouldRead (const juce::AudioBuffer<float>& audio, double rate);

/** The text form of n little-endian floats of each channel in turn (the "audio" and "points"
    properties). */
juce::String encodeFloatBlock (std::initializer_list<const float*> channels, int n);

/** Copies n little-endian floats starting at float index `first` of block into dest. */
void copyLittleEndianFloats (const juce::MemoryBlock& block, size_t first, float* dest, int n) noexcept;
