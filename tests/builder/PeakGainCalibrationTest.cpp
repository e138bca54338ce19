/*
 * Tests the calibration that bounds an impulse's peak spectral gain over the analysis decay times.
 * It covers choosing which point to refine, measuring one point's peak as a lower/upper bracket,
 * refining the uncorrected bound, and calibrating bounds after correction for short and long
 * impulses. Synthetic decaying impulses come from makeDecayingImpulse, and each bound is checked
 * against referencePeakAtDecay, an independent FFT peak that a valid bound must not fall below.
 * countMeasurements wraps each calibration call to count its peak measurements, which pins the
 * refinement's stopping rules and caps.
 */
#include "builder/PeakGainCalibration.h"

#include "builder/ImpulseAnalysis.h"
#include "builder/ImpulseCorrection.h"
#include "builder/PeakReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace peak_gain_calibration_test
{

namespace
{
using Gains = std::array<float, analysisPointCount>;
using Flags = std::array<bool, analysisPointCount>;
using kestrimon::test::makeDecayingImpulse;
using kestrimon::test::referencePeakAtDecay;

constexpr double lowRate = 8000.0;      // small rates keep impulses cheap to analyse
constexpr double longRate = 4000.0;     // 5 s long impulses (20,000 samples) still fold at 0.4 and 0.15 Hz
constexpr int longLength = 20000;
// Peak level passed to renderCorrectedImpulse; the correction tests first assert that the analysed
// peak spectrum rises above it.
constexpr double threshold = 1.5;

// Gains handed to analyseImpulse, 1 at every analysis point.
Gains unitGains()
{
    Gains g;
    g.fill (1.0f);
    return g;
}

/** The 17 analysis decay times and the geometric midpoints between them. */
std::vector<double> decayTimesToCheck()
{
    // With 17 points this yields 33 times: each point, plus the 16 midpoints between neighbours,
    // e.g. sqrt(T0 × T1).
    std::vector<double> times;
    for (int j = 0; j < analysisPointCount; ++j)
    {
        times.push_back (analysisDecayTime (j));
        if (j + 1 < analysisPointCount)
            times.push_back (std::sqrt (analysisDecayTime (j) * analysisDecayTime (j + 1)));
    }
    return times;
}

/** The bound must not fall below the sampled peak of any impulse it covers, at any decay time.
    The reference is a float FFT (relative rounding about 1e-6), hence the 1e-5 margin. */
void expectBoundCovers (float bound, const juce::AudioBuffer<float>& impulse, double rate, double M)
{
    for (const double T : decayTimesToCheck())
    {
        SCOPED_TRACE (T);
        // The 1e-5 slack lets a bound equal to the reference pass despite the reference's float
        // rounding.
        EXPECT_GE (static_cast<double> (bound) * (1.0 + 1e-5), referencePeakAtDecay (impulse, rate, T, M, 2));
    }
}

template <typename Function>
std::uint64_t countMeasurements (Function&& f)
{
    // Runs f on the calling thread and returns how far the measurement counter advanced meanwhile.
    const auto before = getThreadPeakMeasurementCount();
    f();
    return getThreadPeakMeasurementCount() - before;
}
} // namespace

TEST (PeakGainCalibrationTest, ChoosesTheDominatingIntervalAndItsLooserEnd)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> raisedP;   // P[j] = value (others 1)
        std::vector<std::pair<int, float>> raisedD;   // D[m] = value (others 0)
        std::vector<int> notRefinable;
        float level;
        int expected;
    };

    // Each row sets P and D away from their defaults and names the expected point. For example,
    // with P[5] = P[6] = 3 at level 1, interval 5–6 alone lies above the level. Its left end 5 is
    // chosen unless D[5] = 1 makes the left side looser or point 5 is not refinable; then the
    // result is 6. The result is -1 when no interval lies strictly above the level.
    const Case cases[] = {
        { "nothing above the level", {}, {}, {}, 1.0f, -1 },
        { "every interval above a low level: the first of equals", {}, {}, {}, 0.5f, 0 },
        { "raised interval, right side not looser: left end", { { 5, 3.0f }, { 6, 3.0f } }, {}, {}, 1.0f, 5 },
        { "left end settled: right end", { { 5, 3.0f }, { 6, 3.0f } }, {}, { 5 }, 1.0f, 6 },
        { "left bound looser than the right: right end", { { 5, 3.0f }, { 6, 3.0f } }, { { 5, 1.0f } }, {}, 1.0f, 6 },
        { "right end settled, left refinable: left end even when looser", { { 5, 3.0f }, { 6, 3.0f } }, { { 5, 1.0f } }, { 6 }, 1.0f, 5 },
        { "equal intervals: the first wins", { { 2, 3.0f }, { 3, 3.0f }, { 9, 3.0f }, { 10, 3.0f } }, {}, {}, 1.0f, 2 },
        { "a later, larger interval wins", { { 2, 3.0f }, { 3, 3.0f }, { 9, 4.0f }, { 10, 4.0f } }, {}, {}, 1.0f, 9 },
        { "largest interval settled at both ends: the next one", { { 2, 3.0f }, { 3, 3.0f }, { 9, 4.0f }, { 10, 4.0f } }, {}, { 9, 10 }, 1.0f, 2 },
        { "intervals at the level are not candidates", { { 2, 3.0f }, { 3, 3.0f } }, {}, {}, 3.0f, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::array<float, analysisPointCount> P;
        P.fill (1.0f);
        // D and R hold one entry per interval between neighbouring points and start at zero; R
        // stays zero in every case.
        std::array<float, analysisPointCount - 1> D {}, R {};
        Flags refinable;
        refinable.fill (true);

        for (const auto& [j, v] : c.raisedP)
            P[(size_t) j] = v;
        for (const auto& [m, v] : c.raisedD)
            D[(size_t) m] = v;
        for (const int j : c.notRefinable)
            refinable[(size_t) j] = false;

        EXPECT_EQ (choosePointToRefine (P, D, R, c.level, refinable), c.expected);
    }
}

TEST (PeakGainCalibrationTest, UnfoldedMeasurementReproducesTheWholeLengthAnalysis)
{
    // 0.5 s: the whole-length analysis; a measurement whose grid reaches the whole order folds
    // nothing and takes the same arithmetic, so it must give the analysis's peaks exactly.
    const auto impulse = makeDecayingImpulse (2, 4000, lowRate, 0.3, 5, 700.0);
    const auto analysis = analyseImpulse (impulse, lowRate, 48000.0, unitGains(), 1.0, 0.0, {});
    ASSERT_FALSE (analysis.peakSpectrum.empty());

    // A resolution of 0 and one of 0.4 must both land on the whole-length grid for this
    // 4000-sample impulse.
    for (const double resolution : { 0.0, 0.4 })
        for (int j = 0; j < analysisPointCount; ++j)
        {
            SCOPED_TRACE (j);
            const auto b = boundPeakAtDecay (impulse, lowRate, 48000.0, j, resolution);
            // Exact equality: an unfolded measurement collapses to one value, so lower and upper
            // are the same float.
            EXPECT_EQ (b.lower, analysis.upper.P[(size_t) j]);
            EXPECT_EQ (b.upper, analysis.upper.P[(size_t) j]);
        }
}

TEST (PeakGainCalibrationTest, FoldedMeasurementBracketsTheTruePeak)
{
    // 5 s at 4 kHz: whole order 2^16; 0.4 Hz folds onto 2^14 points, 0.15 Hz onto 2^15.
    const auto impulse = makeDecayingImpulse (1, longLength, longRate, 2.5, 11, 734.5);
    // M = 2 × 44100 / 4000 = 22.05, the scale that the reference peak is multiplied by.
    const double M = 2.0 * 44100.0 / longRate;

    // The first point, the last point and three interior points of the analysis range.
    for (const double resolution : { 0.4, 0.15 })
        for (const int j : { 0, 5, 8, 12, 16 })
        {
            SCOPED_TRACE (resolution);
            SCOPED_TRACE (j);
            const auto b = boundPeakAtDecay (impulse, longRate, 44100.0, j, resolution);
            // The folded grid is a subset of the reference grid, so its lower bound cannot pass
            // the reference; float rounding in the reference FFT: 1e-5.
            const double reference = referencePeakAtDecay (impulse, longRate, analysisDecayTime (j), M, 2);
            EXPECT_LE (b.lower, reference * (1.0 + 1e-5));
            EXPECT_GE (b.upper, reference * (1.0 - 1e-5));
            EXPECT_LE (b.lower, b.upper);
        }
}

TEST (PeakGainCalibrationTest, MeasurementOfNothingIsZero)
{
    const juce::AudioBuffer<float> empty (2, 0);
    const auto impulse = makeDecayingImpulse (2, 100, lowRate, 0.3, 1);

    // Each call has one degenerate input: an empty buffer, a zero sample rate, or point index -1
    // or 17, just outside 0..16.
    for (const auto& b : { boundPeakAtDecay (empty, lowRate, 48000.0, 3, 0.4),
                           boundPeakAtDecay (impulse, 0.0, 48000.0, 3, 0.4),
                           boundPeakAtDecay (impulse, lowRate, 48000.0, -1, 0.4),
                           boundPeakAtDecay (impulse, lowRate, 48000.0, 17, 0.4) })
    {
        EXPECT_EQ (b.lower, 0.0f);
        EXPECT_EQ (b.upper, 0.0f);
    }
}

TEST (PeakGainCalibrationTest, UncorrectedRefinementStopsByItsRules)
{
    const auto impulse = makeDecayingImpulse (1, longLength, longRate, 2.5, 11, 734.5);

    // Synthetic records: a loose upper record over a lower one.
    ImpulseAnalysis loose;
    // The upper record starts 1.5 times above the lower one, wide enough that refinement has room
    // to act.
    loose.upper.P.fill (3.0f);
    loose.lower.P.fill (2.0f);

    struct Case
    {
        const char* name;
        double binWidth;
        float lowerP;
        bool cancel;
        std::uint64_t measurements;
    };

    // Row two: 2.95 × 1.02 ≈ 3.009, which already reaches the upper 3, so the gap counts as within
    // 2 %.
    const Case cases[] = {
        { "fine analysis grid: unrefined", 0.15, 2.0f, false, 0 },
        { "bounds within 2 %: unrefined", 0.5, 2.95f, false, 0 },
        { "cancelled: unrefined", 0.5, 2.0f, true, 0 },
        // Each measurement raises the lower record far above the loose upper one: once both ends
        // of the first interval are measured, the lower bound passes the upper and it stops.
        { "lower bound overtakes the upper: stops after two", 0.5, 2.0f, false, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto analysis = loose;
        // The analysis bin width is one of the stopping rules: 0.15 counts as fine enough to skip
        // refinement.
        analysis.binWidth = c.binWidth;
        analysis.lower.P.fill (c.lowerP);
        float bound = 0.0f;

        const auto measured = countMeasurements ([&] {
            bound = refinePeakGainBound (impulse, analysis, longRate, 48000.0, [&] { return c.cancel; });
        });

        EXPECT_EQ (measured, c.measurements);
        // Whatever stops it, the refined bound stays between 1 and the bound computed from the
        // upper record.
        EXPECT_GE (bound, 1.0f);
        EXPECT_LE (bound, computePeakGainBound (analysis.upper));
    }
}

TEST (PeakGainCalibrationTest, RefinedUncorrectedBoundStillCoversEveryDecay)
{
    for (const double toneLevel : { 0.0, 0.5 })
    {
        SCOPED_TRACE (toneLevel);
        // The impulse is run once as plain noise and once with a 734.5 Hz tone of amplitude 0.5
        // that adds a resonant peak.
        const auto impulse = makeDecayingImpulse (1, longLength, longRate, 2.5, 21, 734.5, toneLevel);
        const auto analysis = analyseImpulse (impulse, longRate, 44100.0, unitGains(), 1.0, 0.4, {});
        // A bin width above 0.15 keeps the fine-grid rule from skipping refinement altogether.
        ASSERT_GT (analysis.binWidth, 0.15);

        float bound = 0.0f;
        const auto measured = countMeasurements ([&] {
            bound = refinePeakGainBound (impulse, analysis, longRate, 44100.0, {});
        });

        // The refinement settles within four measurements here, and its bound lies between the
        // lower and upper record bounds.
        EXPECT_LE (measured, 4u);
        EXPECT_LE (bound, computePeakGainBound (analysis.upper));
        EXPECT_GE (bound, computePeakGainBound (analysis.lower));
        expectBoundCovers (bound, impulse, longRate, 2.0 * 44100.0 / longRate);
    }
}

TEST (PeakGainCalibrationTest, ShortCorrectionIdenticalToTheImpulseKeepsTheUncorrectedBound)
{
    const auto impulse = makeDecayingImpulse (2, 6000, lowRate, 0.4, 3, 900.0);
    const auto analysis = analyseImpulse (impulse, lowRate, 48000.0, unitGains(), 1.0, 0.0, {});
    ASSERT_FALSE (analysis.peakSpectrum.empty());

    // Its L1 norms lie above the peaks, so points get refined; each exact peak is the analysis
    // peak and the bound stays the uncorrected one.
    std::uint64_t measured = 0;
    float bound = 0.0f;
    // The impulse itself is passed as its own correction, so each measured peak should match the
    // analysis.
    measured = countMeasurements ([&] { bound = calibrateCorrectedShort (analysis.upper, impulse, lowRate, 48000.0, {}); });

    // Exact equality: refining changed nothing. Each of the 17 points is measured at most once.
    EXPECT_EQ (bound, computePeakGainBound (analysis.upper));
    EXPECT_GE (measured, 1u);
    EXPECT_LE (measured, 17u);
}

TEST (PeakGainCalibrationTest, ShortCorrectedBoundCoversBothImpulses)
{
    // A 1500 Hz tone of amplitude 1.5 lifts the peak spectrum above the 1.5 threshold, so there is
    // something to correct.
    const auto impulse = makeDecayingImpulse (2, 8000, lowRate, 0.6, 8, 1500.0, 1.5);
    const auto analysis = analyseImpulse (impulse, lowRate, 48000.0, unitGains(), 1.0, 0.0, {});
    ASSERT_GT (*std::max_element (analysis.peakSpectrum.begin(), analysis.peakSpectrum.end()), threshold);

    const auto corrected = renderCorrectedImpulse (impulse, lowRate, analysis.peakSpectrum, threshold, {});
    ASSERT_GT (corrected.getNumSamples(), 0);

    float bound = 0.0f;
    const auto measured = countMeasurements ([&] {
        bound = calibrateCorrectedShort (analysis.upper, corrected, lowRate, 48000.0, {});
    });

    EXPECT_LE (measured, 17u);
    // The corrected bound never drops below the uncorrected one, and it must cover the original
    // impulse as well as the corrected one.
    EXPECT_GE (bound, computePeakGainBound (analysis.upper));
    // M = 2 × 48000 / 8000 = 12.
    const double M = 2.0 * 48000.0 / lowRate;
    expectBoundCovers (bound, impulse, lowRate, M);
    expectBoundCovers (bound, corrected, lowRate, M);

    // Cancelled before the corrected impulse is measured: the uncorrected bound.
    EXPECT_EQ (calibrateCorrectedShort (analysis.upper, corrected, lowRate, 48000.0, [] { return true; }),
               computePeakGainBound (analysis.upper));
}

TEST (PeakGainCalibrationTest, LongCorrectedBoundCoversBothImpulsesAndCancelsToZero)
{
    const auto impulse = makeDecayingImpulse (1, longLength, longRate, 3.0, 13, 900.3, 1.5);
    const auto analysis = analyseImpulse (impulse, longRate, 44100.0, unitGains(), 1.0, 0.4, {});
    ASSERT_GT (*std::max_element (analysis.peakSpectrum.begin(), analysis.peakSpectrum.end()), threshold);

    const auto corrected = renderCorrectedImpulse (impulse, longRate, analysis.peakSpectrum, threshold, {});
    ASSERT_GT (corrected.getNumSamples(), 0);

    float bound = 0.0f;
    const auto measured = countMeasurements ([&] {
        // The long path gets the original impulse, its analysis and the corrected impulse, and
        // measures each of them.
        bound = calibrateCorrectedLong (impulse, analysis, corrected, longRate, 44100.0, 0.4, {});
    });

    EXPECT_LE (measured, 34u);   // each point at most once per impulse
    EXPECT_GE (bound, 1.0f);
    const double M = 2.0 * 44100.0 / longRate;
    expectBoundCovers (bound, impulse, longRate, M);
    expectBoundCovers (bound, corrected, longRate, M);

    // Cancelled in the norm pass (first poll) or in the refinement loop: a failed bound.
    for (const int cancelAfter : { 0, 1, 3 })
    {
        SCOPED_TRACE (cancelAfter);
        int polls = 0;
        // 0 marks a failed bound, unlike the short path's fallback.
        EXPECT_EQ (calibrateCorrectedLong (impulse, analysis, corrected, longRate, 44100.0, 0.4,
                                           [&] { return polls++ >= cancelAfter; }),
                   0.0f);
    }
}

TEST (PeakGainCalibrationTest, BoundsOfQuietImpulsesAreOne)
{
    auto impulse = makeDecayingImpulse (2, longLength, longRate, 2.0, 4, 900.0, 1.5);
    // Scaled by 1e-6 (long) and 1e-4 (short), the impulses' gains all fall under 1.
    impulse.applyGain (1e-6f);
    const auto quietShort = makeDecayingImpulse (2, 2000, lowRate, 0.2, 4);

    const auto longAnalysis = analyseImpulse (impulse, longRate, 48000.0, unitGains(), 1.0, 0.4, {});
    auto shortImpulse = quietShort;
    shortImpulse.applyGain (1e-4f);
    const auto shortAnalysis = analyseImpulse (shortImpulse, lowRate, 48000.0, unitGains(), 1.0, 0.0, {});

    // All three paths return exactly 1, the floor that the earlier tests check bounds against.
    EXPECT_EQ (refinePeakGainBound (impulse, longAnalysis, longRate, 48000.0, {}), 1.0f);
    // The impulse is passed as its own correction, so both measured impulses are equally quiet.
    EXPECT_EQ (calibrateCorrectedLong (impulse, longAnalysis, impulse, longRate, 48000.0, 0.4, {}), 1.0f);
    EXPECT_EQ (calibrateCorrectedShort (shortAnalysis.upper, shortImpulse, lowRate, 48000.0, {}), 1.0f);
}

} // namespace peak_gain_calibration_test
