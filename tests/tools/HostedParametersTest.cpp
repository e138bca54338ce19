// Parameter lookup by string ID and plain values, against parameters presented the way JUCE's
// VST3 host presents a wrapped JUCE parameter: a numeric ID derived from the string ID,
// normalised values only, text conversion forwarded to the plug-in's own parameter.

#include "support/StubProcessor.h"
#include "tools/HostedParameters.h"

#include <gtest/gtest.h>

#include <memory>

using kestrimon::tools::HostedParameters;

namespace
{
/** A plug-in parameter as a VST3 host sees it: the wrapped parameter's text conversions,
    its step count as stepCount + 1 (continuous when the wrapper reports no steps) and a
    numeric ID. */
class HostedView final : public juce::HostedAudioProcessorParameter
{
public:
    // Takes ownership of the wrapped parameter; `hostId` is the text a host would show as the
    // parameter ID, usually the derived numeric ID.
    HostedView (juce::RangedAudioParameter* parameter, juce::String hostId)
        : inner (parameter), id (std::move (hostId)) {}

    // Values pass straight through to the wrapped parameter, so the view and the wrapped parameter
    // share one normalised value. A value set through the view reads back the same through
    // `plain()`.
    float getValue() const override                              { return inner->getValue(); }
    void setValue (float v) override                             { inner->setValue (v); }
    float getDefaultValue() const override                       { return inner->getDefaultValue(); }
    juce::String getName (int n) const override                  { return inner->getName (n); }
    juce::String getLabel() const override                       { return inner->getLabel(); }
    juce::String getText (float v, int n) const override         { return inner->getText (v, n); }
    float getValueForText (const juce::String& t) const override { return inner->getValueForText (t); }
    juce::String getParameterID() const override                 { return id; }

    // Maps the wrapped count n to a host step count. If n is 1 or less, or is the int maximum,
    // stepCount becomes 0 and the default (continuous) count is returned. Otherwise the result is
    // stepCount + 1, which equals n. For example, a three-way choice reporting 3 gives stepCount 2
    // and returns 3 again.
    int getNumSteps() const override
    {
        const auto n = inner->getNumSteps();
        const auto stepCount = n > 0 && n < 0x7fffffff ? n - 1 : 0;
        return stepCount == 0 ? juce::AudioProcessor::getDefaultNumParameterSteps() : stepCount + 1;
    }

    // Discrete exactly when the step count above is not the default. So any wrapped count from 2
    // up to just under the int maximum counts as discrete, whatever the parameter's type.
    bool isDiscrete() const override { return getNumSteps() != juce::AudioProcessor::getDefaultNumParameterSteps(); }

    /** The plain value of the wrapped parameter at the current normalised value. */
    float plain() const { return inner->convertFrom0to1 (inner->getValue()); }

private:
    // Owned here and deleted with the view. Once a view is passed to `addParameter`, the holder
    // owns the view.
    std::unique_ptr<juce::RangedAudioParameter> inner;
    // Returned as the parameter ID in place of the wrapped parameter's string ID. Lookup by string
    // ID must therefore go through the derived hash.
    juce::String id;
};

// Exists only to own and list parameters for `HostedParameters::find` and `setPlain`. Its fixed
// name keeps it usable as a concrete processor.
class ParameterHolder final : public kestrimon::test::StubProcessor
{
public:
    const juce::String getName() const override                      { return "holder"; }
};

// The host-side ID text for `stringId`. `clearTopBit` chooses between the two hash forms, which
// differ only when the hash has bit 31 set.
juce::String derivedId (const char* stringId, bool clearTopBit)
{
    return juce::String (HostedParameters::vst3IdFor (stringId, clearTopBit));
}

// Wraps with the cleared-top-bit form. The humanize case instead builds the full form by hand, to
// stand for a host that keeps the bit.
HostedView* hosted (juce::RangedAudioParameter* p, const char* stringId)
{
    return new HostedView (p, derivedId (stringId, true));
}

// A linear 0 to 1 range in steps of 0.001, default 0.35. The name "Dry Wet" is used for the
// case-insensitive lookup by name.
juce::AudioParameterFloat* mixParameter()
{
    return new juce::AudioParameterFloat (juce::ParameterID { "mix", 1 }, "Dry Wet",
                                          juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.35f);
}

// A skewed range (skew 0.45) from 0.15 to 12 in steps of 0.01. Here normalised and plain values
// are far apart, so mixing them up shows.
juce::AudioParameterFloat* decayParameter()
{
    return new juce::AudioParameterFloat (juce::ParameterID { "decay", 1 }, "Decay",
                                          juce::NormalisableRange<float> (0.15f, 12.0f, 0.01f, 0.45f), 3.0f);
}
} // namespace

// Worked example for "mix": 'm' = 109; then 109·31 + 105 = 3484; then 3484·31 + 120 = 108124. This
// is below 2^31, so both forms agree. For "seqhumanize", 3593009766 − 2^31 = 1445526118.
TEST (HostedParameters, DerivedVst3IdsMatchTheWrappersStringHash)
{
    // Reference values of the 32-bit "h = 31 h + c" string hash, worked out by hand.
    struct Case { const char* id; juce::uint32 full, cleared; };

    const Case cases[] = {
        { "mix",         108124u,     108124u },
        { "decay",       95459258u,   95459258u },
        { "seqhumanize", 3593009766u, 1445526118u },   // top bit set: the two forms differ
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (HostedParameters::vst3IdFor (c.id, false), c.full);
        EXPECT_EQ (HostedParameters::vst3IdFor (c.id, true), c.cleared);
    }
}

TEST (HostedParameters, FindsByStringIdNumericIdOrName)
{
    ParameterHolder holder;
    auto* mix = hosted (mixParameter(), "mix");
    // Carries the full hash with the top bit set, so `find` has to match that form as well as the
    // cleared one.
    auto* humanize = new HostedView (new juce::AudioParameterFloat (juce::ParameterID { "seqhumanize", 1 }, "Humanize", 0.0f, 1.0f, 0.0f),
                                     derivedId ("seqhumanize", false));
    // Not wrapped, so its own string ID "output" is its parameter ID and no hash applies.
    auto* inProcess = new juce::AudioParameterFloat (juce::ParameterID { "output", 1 }, "Output", -24.0f, 24.0f, 0.0f);
    // Its ID matches none of the string IDs used here, so the cases reach it only through its
    // name.
    auto* bypass = new HostedView (new juce::AudioParameterBool (juce::ParameterID { "byps", 1 }, "Bypass", false), "1652125811");
    auto* twinA = hosted (new juce::AudioParameterFloat (juce::ParameterID { "a", 1 }, "Twin", 0.0f, 1.0f, 0.0f), "a");
    // Shares the name "Twin" with `twinA`, so looking it up by name has two matches.
    auto* twinB = hosted (new juce::AudioParameterFloat (juce::ParameterID { "b", 1 }, "Twin", 0.0f, 1.0f, 0.0f), "b");

    // `addParameter` hands ownership to the holder, which deletes these parameters when the test
    // ends.
    for (auto* p : std::initializer_list<juce::AudioProcessorParameter*> { mix, humanize, inProcess, bypass, twinA, twinB })
        holder.addParameter (p);

    struct Case { const char* id; juce::AudioProcessorParameter* expected; const char* errorPart; };

    const Case cases[] = {
        { "mix",         mix,       "" },        // hashed, top bit clear
        { "seqhumanize", humanize,  "" },        // hashed, top bit kept by the host
        { "108124",      mix,       "" },        // the numeric ID itself
        { "output",      inProcess, "" },        // an in-process parameter's own ID
        { "Bypass",      bypass,    "" },        // the wrapper's bypass, by name
        { "dry wet",     mix,       "" },        // name, any case
        { "Twin",        nullptr,   "ambiguous" },
        { "nosuch",      nullptr,   "\"nosuch\"" },
        { "",            nullptr,   "no parameter" },
    };

    // Each case checks two rules: the error is empty exactly when a parameter is returned, and it
    // contains the expected fragment. An empty fragment is found in any string.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        juce::String error;
        EXPECT_EQ (HostedParameters::find (holder, c.id, error), c.expected);
        EXPECT_TRUE (error.contains (c.errorPart)) << error;
        EXPECT_EQ (error.isEmpty(), c.expected != nullptr) << error;
    }
}

TEST (HostedParameters, PlainValuesThroughThePluginsTextConversion)
{
    ParameterHolder holder;
    auto* mix = hosted (mixParameter(), "mix");
    auto* decay = hosted (decayParameter(), "decay");
    auto* mode = hosted (new juce::AudioParameterChoice (juce::ParameterID { "mode", 1 }, "Mode",
                                                         juce::StringArray { "Hall", "Plate", "Room" }, 0), "mode");
    // The "on" case checks that a bool's text form is accepted, not only "0" and "1".
    auto* freeze = hosted (new juce::AudioParameterBool (juce::ParameterID { "freeze1", 1 }, "Freeze 1", false), "freeze1");
    // An integer range from 1 to 16, so "40" has to clamp to 16 and set a note.
    auto* steps = hosted (new juce::AudioParameterInt (juce::ParameterID { "seqlength", 1 }, "Length", 1, 16, 16), "seqlength");

    for (auto* p : { mix, decay, mode, freeze, steps })
        holder.addParameter (p);

    // One text entry for one parameter. `plain` and `tolerance` are used only for accepted cases.
    struct Case
    {
        HostedView* param;
        const char* text;
        bool accepted;
        float plain;          ///< expected plain value when accepted
        float tolerance;      ///< half a shown decimal, or float rounding
        bool note;            ///< accepted but changed (clamped)
    };

    const Case cases[] = {
        { mix,    "0.6",    true,  0.6f,   1.0e-6f, false },
        { mix,    "0",      true,  0.0f,   0.0f,    false },
        { mix,    " 1 ",    true,  1.0f,   0.0f,    false },
        { mix,    "1.5",    true,  1.0f,   0.0f,    true },     // clamped by the plug-in
        { mix,    "-0.2",   true,  0.0f,   0.0f,    true },
        { mix,    "half",   false, 0.0f,   0.0f,    false },
        { mix,    "",       false, 0.0f,   0.0f,    false },
        { mix,    "0.6x",   false, 0.0f,   0.0f,    false },
        { decay,  "4",      true,  4.0f,   0.005f,  false },    // skewed range, shown with 2 decimals
        { decay,  "0.15",   true,  0.15f,  0.005f,  false },
        { decay,  "40",     true,  12.0f,  0.005f,  true },     // a step index would be wrong here
        { mode,   "Plate",  true,  1.0f,   0.0f,    false },
        { mode,   "Room",   true,  2.0f,   0.0f,    false },
        { mode,   "room",   false, 0.0f,   0.0f,    false },    // the plug-in's names are case-sensitive
        { mode,   "2",      true,  2.0f,   0.0f,    false },    // index of a named choice
        { mode,   "3",      false, 0.0f,   0.0f,    false },
        { mode,   "1.5",    false, 0.0f,   0.0f,    false },
        { mode,   "Cave",   false, 0.0f,   0.0f,    false },
        { freeze, "1",      true,  1.0f,   0.0f,    false },
        { freeze, "0",      true,  0.0f,   0.0f,    false },
        { freeze, "on",     true,  1.0f,   0.0f,    false },
        { steps,  "5",      true,  5.0f,   0.0f,    false },
        { steps,  "40",     true,  16.0f,  0.0f,    true },
    };

    // Each case runs on the parameter as left by earlier cases. That is harmless, because
    // `normalisedFor` only converts and the loop sets the value itself.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.param->getName (64) + " = \"" + c.text + "\"").toStdString());
        juce::String error, note;
        const auto normalised = HostedParameters::normalisedFor (*c.param, c.text, error, note);
        // A mismatch ends the test here, since reading `*normalised` below would be invalid when
        // no value was returned.
        ASSERT_EQ (normalised.has_value(), c.accepted) << error;

        if (! c.accepted)
        {
            EXPECT_TRUE (error.isNotEmpty());
            continue;
        }

        // Applies the result and reads it back as a plain value through the wrapped range. This
        // checks the normalised number itself, not just that it was accepted.
        c.param->setValue (*normalised);
        EXPECT_NEAR (c.param->plain(), c.plain, c.tolerance);
        // A note is expected only where the value was clamped.
        EXPECT_EQ (note.isNotEmpty(), c.note) << note;
    }
}

// Passes plain `RangedAudioParameter`s with no host view. Here conversion has to go through the
// parameter's own range, with no display text involved.
TEST (HostedParameters, InProcessParametersConvertThroughTheirRange)
{
    juce::AudioParameterFloat decay (juce::ParameterID { "decay", 1 }, "Decay",
                                     juce::NormalisableRange<float> (0.15f, 12.0f, 0.01f, 0.45f), 3.0f);
    juce::AudioParameterChoice mode (juce::ParameterID { "mode", 1 }, "Mode", juce::StringArray { "Hall", "Plate", "Room" }, 0);

    struct Case { juce::RangedAudioParameter* param; const char* text; bool accepted; float plain; bool note; };

    // "20" lies above decay's 12 maximum, so it is accepted, clamped and noted. "long" has no
    // number in it and is rejected.
    const Case cases[] = {
        { &decay, "4",     true,  4.0f,  false },    // exact through the range, no display rounding
        { &decay, "20",    true,  12.0f, true },
        { &decay, "long",  false, 0.0f,  false },
        { &mode,  "2",     true,  2.0f,  false },
        { &mode,  "Plate", true,  1.0f,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.param->getName (64) + " = \"" + c.text + "\"").toStdString());
        juce::String error, note;
        const auto normalised = HostedParameters::normalisedFor (*c.param, c.text, error, note);
        ASSERT_EQ (normalised.has_value(), c.accepted) << error;

        if (c.accepted)
        {
            // The plain value snaps to the range's interval, so compare after the round trip.
            EXPECT_NEAR (c.param->convertFrom0to1 (*normalised), c.plain, 1.0e-4f);
            EXPECT_EQ (note.isNotEmpty(), c.note) << note;
        }
    }
}

// Covers the full path from string ID through lookup, conversion and setting the value.
TEST (HostedParameters, SetPlainSetsTheValueOrLeavesItAlone)
{
    ParameterHolder holder;
    auto* mix = hosted (mixParameter(), "mix");
    holder.addParameter (mix);

    juce::String error, note;
    ASSERT_TRUE (HostedParameters::setPlain (holder, "mix", "0.25", error, note)) << error;
    EXPECT_NEAR (mix->plain(), 0.25f, 1.0e-6f);

    // Both failures below must leave this value unchanged: one has bad text for an existing
    // parameter, the other an ID the holder lacks.
    const auto before = mix->getValue();
    EXPECT_FALSE (HostedParameters::setPlain (holder, "mix", "loud", error, note));
    // The holder contains only "mix", so this fails at lookup.
    EXPECT_FALSE (HostedParameters::setPlain (holder, "decay", "4", error, note));
    EXPECT_EQ (mix->getValue(), before);
}
