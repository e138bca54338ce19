/*
 * Tests how the processor reads parameter values with LFO modulation applied, by writing directly
 * into its internal route tables through a test-access helper and then calling its read functions.
 * The fixture prepares a processor at 48 kHz with 64-sample blocks and finds destination "x".
 * route() fills one LFO's value and depth tables with constants, sets a single route amount and
 * appends the LFO to a destination's list. The cases cover unknown IDs, unmodulated reads,
 * blending toward a wave, summed LFOs, clamped table positions, delayed history reads, genes,
 * block values, sync and hold predicates, and bit-exact agreement with the parameters' own range
 * conversions.
 */
#include "support/AnimatedModulation.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace modulated_reads_test
{
using Access = KestrimonProcessorTestAccess;

// gtest builds a fresh fixture for each test; the case loops below call SetUp again to start each
// case from clean tables.
struct ModulatedReads : ::testing::Test
{
    void SetUp() override
    {
        processor = std::make_unique<KestrimonProcessor> (false);
        processor->prepareToPlay (48000.0, 64);
        x = processor->getDestinationIndex ("x");
    }

    // Routes LFO l into destination i with a constant wave value, depth and amount.
    void route (int l, int i, float wave, float depth, float amount)
    {
        auto& t = Access::tables (*processor);
        auto& d = Access::destinations (*processor)[(size_t) i];
        // The value table is filled with depth × wave, while the depth table holds the depth
        // alone.
        std::fill (t.lfoValue[(size_t) l].begin(), t.lfoValue[(size_t) l].end(), depth * wave);
        std::fill (t.lfoDepth[(size_t) l].begin(), t.lfoDepth[(size_t) l].end(), depth);
        t.routeAmount[(size_t) l][(size_t) i].value = amount;
        // A null curve makes the constant value the amount for the whole sub-block.
        t.routeAmount[(size_t) l][(size_t) i].curve = nullptr; // one amount for the whole sub-block
        // Appends to the destination's LFO list, so two route calls on one destination give two
        // summed LFOs.
        d.lfos[d.lfoCount++] = l;
        d.modulated = true;
    }

    std::unique_ptr<KestrimonProcessor> processor;
    int x = -1;
};

TEST_F (ModulatedReads, UnknownIdsReadZero)
{
    // Unknown IDs, the "None" destination and a null ID all read 0, while a real ID such as
    // "decay" reads its plain default of 3.
    EXPECT_EQ (processor->getRawParameter ("nosuchparameter"), 0.0f);
    EXPECT_EQ (processor->getRawParameter ("None"), 0.0f);
    EXPECT_EQ (processor->getModulatedParameter ("None"), 0.0f);
    EXPECT_EQ (processor->getRawParameter (nullptr), 0.0f);
    EXPECT_FLOAT_EQ (processor->getRawParameter ("decay"), 3.0f);
}

TEST_F (ModulatedReads, UnmodulatedDestinationReturnsTheGivenOrOwnValue)
{
    // An unmodulated destination hands back the value it is given; NaN asks for its own value
    // instead, 0.5 for x.
    EXPECT_DOUBLE_EQ (processor->getDestinationValueAt (x, 3.0, 0.25), 0.25);
    EXPECT_DOUBLE_EQ (processor->getDestinationValueAt (x, 3.0, std::nan ("")), 0.5);
    float scale, offset;
    // Scale 1 and offset 0 are the identity on the normalised value.
    processor->getRouteModulation (scale, offset, x, 0.0);
    EXPECT_EQ (scale, 1.0f);
    EXPECT_EQ (offset, 0.0f);
}

TEST_F (ModulatedReads, OneLfoBlendsTowardItsWave)
{
    // For wave 0 and amount 0.5, the expectation is scale 0.5 and offset 0.25, so a base of 0.2
    // reads 0.35.
    struct Case { float wave, amount, base, expected; };
    const Case cases[] = {
        { 1.0f, 1.0f, 0.2f, 1.0f },  // wave at maximum, full amount: 1 whatever the base
        { -1.0f, 1.0f, 0.9f, 0.0f }, // wave at minimum: 0
        { 1.0f, -1.0f, 0.2f, 0.0f }, // a negative amount inverts the wave
        { -1.0f, -1.0f, 0.2f, 1.0f },
        { 0.0f, 0.5f, 0.2f, 0.2f * 0.5f + 0.25f },
    };
    for (const auto& c : cases)
    {
        SetUp();
        route (0, x, c.wave, 1.0f, c.amount);
        // x spans 0 to 1, so plain and normalised values coincide and the expectations can be
        // written in either.
        EXPECT_NEAR (processor->getDestinationValueAt (x, 10.0, c.base), c.expected, 1e-6) << c.wave << " " << c.amount;
    }
}

TEST_F (ModulatedReads, DepthZeroLeavesTheValue)
{
    // With depth 0 the route must leave the value unchanged even at full amount and full wave.
    route (1, x, 1.0f, 0.0f, 1.0f);
    float scale, offset;
    processor->getRouteModulation (scale, offset, x, 5.0);
    EXPECT_EQ (scale, 1.0f);
    EXPECT_EQ (offset, 0.0f);
}

TEST_F (ModulatedReads, OppositeLfosAdd)
{
    route (0, x, 1.0f, 1.0f, 1.0f);
    route (1, x, -1.0f, 1.0f, 1.0f);
    float scale, offset;
    processor->getRouteModulation (scale, offset, x, 0.0);
    // Two full-depth LFOs at opposite extremes give scale −1 and offset 1, so 0.25 reads 1 − 0.25
    // = 0.75.
    EXPECT_FLOAT_EQ (scale, -1.0f);
    EXPECT_FLOAT_EQ (offset, 1.0f);
    EXPECT_NEAR (processor->getDestinationValueAt (x, 0.0, 0.25), 0.75, 1e-6);
}

TEST_F (ModulatedReads, PositionsAreClampedToTheTable)
{
    auto& t = Access::tables (*processor);
    route (0, x, 0.0f, 1.0f, 1.0f);
    auto& values = t.lfoValue[0];
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = (float) k / (float) (values.size() - 1); // a ramp 0..1 over 8 × 64 + 1 entries

    float scale, offset;
    // A negative position clamps to entry 0, which holds 0, giving offset 0.5.
    processor->getRouteModulation (scale, offset, x, -3.0); // entry 0
    EXPECT_FLOAT_EQ (offset, 0.5f);
    processor->getRouteModulation (scale, offset, x, 1000.0); // entry 8 × 64 − 1, fraction 1 → its successor
    EXPECT_FLOAT_EQ (offset, 0.5f + 0.5f * values.back());
    // 2.0625 × 8 = 16.5, so the read interpolates halfway between entries 16 and 17.
    processor->getRouteModulation (scale, offset, x, 2.0625); // entry 16.5
    EXPECT_FLOAT_EQ (offset, 0.5f + 0.5f * (values[16] + values[17]) * 0.5f);
}

TEST_F (ModulatedReads, HistoryOnlyForSyncedLfosWithACompensation)
{
    auto& t = Access::tables (*processor);
    auto& d = Access::destinations (*processor)[(size_t) x];
    route (0, x, 1.0f, 1.0f, 1.0f);
    for (auto& h : t.lfoHistory[0])
        h = { -1.0f, 1.0f }; // the past held the opposite wave

    // A nonzero delay on the destination is what allows a read to reach back into the history.
    d.modulationDelay = 100.0;
    std::fill (t.lfoSyncWeight[0].begin(), t.lfoSyncWeight[0].end(), 0.0f);
    // With sync weight 0 the current wave 1 at full amount reads 1.
    EXPECT_NEAR (processor->getDestinationValueAt (x, 0.0, 0.3), 1.0, 1e-6); // free LFO: read as it is now

    std::fill (t.lfoSyncWeight[0].begin(), t.lfoSyncWeight[0].end(), 1.0f);
    // With sync weight 1 the delayed history wins, and the opposite wave reads 0.
    EXPECT_NEAR (processor->getDestinationValueAt (x, 0.0, 0.3), 0.0, 1e-6); // synced: read as it was

    d.modulationDelay = 0.0;
    // A zero delay reads the present even for a fully synced LFO.
    EXPECT_NEAR (processor->getDestinationValueAt (x, 0.0, 0.3), 1.0, 1e-6); // no compensation: no history
}

TEST_F (ModulatedReads, GenesUseOneAmountPerSubBlock)
{
    const int gene = processor->getDestinationIndex ("dna2gene3");
    auto& t = Access::tables (*processor);
    route (2, gene, 1.0f, 1.0f, 0.5f);
    std::vector<float> curve (t.lfoValue[2].size(), 1.0f);
    // A curve of ones would give amount 1; the expected 0.5 shows that the sub-block's single
    // amount is used instead.
    t.routeAmount[2][(size_t) gene].curve = curve.data(); // ignored for genes
    // plain 0 → normalised 0.5 → 0.5 × 0.5 + 0.5 = 0.75 → plain 0.5
    EXPECT_NEAR (processor->getDestinationValueAt (gene, 3.0, 0.0), 0.5, 1e-6);
}

TEST_F (ModulatedReads, ModulatedParameterReadsTheBlockValue)
{
    auto& t = Access::tables (*processor);
    // A destination flagged in the block tables reads the stored block value through
    // getModulatedParameter, while the raw read keeps the parameter's own 0.5.
    t.blockModulated[(size_t) x] = true;
    t.blockValue[(size_t) x] = 0.9f;
    EXPECT_FLOAT_EQ (processor->getModulatedParameter ("x"), 0.9f);
    EXPECT_FLOAT_EQ (processor->getRawParameter ("x"), 0.5f);
}

TEST_F (ModulatedReads, TempoSyncAndSpectralHoldPredicates)
{
    // The lambda converts a plain value to normalised before notifying, so callers pass plain
    // values.
    auto set = [this] (const char* id, float plain)
    {
        auto* p = processor->getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    for (int c = 0; c < 8; ++c)
        EXPECT_FALSE (processor->isCornerTempoSynced (c));
    // "samplesync3" governs corner index 2 only; the neighbouring corner stays free.
    set ("samplesync3", 1.0f);
    EXPECT_TRUE (processor->isCornerTempoSynced (2));
    EXPECT_FALSE (processor->isCornerTempoSynced (3));
    // The global sync switch makes every one of the eight corners report synced.
    set ("globalbpmsync", 1.0f);
    for (int c = 0; c < 8; ++c)
        EXPECT_TRUE (processor->isCornerTempoSynced (c));

    EXPECT_FALSE (processor->isSpectralHoldActive());
    set ("evolvespectralhold", 1.0f);
    EXPECT_FALSE (processor->isSpectralHoldActive());
    // The hold parameter alone is not enough; the engine's ready flag must also be set.
    processor->getEvolveEngine().spectralHoldReady = true;
    EXPECT_TRUE (processor->isSpectralHoldActive());
}

bool sameFloatBits (float a, float b)
{
    // Compares raw bits, so a rounding difference of one ulp, or −0 against +0, fails where ==
    // might pass.
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// The inline conversion of plain ranges must give the parameter's own bits everywhere, and a
// range with remapping functions ("rate" maps logarithmically) must keep the parameter's call.
TEST_F (ModulatedReads, InlineRangeConversionGivesTheParametersBits)
{
    const auto& all = Access::destinations (*processor);
    int inlined = 0;
    for (const auto& d : all)
    {
        // Only exact ranges are checked, and among DNA genes only those of fish 1.
        if (! d.range.exact || (d.isDna && ! d.id.startsWith ("dna1gene")))
            continue;
        ++inlined;
        const auto& range = d.range;
        constexpr int steps = 4096;
        // k runs from −64 to 4160, so proportions slightly outside 0 to 1 (about ±0.0156 past the
        // ends) are covered too.
        for (int k = -64; k <= steps + 64; ++k)
        {
            const float proportion = (float) k / (float) steps;
            const float plain = d.parameter->convertFrom0to1 (proportion);
            ASSERT_TRUE (sameFloatBits (range.from0to1 (proportion), plain)) << d.id << " " << proportion;
            // between is computed by the linear formula without snapping, so to0to1 is also tested
            // off the interval grid.
            const float between = range.start + (range.end - range.start) * proportion;
            ASSERT_TRUE (sameFloatBits (range.to0to1 (plain), d.parameter->convertTo0to1 (plain))) << d.id << " " << plain;
            ASSERT_TRUE (sameFloatBits (range.to0to1 (between), d.parameter->convertTo0to1 (between))) << d.id << " " << between;
        }
    }
    EXPECT_GT (inlined, 0);
    for (const char* id : { "x", "stretch", "decay", "dna2gene3" })
        EXPECT_TRUE (all[(size_t) processor->getDestinationIndex (id)].range.exact) << id;
    for (const char* id : { "rate", "mode", "step1", "sequence" })
        EXPECT_FALSE (all[(size_t) processor->getDestinationIndex (id)].range.exact) << id;
}

// Reads on whole 8x positions come from the sub-block's route tables; they must equal the
// direct computation (route modulation, then the parameter's own conversions) bit for bit,
// for the parameter's own value and for others, free and synced LFOs alike.
TEST (ModulatedTableReads, MatchTheDirectComputationAtEvery8xPosition)
{
    constexpr double sampleRate = 48000.0;
    constexpr int n = 64;
    KestrimonProcessor processor (false);
    processor.setPlayConfigDetails (2, 2, sampleRate, n);
    // The helper routes LFOs to several destinations; it has to run before prepareToPlay.
    ASSERT_TRUE (kestrimon::test::routeLfosToSeveralDestinations (processor));
    processor.prepareToPlay (sampleRate, n);

    // The play head reports 123 BPM and playing, so synced LFOs follow a moving position.
    struct PlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    } playHead;
    playHead.info.setBpm (123.0);
    playHead.info.setIsPlaying (true);
    processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    const auto& all = Access::destinations (processor);
    int compared = 0;
    for (int b = 0; b < 40; ++b)
    {
        // Beats = samples × bpm / (60 × rate); block 1 starts at 64 × 123 / 2,880,000 ≈ 0.00273
        // beats.
        playHead.info.setPpqPosition ((double) b * n * 123.0 / (60.0 * sampleRate));
        buffer.clear();
        processor.processBlock (buffer, midi);
        // Only blocks 8, 17, 26 and 35 are compared.
        if (b % 9 != 8) // a few blocks: during the routes' ramps and after them
            continue;

        for (int i = 0; i < (int) all.size(); ++i)
        {
            const auto& d = all[(size_t) i];
            if (! d.modulated || d.isDna)
                continue;
            const float raw = loadCell (d.rawValue);
            const auto& range = d.parameter->getNormalisableRange();
            // Positions step by an eighth of a sample: 8 × 64 = 512 positions per block.
            for (int k = 0; k < 8 * n; ++k)
            {
                const double position = k * 0.125;
                float scale, offset;
                processor.getRouteModulation (scale, offset, i, position);
                // Each position is checked with the parameter's raw value and with a value 30% of
                // the way across its range.
                for (const float value : { raw, range.start + 0.3f * (range.end - range.start) })
                {
                    float m = d.parameter->convertTo0to1 (value) * scale + offset;
                    // The direct computation clamps the modulated normalised value to 0..1 before
                    // converting back to plain.
                    m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
                    const float expected = d.parameter->convertFrom0to1 (m);
                    const auto read = (float) processor.getDestinationValueAt (i, position, value);
                    ASSERT_TRUE (sameFloatBits (read, expected)) << d.id << " block " << b << " entry " << k << " value " << value;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT (compared, 0);
}

} // namespace modulated_reads_test
