#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Checks a state tree as a whole before anything of it is applied: every "PARAM" value is a
    finite number and every "LFOCURVE" table has the exact text form of 64 floats. */
bool checkPresetTree (const juce::ValueTree& tree);

/** Decodes the text form of MemoryBlock::toBase64Encoding when it holds exactly count bytes:
    the decimal count, a ".", then (8 × count + 5) / 6 characters of JUCE's alphabet. */
bool decodeBase64Block (const juce::String& text, size_t count, juce::MemoryBlock& out);
