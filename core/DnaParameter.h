#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Host parameter for one fish gene: range -1..1, default 0 (0.5 normalised).

    The value does not live in the parameter. `valueCell` points at the gene's cell in the
    Evolve engine's gene table, so the host, the editor and the engine share one store; until
    the processor binds it, it points at the parameter's own `localValue`. The parameter never
    owns the cell.

    Threads: setValue is called by the host, the editor and the framework; the audio thread
    reads the cell directly. Plain float stores, no lock: a reader sees the old or the new value.
*/
class DnaParameter final : public juce::RangedAudioParameter
{
public:
    /** fish 1..256, gene 1..11; ID "dna" + fish + "gene" + gene, name "Fish " + fish + " DNA " + gene name. */
    DnaParameter (int fish, int gene);
    ~DnaParameter() override;

    float getValue() const override;
    /** Clamps v to 0..1 and stores 2v - 1 into the cell when it changes; sends no notification. */
    void setValue (float newValue) override;
    float getDefaultValue() const override { return 0.5f; }
    /** The plain value with exactly three decimals, cut to maximumLength characters when > 0. */
    juce::String getText (float normalisedValue, int maximumLength) const override;
    /** The text's leading number clamped to -1..1, normalised. */
    float getValueForText (const juce::String& text) const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    /** Points the parameter at its cell in the gene table (the processor's constructor). */
    void bindValueCell (float* cell) noexcept { valueCell = cell; }
    float* getValueCell() const noexcept { return valueCell; }

    static const char* getGeneName (int gene) noexcept;

private:
    juce::NormalisableRange<float> range { -1.0f, 1.0f, 0.0f, 1.0f, false };
    float localValue = 0.0f;
    float* valueCell = &localValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DnaParameter)
};
