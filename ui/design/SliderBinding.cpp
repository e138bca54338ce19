/*
 * Binds a slider to a parameter through the framework's attachment, then overrides the slider's
 * text conversions and its double-click value. percentTexts and plainTexts build those text pairs
 * from the shared value-text helpers.
 */
#include "ui/design/SliderBinding.h"

#include "ui/design/MasterValueText.h"

namespace design
{
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    bindSlider (juce::Slider& slider, juce::AudioProcessorValueTreeState& state, const juce::String& id, SliderTexts texts,
                std::optional<double> doubleClickValue)
{
    auto* parameter = state.getParameter (id);
    // With no such parameter the slider is left untouched and null is returned.
    if (parameter == nullptr)
        return {};

    // The attachment installs the parameter's own texts: ours replace them afterwards.
    auto attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id, slider);
    if (texts.fromValue)
        slider.textFromValueFunction = std::move (texts.fromValue);
    if (texts.toValue)
        slider.valueFromTextFunction = std::move (texts.toValue);
    // The default is stored normalised, so it is mapped back to the plain range first.
    const auto value = doubleClickValue.value_or ((double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
    slider.setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
    // This redraws the shown text through the new fromValue function.
    slider.updateText();
    return attachment;
}

SliderTexts percentTexts (const juce::String& suffix)
{
    return { [suffix] (double v) { return masterValues::percentText (v, suffix); },
             [] (const juce::String& t) { return masterValues::percentFromText (t); } };
}

SliderTexts plainTexts (int decimals, const juce::String& suffix)
{
    return { [decimals, suffix] (double v) { return juce::String (v, decimals) + suffix; },
             [] (const juce::String& t) { return masterValues::leadingNumber (t); } };
}
} // namespace design
