#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>
#include <optional>

/** One slider bound to one parameter of the parameter state: the framework's attachment (so a
    drag is one host gesture), then the panel's own value text and parsing over the parameter's,
    and the double-click return value, which the Alt modifier also gives on a single click.
    Message thread. */
namespace design
{
struct SliderTexts
{
    std::function<juce::String (double)> fromValue;
    std::function<double (const juce::String&)> toValue;
};

/** Binds slider to the parameter id and returns the attachment (the caller keeps it while the
    slider lives; null when the state has no such parameter). doubleClickValue: the plain value a
    double-click sets; none takes the parameter's default. */
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    bindSlider (juce::Slider& slider, juce::AudioProcessorValueTreeState& state, const juce::String& id, SliderTexts texts,
                std::optional<double> doubleClickValue = std::nullopt);

/** round(v × 100) then suffix; parsing takes the leading number × 0.01 ("-50" is −0.5). */
SliderTexts percentTexts (const juce::String& suffix);
/** v with `decimals` decimals then suffix; parsing takes the leading number. */
SliderTexts plainTexts (int decimals, const juce::String& suffix);
} // namespace design
