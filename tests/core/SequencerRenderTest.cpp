#include "support/ProcessorAccess.h"
#include "support/SignalReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace sequencer_render_test
{

/*  The sixteen-step sequencer driven through the whole processor: the free-running clock, the
    step records delayed to meet their audio, the step actions in the output stage and the
    input gate, all observed at the processor's output. */

namespace
{
using Access = KestrimonProcessorTestAccess;
using Steps = std::array<int, 16>;
using kestrimon::test::rms;
using kestrimon::test::toDecibels;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr float outputCeiling = 0.8912509f; // -1 dBFS, the last stage's fixed ceiling
constexpr float silence = 1.0e-5f;          // -100 dBFS

// 2^-20 cycles per oversampled sample at 48 kHz. The phase then sums exactly in double, so an
// unswung step is exactly 8,192 host samples (170.7 ms) and starts at position 0.
constexpr float exactRate = 0.3662109375f;
constexpr int exactStepSamples = 8192;

void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void setSteps (KestrimonProcessor& p, const Steps& steps)
{
    for (int s = 0; s < 16; ++s)
        setPlain (p, ("step" + juce::String (s + 1)).toRawUTF8(), (float) steps[(size_t) s]);
}

float peakOf (const std::vector<float>& x, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < to && i < x.size(); ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}

/** A processor with the sequencer on and free-running at exactRate with "seqsmooth" 0 (plus
    whatever configure sets), prepared at 48 kHz for 256-sample blocks and fed seeded white
    noise block by block. */
struct SequencerRig
{
    explicit SequencerRig (const std::function<void (KestrimonProcessor&)>& configure, bool multithreaded = false)
        : processor (multithreaded)
    {
        setPlain (processor, "sequence", 1.0f);
        setPlain (processor, "seqclock", 1.0f); // "Free"
        setPlain (processor, "seqrate", exactRate);
        setPlain (processor, "seqsmooth", 0.0f);
        configure (processor);
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    ~SequencerRig() { processor.releaseResources(); }

    /** The output sample where the audio of the first step begins: the step records are
        delayed by the ring to meet their audio at the step actions, and the mel-band stage
        after them adds its lookahead and hold. */
    int firstStepOutputSample() const
    {
        const auto& dynamics = Access::melBandDynamics (processor);
        return Access::stepRingDelay (processor) + dynamics.getLookahead() + dynamics.getLimiterHold();
    }

    /** Renders numSamples of noise in [-amplitude, amplitude] and appends the output. */
    void render (int numSamples, float amplitude, const std::function<void()>& afterBlock = {})
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int n = std::min (blockSize, numSamples - done);
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
            if (afterBlock)
                afterBlock();
        }
    }

    KestrimonProcessor processor;
    juce::Random random { 1 };
    std::vector<float> out[2];
};
} // namespace

//==============================================================================
/*  Repeat replays the previous step's recorded output. The noise input never repeats, so a
    Repeat that let the live signal through would leave a residual as loud as the signal
    (+3 dB against it); a working one reproduces the output of the step before.
    The comparison starts 1.5 ms into the Repeat step: with "seqsmooth" 0 the entry crossfade
    from the live signal and the declick both last 1.5 ms. When the Repeat step is longer than
    the recording, the replay loops and each wrap crossfades over 1.5 ms from the recording's
    last sample into its start; the reference does the same with the same smoothstep.
    Tolerance: at -27 dBFS the stages after the step actions (output gain 1, mel-band stage far
    below its threshold) pass the signal unchanged, delayed; -120 dB leaves room for rounding
    in the wrap crossfades and nothing else. */
TEST (SequencerRender, RepeatReplaysThePreviousStepsOutput)
{
    struct Case
    {
        const char* what;
        float swing;
        int repeatStep;   // index of the Repeat; the step before it holds corner D
        int recorded;     // samples of the step before
        int repeatLength; // samples of the Repeat step
    };
    // Swing 1 moves the odd boundaries by half a step: even steps last 1.5 steps, odd ones 0.5.
    const Case cases[] = {
        { "equal steps", 0.0f, 4, exactStepSamples, exactStepSamples },
        { "a long Repeat loops a short recording three times", 1.0f, 2, exactStepSamples / 2, exactStepSamples * 3 / 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SequencerRig rig ([&c] (KestrimonProcessor& p)
        {
            Steps steps {};
            steps[(size_t) c.repeatStep - 1] = 3;
            steps[(size_t) c.repeatStep] = 10;
            setSteps (p, steps);
            setPlain (p, "seqswing", c.swing);
        });

        // Swing leaves the even boundaries where they are.
        const int stepStart = rig.firstStepOutputSample() + c.repeatStep * exactStepSamples;
        const int previousStart = stepStart - c.recorded;
        const int fade = (int) std::ceil (0.0015 * sampleRate);
        rig.render (stepStart + c.repeatLength + blockSize, 0.1f);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& y = rig.out[ch];
            const float last = y[(size_t) (stepStart - 1)];
            double residual = 0.0, reference = 0.0;
            for (int k = fade; k < c.repeatLength; ++k)
            {
                const int wrapped = k % c.recorded;
                float expected = y[(size_t) (previousStart + wrapped)];
                if (k >= c.recorded && wrapped < fade)
                {
                    const double u = (double) wrapped / (double) fade;
                    const auto w = (float) (u * u * (3.0 - 2.0 * u));
                    expected = last * (1.0f - w) + expected * w;
                }
                const double e = (double) y[(size_t) (stepStart + k)] - expected;
                residual += e * e;
                reference += (double) expected * expected;
            }
            ASSERT_GT (reference, 0.0) << "channel " << ch;
            EXPECT_LT (10.0 * std::log10 (residual / reference + 1.0e-300), -120.0) << "channel " << ch;
        }
    }
}

//==============================================================================
/*  Space silences the whole output inside its step and opens over the edge fade toward
    neighbours that differ: max(min(Smooth x length, length / 2), 1.5 ms). Two Space steps in a
    row stay silent across their shared boundary, and sixteen stay silent across the cycle's
    wrap. The neighbouring corner steps sound (the noise alone gives about -27 dBFS; -40 dBFS
    leaves room for the corners' levels). */
TEST (SequencerRender, SpaceIsSilentInsideItsStep)
{
    struct Case
    {
        const char* what;
        float smooth;
        int first, last; // the run of Space steps
    };
    const Case cases[] = {
        { "Smooth 0: 1.5 ms edges", 0.0f, 4, 4 },
        { "Smooth 0.25: silent between the quarter points", 0.25f, 4, 4 },
        { "two Space steps in a row", 0.0f, 4, 5 },
        { "every step Space, across the cycle's wrap", 0.25f, 0, 15 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const bool everyStep = c.first == 0 && c.last == 15;
        SequencerRig rig ([&c] (KestrimonProcessor& p)
        {
            Steps steps { 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7 };
            for (int s = c.first; s <= c.last; ++s)
                steps[(size_t) s] = 9;
            setSteps (p, steps);
            setPlain (p, "seqsmooth", c.smooth);
        });

        const int start = rig.firstStepOutputSample() + c.first * exactStepSamples;
        const int end = rig.firstStepOutputSample() + (c.last + 1) * exactStepSamples;
        rig.render (end + exactStepSamples, 0.1f);

        // Past the fade the edge gain is 1 - smoothstep (1) = 0; one sample more covers the
        // rounding of the position. With every step Space there is no edge at all.
        const double fade = everyStep ? 0.0 : std::max (std::min ((double) c.smooth * exactStepSamples, 0.5 * exactStepSamples),
                                                        0.0015 * sampleRate);
        const auto silentFrom = (size_t) (start + (everyStep ? 0 : (int) std::ceil (fade) + 1));
        const auto silentTo = everyStep ? rig.out[0].size() : (size_t) (end - (int) std::ceil (fade) - 1);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& y = rig.out[ch];
            EXPECT_LT (peakOf (y, silentFrom, silentTo), silence) << "channel " << ch;
            if (! everyStep)
            {
                EXPECT_GT (toDecibels (rms (y.data() + start - exactStepSamples, exactStepSamples)), -40.0) << "channel " << ch;
                EXPECT_GT (toDecibels (rms (y.data() + end, exactStepSamples)), -40.0) << "channel " << ch;
            }
        }
    }
}

//==============================================================================
/*  All sixteen steps on Hold: no fresh input reaches the corners at any boundary or cycle wrap,
    since every neighbour is a Hold too. With the mix fully wet the output is then only the
    corners' tails: switched on after a second of noise, the tail dies away and the output
    stays below -100 dBFS while the noise keeps playing. The corner rows run on the workers
    here, where they read the gated inputs directly. */
TEST (SequencerRender, AllHoldStepsStopFreshInput)
{
    SequencerRig rig ([] (KestrimonProcessor& p)
    {
        Steps steps;
        steps.fill (8);
        setSteps (p, steps);
        setPlain (p, "sequence", 0.0f);
        setPlain (p, "seqrate", 4.0f); // 15.6 ms steps: a cycle wrap every 250 ms
        setPlain (p, "mix", 1.0f);
    }, true);

    const int second = (int) sampleRate;
    rig.render (second, 0.1f);
    setPlain (rig.processor, "sequence", 1.0f);
    rig.render (4 * second, 0.1f);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& y = rig.out[ch];
        EXPECT_GT (peakOf (y, (size_t) second / 2, (size_t) second), 0.03f) << "channel " << ch; // the noise's tail, about -12 dBFS
        // The tail needs about 3 s to fall past -100 dB; the last second stays under it.
        EXPECT_LT (peakOf (y, (size_t) (4 * second), y.size()), silence) << "channel " << ch;
    }
}

//==============================================================================
/*  Full-scale noise, the output gain at +6 dB: every output sample must be finite and within
    the -1 dBFS ceiling. The last stage replaces non-finite samples by 0 and clamps at +-64,
    which would hide a fault upstream, so every completed step's recording (the step actions'
    own output) is checked too: finite and inside +-64. */
namespace
{
constexpr float fastRate = 0.625f; // 100 ms steps, 1.6 s cycles
constexpr int secondsPerValue = 2;

struct RecordingWatch
{
    void check (const KestrimonProcessor& p)
    {
        const auto& actions = Access::stepActions (p);
        if (actions.getActiveCapture() == lastCapture && actions.getPreviousLength() == lastLength)
            return;
        lastCapture = actions.getActiveCapture();
        lastLength = actions.getPreviousLength();
        const auto& capture = actions.getPreviousCapture();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < lastLength; ++i)
            {
                const float v = capture.getSample (ch, i);
                if (! std::isfinite (v))
                    ++nonFinite;
                else
                    peak = std::max (peak, std::abs (v));
            }
    }

    int lastCapture = -1, lastLength = -1;
    int nonFinite = 0;
    float peak = 0.0f;
};

void expectFiniteUnderTheCeiling (const SequencerRig& rig, const RecordingWatch& watch)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        int nonFinite = 0;
        float peak = 0.0f;
        for (float v : rig.out[ch])
        {
            if (! std::isfinite (v))
                ++nonFinite;
            else
                peak = std::max (peak, std::abs (v));
        }
        EXPECT_EQ (nonFinite, 0) << "channel " << ch;
        EXPECT_LE (peak, outputCeiling) << "channel " << ch;
    }
    EXPECT_EQ (watch.nonFinite, 0);
    EXPECT_LE (watch.peak, 64.0f);
}

std::unique_ptr<SequencerRig> sharedRig;
} // namespace

/*  All sixteen steps on one value, for each of the twenty values, for 2 s (more than one
    cycle). One processor serves them all, as a preparation costs one to three seconds: each
    value starts from where the one before left off, as when the steps are changed while it
    plays. */
class SequencerRenderEveryValue : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite()
    {
        sharedRig = std::make_unique<SequencerRig> ([] (KestrimonProcessor& p)
        {
            setPlain (p, "seqrate", fastRate);
            setPlain (p, "seqsmooth", 0.12f);
            setPlain (p, "output", 6.0f);
        });
    }

    static void TearDownTestSuite() { sharedRig.reset(); }
};

TEST_P (SequencerRenderEveryValue, AllStepsOnOneValueStayFiniteUnderTheCeiling)
{
    auto& rig = *sharedRig;
    rig.out[0].clear();
    rig.out[1].clear();
    RecordingWatch watch;
    Steps steps;

    // A few corner steps first, so that the replays have sound to replay whatever came before.
    steps.fill (GetParam() % 8);
    setSteps (rig.processor, steps);
    rig.render ((int) (0.25 * sampleRate), 1.0f, [&] { watch.check (rig.processor); });

    steps.fill (GetParam());
    setSteps (rig.processor, steps);
    rig.render (secondsPerValue * (int) sampleRate, 1.0f, [&] { watch.check (rig.processor); });
    expectFiniteUnderTheCeiling (rig, watch);
}

INSTANTIATE_TEST_SUITE_P (SequencerRenderValues, SequencerRenderEveryValue, ::testing::Range (0, 20));

TEST (SequencerRender, MixedPatternStaysFiniteUnderTheCeilingForTenSeconds)
{
    // Every action; replays in a row (Repeat, Reverse, Melt); Throw into a corner; Catch; a
    // Repeat across the cycle's wrap; with swing, humanize and a longer Smooth.
    SequencerRig rig ([] (KestrimonProcessor& p)
    {
        setSteps (p, { 0, 10, 14, 17, 3, 9, 12, 13, 5, 15, 16, 18, 19, 11, 8, 10 });
        setPlain (p, "seqrate", fastRate);
        setPlain (p, "seqsmooth", 0.3f);
        setPlain (p, "seqswing", 0.4f);
        setPlain (p, "seqhumanize", 0.6f);
        setPlain (p, "output", 6.0f);
    });

    RecordingWatch watch;
    rig.render (10 * (int) sampleRate, 1.0f, [&] { watch.check (rig.processor); });
    expectFiniteUnderTheCeiling (rig, watch);
}

} // namespace sequencer_render_test
