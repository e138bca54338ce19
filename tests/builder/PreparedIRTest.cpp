#include "builder/IRShape.h"
#include "builder/PreparedIR.h"
#include "builder/WetCalibration.h"
#include "engine/StretchEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace prepared_ir_test
{
constexpr double ln1000 = 6.90775527898;

/** A decaying stereo noise burst whose channels differ and whose every sample is non-zero. */
CornerSource makeSource (int n, double rate, int seed = 1)
{
    CornerSource source;
    source.sampleRate = rate;
    source.audio.setSize (2, n);
    juce::Random random (seed);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const float v = (0.1f + random.nextFloat()) * (random.nextBool() ? 1.0f : -1.0f);
            source.audio.setSample (ch, i, v * (float) std::exp (-2.0 * i / (double) n));
        }

    return source;
}

/** Plain reference of the whole preparation in double: exact window weights, the shape curve in
    double, raised-cosine fades on trimmed edges. Start and end are given, not derived. */
std::vector<std::vector<double>> referencePrepare (const CornerSource& source, int start, int end)
{
    const auto& audio = source.audio;
    const int n = audio.getNumSamples();
    const int length = end - start;
    const double rate = source.sampleRate;
    std::vector<std::vector<double>> out (2, std::vector<double> ((size_t) length));
    double energy = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double x = audio.getSample (std::min (ch, audio.getNumChannels() - 1), start + i);
            out[(size_t) ch][(size_t) i] = x;
            const double v = std::exp (-ln1000 * (i / rate) / 3.0) * x;
            energy += v * v;
        }

    const double g = energy > 1e-12 ? 0.65 / std::sqrt (0.5 * energy) : 1.0;
    const int fade = std::min (length / 2, (int) (0.002 * rate));

    for (int i = 0; i < length; ++i)
    {
        double c = 1.0;
        const double x = (double) (start + i) / std::max (n - 1, 1);

        for (const auto& p : source.shape)
        {
            const double d = (x - p.x) / p.width;
            c += std::exp (-0.5 * d * d) * (p.gain - 1.0);
        }

        c = std::min (std::max (c, 0.0), 2.0);

        if (start > 0 && i < fade)
            c *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / std::max (fade, 1));

        if (end < n && i >= length - fade)
            c *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (length - 1 - i) / std::max (fade, 1));

        for (int ch = 0; ch < 2; ++ch)
            out[(size_t) ch][(size_t) i] *= g * c;
    }

    return out;
}

struct TrimCase
{
    const char* name;
    int n;
    float startFraction, endFraction;
    bool shaped;
    int expectedStart, expectedLength;
};

void PrintTo (const TrimCase& c, std::ostream* os) { *os << c.name; }

class PreparedIRTrims : public ::testing::TestWithParam<TrimCase> {};

const float notANumber = std::numeric_limits<float>::quiet_NaN();

TEST_P (PreparedIRTrims, TrimsNormalisesShapesAndFadesLikeThePlainReference)
{
    const auto& tc = GetParam();
    auto source = makeSource (tc.n, 48000.0);

    if (tc.shaped)
        source.shape = { { 0.3f, 1.7f, 0.1f }, { 0.8f, 0.4f, 0.05f } };

    const auto ir = PreparedIR::create (source, tc.startFraction, tc.endFraction);
    ASSERT_NE (ir, nullptr);

    const int start = tc.expectedStart, length = tc.expectedLength, end = start + length;
    const bool trimmedStart = start > 0, trimmedEnd = end < tc.n;
    const bool copies = tc.shaped || trimmedStart || trimmedEnd;

    ASSERT_EQ (ir->impulse.getNumChannels(), 2);
    ASSERT_EQ (ir->impulse.getNumSamples(), length);
    EXPECT_EQ (ir->sourceRate, 48000.0);
    EXPECT_EQ (ir->duration, length / 48000.0);

    // No copy when nothing would change it; otherwise the copy is the normalised impulse.
    EXPECT_EQ (ir->unshapedImpulse.getNumSamples(), copies ? length : 0);

    const auto expected = referencePrepare (source, start, end);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            // Normalised samples are below ~3; a few single-precision roundings (weights, gain,
            // curve, cosine) stay well under 1e-6 of that.
            ASSERT_NEAR (ir->impulse.getSample (ch, i), expected[(size_t) ch][(size_t) i], 3e-6)
                << "channel " << ch << " sample " << i;

    if (length >= 2)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // A cut edge fades to exactly 0; an uncut edge keeps its sample.
            if (trimmedStart) EXPECT_EQ (ir->impulse.getSample (ch, 0), 0.0f);
            else              EXPECT_NE (ir->impulse.getSample (ch, 0), 0.0f);

            if (trimmedEnd) EXPECT_EQ (ir->impulse.getSample (ch, length - 1), 0.0f);
            else            EXPECT_NE (ir->impulse.getSample (ch, length - 1), 0.0f);
        }
    }
    else
    {
        // One sample: the fade length is 0 and nothing can silence it.
        EXPECT_NE (ir->impulse.getSample (0, 0), 0.0f);
        EXPECT_NE (ir->impulse.getSample (1, 0), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (PreparedIR, PreparedIRTrims,
    ::testing::Values (
        TrimCase { "Whole", 1000, 0.0f, 1.0f, false, 0, 1000 },
        TrimCase { "WholeShaped", 1000, 0.0f, 1.0f, true, 0, 1000 },
        TrimCase { "TrimmedStart", 1000, 0.25f, 1.0f, false, 250, 750 },
        TrimCase { "TrimmedEnd", 1000, 0.0f, 0.5f, false, 0, 500 },
        TrimCase { "BothTrimmedAndShaped", 1000, 0.125f, 0.875f, true, 125, 750 },
        TrimCase { "ShorterThanTwoFades", 1000, 0.4375f, 0.5625f, false, 437, 125 },
        TrimCase { "TwoSamples", 1000, 0.5f, 0.5025f, false, 500, 2 },
        TrimCase { "OneSample", 1000, 0.5f, 0.5009f, false, 500, 1 },
        TrimCase { "EndBeforeStart", 1000, 0.625f, 0.375f, false, 625, 1 },
        TrimCase { "EndEqualsStart", 1000, 0.5f, 0.5f, true, 500, 1 },
        TrimCase { "StartAtTheVeryEnd", 1000, 1.0f, 1.0f, false, 999, 1 },
        TrimCase { "FractionsOutOfRange", 1000, -0.5f, 1.5f, false, 0, 1000 },
        TrimCase { "NonFiniteFractions", 1000, notANumber, notANumber, false, 0, 1000 },
        TrimCase { "OneSampleSource", 1, 0.0f, 1.0f, false, 0, 1 }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (PreparedIR, FreshRecordHasNeutralGainsNoEnginesAndNoReferenceCopy)
{
    const auto ir = PreparedIR::create (makeSource (480, 44100.0), 0.0f, 1.0f);

    EXPECT_EQ (ir->referenceGain, 1.0f);
    EXPECT_EQ (ir->wetCalibrationGain, 1.0f);
    EXPECT_EQ (ir->processedDuration, 0.0);
    EXPECT_EQ (ir->generation, 0u);
    EXPECT_EQ (ir->rawEngine, nullptr);
    EXPECT_EQ (ir->processedEngine, nullptr);
    EXPECT_EQ (ir->processingRateImpulse.getNumSamples(), 0);

    for (float s : ir->similarity)
        EXPECT_EQ (s, 0.0f);
}

TEST (PreparedIR, UnitImpulseNormalisesToExactly065)
{
    CornerSource source;
    source.sampleRate = 48000.0;
    source.audio.setSize (2, 4800);
    source.audio.clear();
    source.audio.setSample (0, 0, 1.0f);
    source.audio.setSample (1, 0, 1.0f);

    const auto ir = PreparedIR::create (source, 0.0f, 1.0f);

    // E = 2, g = 0.65 / sqrt (1).
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (ir->impulse.getSample (ch, 0), 0.65f);
        EXPECT_EQ (ir->impulse.getMagnitude (ch, 1, 4799), 0.0f);
    }
}

TEST (PreparedIR, LongImpulseRunningWindowMatchesTheExactWindow)
{
    // 6 s at 1 kHz: past the 4 s limit, so the window is a running product.
    const auto source = makeSource (6000, 1000.0, 7);
    const auto ir = PreparedIR::create (source, 0.0f, 1.0f);
    const auto expected = referencePrepare (source, 0, 6000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 6000; i += 37)
            // A product of 6,000 double factors drifts by ~1e-12: invisible next to the float
            // rounding of each weighted sample.
            ASSERT_NEAR (ir->impulse.getSample (ch, i), expected[(size_t) ch][(size_t) i], 3e-6);
}

TEST (PreparedIR, SilenceStaysSilentAndCorruptOrOddSourcesStayDefined)
{
    {
        CornerSource silent;
        silent.audio.setSize (2, 500);
        silent.audio.clear();   // marked clear: read as zeros
        const auto ir = PreparedIR::create (silent, 0.2f, 0.8f);
        ASSERT_EQ (ir->impulse.getNumSamples(), 300);
        EXPECT_EQ (ir->impulse.getMagnitude (0, 300), 0.0f);
        EXPECT_EQ (ir->unshapedImpulse.getMagnitude (0, 300), 0.0f);
    }
    {
        CornerSource empty;   // the loader never gives one; still one defined sample
        const auto ir = PreparedIR::create (empty, 0.0f, 1.0f);
        ASSERT_EQ (ir->impulse.getNumSamples(), 1);
        EXPECT_EQ (ir->impulse.getSample (0, 0), 0.0f);
        EXPECT_EQ (ir->impulse.getSample (1, 0), 0.0f);
    }
    {
        // A mono source feeds both channels.
        auto stereo = makeSource (300, 48000.0, 3);
        CornerSource mono;
        mono.audio.setSize (1, 300);
        mono.audio.copyFrom (0, 0, stereo.audio, 0, 0, 300);
        const auto ir = PreparedIR::create (mono, 0.0f, 1.0f);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (ir->impulse.getSample (0, i), ir->impulse.getSample (1, i));
    }
}

TEST (PreparedIR, SharedAudioIsWhatGetsPrepared)
{
    auto own = makeSource (400, 48000.0, 11);
    auto shared = makeSource (400, 48000.0, 12);
    own.sharedAudio = std::make_shared<const juce::AudioBuffer<float>> (shared.audio);

    const auto fromShared = PreparedIR::create (own, 0.0f, 1.0f);
    const auto reference = PreparedIR::create (shared, 0.0f, 1.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ (fromShared->impulse.getSample (ch, i), reference->impulse.getSample (ch, i));
}

TEST (PreparedIR, ShapeIsPlacedOnTheUntrimmedSourceAndTheCopyIsUnshaped)
{
    auto source = makeSource (1000, 48000.0, 5);
    source.shape = { { 0.75f, 2.0f, 0.05f } };
    const auto ir = PreparedIR::create (source, 0.5f, 1.0f);

    // Sample 250 of the trimmed impulse is source sample 750, x = 750 / 999: near the bump's top.
    // (Read on the trimmed impulse it would be x = 0.5, where the bump is ~1e-27 above 1.)
    const float ratio = ir->impulse.getSample (0, 250) / ir->unshapedImpulse.getSample (0, 250);
    EXPECT_NEAR (ratio, evaluateIRShape (source.shape, 750.0f / 999.0f), 1e-6f);
    EXPECT_GT (ratio, 1.99f);

    // Past the start fade the impulse is the copy times the curve, on both channels.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 96; i < 500; ++i)
            ASSERT_NEAR (ir->impulse.getSample (ch, i),
                         ir->unshapedImpulse.getSample (ch, i) * evaluateIRShape (source.shape, (float) (500 + i) / 999.0f),
                         1e-6f) << i;
}

//==============================================================================
// Engine ownership. Fake engine addresses and a recording deleter stand in for StretchEngine:
// the order is decided by PreparedIR, not by the engine.
std::vector<std::uintptr_t> destroyedEngines;

void recordDestroyedEngine (StretchEngine* engine) noexcept
{
    destroyedEngines.push_back (reinterpret_cast<std::uintptr_t> (engine));
}

char rawToken, processedToken, otherToken;

StretchEngine* fakeEngine (char& token) { return reinterpret_cast<StretchEngine*> (&token); }

StretchEnginePtr recordedEngine (char& token)
{
    return StretchEnginePtr (fakeEngine (token), StretchEngineDeleter (&recordDestroyedEngine));
}

static_assert (std::is_constructible_v<StretchEnginePtr, std::unique_ptr<StretchEngine>&&>,
               "engines made by the engine's own factories must move into a prepared impulse");

TEST (PreparedIREngines, ProcessedEngineIsDestroyedBeforeTheRawEngine)
{
    destroyedEngines.clear();
    auto ir = std::make_unique<PreparedIR>();
    ir->rawEngine = recordedEngine (rawToken);
    ir->processedEngine = recordedEngine (processedToken);
    ir.reset();

    ASSERT_EQ (destroyedEngines.size(), 2u);
    EXPECT_EQ (destroyedEngines[0], reinterpret_cast<std::uintptr_t> (&processedToken));
    EXPECT_EQ (destroyedEngines[1], reinterpret_cast<std::uintptr_t> (&rawToken));
}

TEST (PreparedIREngines, ARetiredRecordOwnsTheEnginesSwappedIntoIt)
{
    destroyedEngines.clear();
    StretchEnginePtr playing = recordedEngine (otherToken);   // the audio side's current engine
    {
        auto ir = std::make_unique<PreparedIR>();
        ir->rawEngine = recordedEngine (rawToken);
        std::swap (ir->rawEngine, playing);                    // promotion: a pointer swap
        EXPECT_TRUE (destroyedEngines.empty());
    }

    ASSERT_EQ (destroyedEngines.size(), 1u);
    EXPECT_EQ (destroyedEngines[0], reinterpret_cast<std::uintptr_t> (&otherToken));
    EXPECT_EQ (playing.get(), fakeEngine (rawToken));
    playing.reset();
    EXPECT_EQ (destroyedEngines.size(), 2u);
}

TEST (PreparedIREngines, OrdinaryPointersDeleteThroughTheEngineType)
{
    StretchEnginePtr p;
    EXPECT_EQ (p.get_deleter().destroy, &destroyStretchEngine);
    EXPECT_EQ (StretchEngineDeleter (nullptr).destroy, &destroyStretchEngine);
}

TEST (PreparedIREngines, RealEnginesMoveInFromTheirFactoriesAndAreFreedWithTheRecord)
{
    // The preparation's own sequence on a small impulse: reference at another rate (so the
    // processing-rate copy exists), a raw engine from that copy and a clone as processed engine.
    // Leak checkers (valgrind, ASan) see both engines freed through the record.
    CornerSource source = makeSource (2205, 44100.0, 9);
    auto ir = PreparedIR::create (source, 0.0f, 1.0f);
    const auto reference = buildWetReference (*ir, 48000.0);
    ASSERT_GT (ir->processingRateImpulse.getNumSamples(), 0);

    ir->rawEngine.reset (new StretchEngine (ir->processingRateImpulse, 48000.0, 48000.0, 1.0, 0, 2.0, nullptr));
    ir->processedEngine = StretchEngine::cloneWithSeedOffset (*ir->rawEngine, 0);
    ASSERT_NE (ir->processedEngine, nullptr);
    EXPECT_EQ (ir->processedEngine.get_deleter().destroy, &destroyStretchEngine);
    ir.reset();
}

} // namespace prepared_ir_test
