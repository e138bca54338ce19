#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrimon::test
{
/** What a host sees of one parameter while the log lives: its gestures begun and ended, and
    its value changes. Listens on the thread that notifies (the message thread for edits). */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    void clear() { begins = ends = changes = 0; }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};
} // namespace kestrimon::test
