#pragma once

#include "core/KestrimonProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <map>
#include <vector>

namespace kestrimon::test
{
/** Records, in order, the gesture begins and ends and the value changes that a set of
    parameters send (what a host would see), by parameter ID. Message thread. */
class ParameterEventLog : private juce::AudioProcessorParameter::Listener
{
public:
    enum class Kind
    {
        begin,
        value,
        end
    };
    struct Event
    {
        juce::String id;
        Kind kind;
        float plain = 0.0f; // for values
    };

    ParameterEventLog (KestrimonProcessor& p, const juce::StringArray& ids) : processor (p)
    {
        for (const auto& id : ids)
            if (auto* parameter = p.getParameterState().getParameter (id))
            {
                parameter->addListener (this);
                watched.push_back (parameter);
            }
    }
    ~ParameterEventLog() override
    {
        for (auto* parameter : watched)
            parameter->removeListener (this);
    }

    std::vector<Event> events;

    int count (Kind kind, const juce::String& id = {}) const
    {
        return (int) std::count_if (events.begin(), events.end(),
                                    [&] (const Event& e) { return e.kind == kind && (id.isEmpty() || e.id == id); });
    }
    /** Every value change lies inside a begin/end pair of its own parameter, and the pairs close. */
    bool valuesInsideGestures() const
    {
        std::map<juce::String, int> open;
        for (const auto& e : events)
        {
            if (e.kind == Kind::begin)
                ++open[e.id];
            else if (e.kind == Kind::end)
                --open[e.id];
            else if (open[e.id] <= 0)
                return false;
        }
        return std::all_of (open.begin(), open.end(), [] (const auto& o) { return o.second == 0; });
    }
    void clear() { events.clear(); }

private:
    void parameterValueChanged (int index, float normalised) override
    {
        auto* p = find (index);
        events.push_back ({ p->paramID, Kind::value, p->convertFrom0to1 (normalised) });
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ({ find (index)->paramID, starting ? Kind::begin : Kind::end });
    }
    juce::RangedAudioParameter* find (int index) const
    {
        for (auto* p : watched)
            if (p->getParameterIndex() == index)
                return p;
        return watched.front();
    }

    KestrimonProcessor& processor;
    std::vector<juce::RangedAudioParameter*> watched;
};
} // namespace kestrimon::test
