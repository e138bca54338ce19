#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <optional>

namespace kestrimon::tools
{
/** Finds a plug-in's parameters by the ID its developer gave them and sets them to plain
    values, for a plug-in loaded in-process or hosted through VST3.

    Through VST3 a host only sees numeric parameter IDs and normalised values. JUCE's VST3
    wrapper derives each numeric ID from the string ID (its hash, top bit cleared by default
    for hosts that cannot take negative IDs), so the same derivation finds "mix" again here.

    Plain values: an in-process ranged parameter converts through its own range. A hosted
    parameter has only normalised access, so the plain text goes through the plug-in's own
    text-to-value conversion (the one a DAW uses when a user types into a parameter field)
    and is accepted when the plug-in's text for the result reads back as the same name or as
    a number (a different number means the plug-in clamped it: accepted with a note); on a
    parameter shown by names, an integer k of n steps is taken as step k of 0..n-1.

    Thread: message thread (hosted text conversion locks the message manager). Allocates. */
struct HostedParameters
{
    /** The numeric VST3 parameter ID that JUCE's wrapper gives a string parameter ID. */
    static juce::uint32 vst3IdFor (const juce::String& parameterId, bool clearTopBit)
    {
        auto id = static_cast<juce::uint32> (parameterId.hashCode());
        return clearTopBit ? (id & 0x7fffffffu) : id;
    }

    /** The parameter whose ID is `id`: the string ID of an in-process parameter, the numeric
        ID of a hosted one (as given or as derived from the string ID), or else the
        parameter's name (case-insensitive, e.g. "Bypass" for the wrapper's own bypass).
        Null, with a sentence in `error`, when none or several match by name. */
    static juce::AudioProcessorParameter* find (juce::AudioProcessor& processor,
                                                const juce::String& id,
                                                juce::String& error)
    {
        const auto params = processor.getParameters();
        const juce::String hashed (vst3IdFor (id, true)), hashedFull (vst3IdFor (id, false));

        for (auto* p : params)
        {
            const auto pid = idOf (*p);

            if (pid.isNotEmpty() && (pid == id || pid == hashed || pid == hashedFull))
                return p;
        }

        juce::AudioProcessorParameter* byName = nullptr;

        for (auto* p : params)
        {
            if (p->getName (1024).equalsIgnoreCase (id))
            {
                if (byName != nullptr)
                {
                    error = "Parameter name \"" + id + "\" is ambiguous; use its ID";
                    return nullptr;
                }

                byName = p;
            }
        }

        if (byName == nullptr)
            error = "The plug-in has no parameter with ID \"" + id + "\"";

        return byName;
    }

    /** The normalised value for the plain value text, or nothing (with a sentence in
        `error`). `note` receives a sentence when the value was accepted but changed, e.g.
        clamped to the range. Reads the parameter, never sets it. */
    static std::optional<float> normalisedFor (const juce::AudioProcessorParameter& param,
                                               const juce::String& plainText,
                                               juce::String& error,
                                               juce::String& note)
    {
        const auto text = plainText.trim();
        const auto number = parseNumber (text);
        const auto name = param.getName (1024);

        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&param))
        {
            if (number.has_value())
            {
                const auto& range = ranged->getNormalisableRange();
                const auto clamped = juce::jlimit (range.start, range.end, (float) *number);

                if ((double) clamped != *number)
                    note = name + ": " + text + " is outside " + juce::String (range.start) + ".."
                         + juce::String (range.end) + "; set to " + juce::String (clamped);

                return range.convertTo0to1 (clamped);
            }
        }

        const auto normalised = juce::jlimit (0.0f, 1.0f, param.getValueForText (text));
        const auto readBack = param.getText (normalised, 1024).trim();

        if (readBack.equalsIgnoreCase (text))
            return normalised;

        if (number.has_value())
        {
            if (const auto shown = parseLeadingNumber (readBack); shown.has_value())
            {
                if (sameShownValue (*number, *shown, readBack))
                    return normalised;

                // The plug-in read the number but shows another one: clamped to its range,
                // or displayed in other units. Accept, and say what it became.
                note = name + ": " + text + " was set to " + readBack;
                return normalised;
            }

            // A parameter shown by names (a choice, an on/off switch): an integer picks the
            // step. Only here, so that a number on a stepped numeric parameter stays a value.
            const auto steps = param.getNumSteps();
            const auto k = std::round (*number);

            if (param.isDiscrete() && steps > 1 && k == *number && k >= 0 && k < steps)
                return (float) (k / (steps - 1));
        }

        error = "\"" + text + "\" is not a value of parameter " + name
              + " (it reads back as \"" + readBack + "\")";
        return std::nullopt;
    }

    /** Finds the parameter and sets it to the plain value, notifying the host side. False,
        with a sentence in `error`, when the ID or the value is not understood. */
    static bool setPlain (juce::AudioProcessor& processor, const juce::String& id,
                          const juce::String& plainText, juce::String& error, juce::String& note)
    {
        auto* param = find (processor, id, error);

        if (param == nullptr)
            return false;

        const auto normalised = normalisedFor (*param, plainText, error, note);

        if (! normalised.has_value())
            return false;

        param->setValueNotifyingHost (*normalised);
        return true;
    }

private:
    static juce::String idOf (const juce::AudioProcessorParameter& p)
    {
        if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&p))
            return withId->getParameterID();

        if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p))
            return hosted->getParameterID();

        return {};
    }

    /** The whole text as a finite decimal number, or nothing. */
    static std::optional<double> parseNumber (const juce::String& text)
    {
        const auto s = text.toStdString();

        if (s.empty())
            return std::nullopt;

        char* end = nullptr;
        const auto value = std::strtod (s.c_str(), &end);

        if (end != s.c_str() + s.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    /** The number a display text starts with ("4.00 s" gives 4), or nothing. */
    static std::optional<double> parseLeadingNumber (const juce::String& text)
    {
        const auto s = text.trim().toStdString();
        char* end = nullptr;
        const auto value = std::strtod (s.c_str(), &end);

        if (end == s.c_str() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    /** Whether a display of `shown` (with the decimals of its text) is the requested value:
        within half a unit of its last shown decimal, plus float rounding of the normalised
        value in between. */
    static bool sameShownValue (double requested, double shown, const juce::String& shownText)
    {
        const auto number = shownText.trim().initialSectionContainingOnly ("+-0123456789.eE");
        const auto dot = number.indexOfChar ('.');
        const auto decimals = dot < 0 ? 0 : number.length() - dot - 1;
        const auto halfUnit = 0.5 * std::pow (10.0, -decimals);
        return std::abs (requested - shown) <= halfUnit + 1.0e-5 * std::max (1.0, std::abs (requested));
    }
};
} // namespace kestrimon::tools
