#include "evolve/EvolveBuffer.h"
#include "evolve/EvolveEngine.h"
#include "evolve/ReferenceHashes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
std::unique_ptr<EvolveEngine> preparedEngine (double rate = 48000.0, int block = 64)
{
    auto engine = std::make_unique<EvolveEngine>();
    engine->prepare (rate, block);
    return engine;
}

/** One school step with the given switch and default settings. */
bool step (EvolveEngine& engine, bool on, int n = 64, int fish = 64)
{
    EvolveSettings s;
    s.evolveOn = on ? 1 : 0;
    s.fishCount = fish;
    const float point[3] = { 0.5f, 0.5f, 0.5f };
    return engine.stepSchool (s, point, 0.0f, n);
}
} // namespace

// Fresh DNA: genes 0..9 from xorshift32 seeded 17839 scaled into ±0.65, Size exactly 0, the
// same for every instance.
TEST (EvolveEngine, ConstructionSeedsTheDna)
{
    auto engine = std::make_unique<EvolveEngine>();
    uint32_t state = 17839u;
    for (int f = 0; f < EvolveEngine::numFish; ++f)
    {
        for (int g = 0; g < 10; ++g)
        {
            state = referenceXorshift32 (state);
            const float expected = ((float) state * (1.0f / 4294967296.0f) * 2.0f - 1.0f) * 0.65f;
            ASSERT_EQ (engine->getGene (f, g), expected) << "fish " << f << " gene " << g;
            ASSERT_LE (std::abs (expected), 0.65f);
        }
        ASSERT_EQ (engine->getGene (f, 10), 0.0f) << "fish " << f;
    }
    auto other = std::make_unique<EvolveEngine>();
    EXPECT_EQ (other->geneTable, engine->geneTable);
}

TEST (EvolveEngine, ConstructionSeedsAndDefaults)
{
    auto engine = std::make_unique<EvolveEngine>();
    for (int f : { 0, 1, 17, 255 })
        EXPECT_EQ (engine->mutationSeeds[(size_t) f].load(), (uint32_t) referenceLowbias32 ((uint64_t) f + 6634009u)) << f;
    EXPECT_EQ (engine->selectedFish.load(), -1);
    EXPECT_EQ (engine->activeFishCount.load(), 64);
    EXPECT_EQ (engine->traitSummaries[0][5].load(), 1.0f);
    EXPECT_EQ (engine->traitSummaries[1][5].load(), 0.0f);
    EXPECT_EQ (engine->traitSummaries[2][5].load(), 1.0f);
    EXPECT_FALSE (engine->needsUpdate());

    const EvolveSettings d;
    EXPECT_EQ (d.fishCount, 64);
    EXPECT_EQ (d.mix, 0.3f);
    EXPECT_EQ (d.school, 0.5f);
    EXPECT_EQ (d.decay, 3.0f);
    EXPECT_EQ (d.release, 0.5f);
    EXPECT_EQ (d.size, 1.0f);
    EXPECT_EQ (d.wash + d.variation + d.drift + d.singularity + d.collapse + d.mutation, 0.0f);
}

struct RowCase { int fish; int rows; int participants; };

class FishRows : public ::testing::TestWithParam<RowCase> {};

// Rows of eight; the pool spreads them over every row only above 96 fish, else at most 8.
TEST_P (FishRows, RowsAndParticipants)
{
    const auto c = GetParam();
    EXPECT_EQ (EvolveEngine::fishRowCount (c.fish), c.rows);
    EXPECT_EQ (EvolveEngine::fishBatchParticipants (c.fish), c.participants);
}

INSTANTIATE_TEST_SUITE_P (EvolveEngine, FishRows, ::testing::Values (
    RowCase { 0, 1, 1 }, RowCase { 1, 1, 1 }, RowCase { 8, 1, 1 }, RowCase { 9, 2, 2 },
    RowCase { 64, 8, 8 }, RowCase { 65, 9, 8 }, RowCase { 96, 12, 8 }, RowCase { 97, 13, 13 },
    RowCase { 256, 32, 32 }, RowCase { 300, 32, 32 }));

//==============================================================================
// Requests: each kind keeps the engine running until the next school step serves it.
struct RequestCase
{
    const char* name;
    std::function<void (EvolveEngine&)> request;
};

class EvolveRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P (EvolveRequests, NeedsUpdateUntilServed)
{
    auto engine = preparedEngine();
    ASSERT_FALSE (engine->needsUpdate());
    GetParam().request (*engine);
    EXPECT_TRUE (engine->needsUpdate());
    EXPECT_FALSE (step (*engine, false)); // evolve off: served and resting
    EXPECT_FALSE (engine->needsUpdate());
}

INSTANTIATE_TEST_SUITE_P (EvolveEngine, EvolveRequests, ::testing::Values (
    RequestCase { "mutate", [] (EvolveEngine& e) { e.requestMutate(); } },
    RequestCase { "capture", [] (EvolveEngine& e) { e.requestCapture(); } },
    RequestCase { "randomise", [] (EvolveEngine& e) { e.requestRandomise(); } },
    RequestCase { "stop", [] (EvolveEngine& e) { e.requestStop(); } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Switching Evolve off keeps the engine running for the block that notices it.
TEST (EvolveEngine, EvolveOnKeepsRunningOneBlockAfterSwitchOff)
{
    auto engine = preparedEngine();
    EXPECT_TRUE (step (*engine, true));
    EXPECT_TRUE (engine->needsUpdate());
    EXPECT_TRUE (engine->evolveActive.load());
    EXPECT_FALSE (step (*engine, false));
    EXPECT_FALSE (engine->needsUpdate());
    EXPECT_FALSE (engine->evolveActive.load());
}

// A stop forces one block with Evolve off, even while it is switched on.
TEST (EvolveEngine, StopForcesOneBlockOff)
{
    auto engine = preparedEngine();
    step (*engine, true);
    engine->requestStop();
    EvolveSettings s;
    s.evolveOn = 1;
    const float point[3] = { 0.5f, 0.5f, 0.5f };
    EXPECT_FALSE (engine->stepSchool (s, point, 0.0f, 64));
    EXPECT_EQ (s.evolveOn, 0);
    EXPECT_TRUE (step (*engine, true));
}

// Mutation moves every unlocked seed by one lowbias32 step; randomise renews all eleven genes
// of unlocked fish; both bump the generation once. Locked fish keep everything.
TEST (EvolveEngine, MutateAndRandomiseSkipLockedFish)
{
    auto engine = preparedEngine();
    engine->locks[3].store (1);
    const uint32_t seed0 = engine->mutationSeeds[0].load();
    const uint32_t seed3 = engine->mutationSeeds[3].load();
    const float gene3 = engine->getGene (3, 4);

    engine->requestMutate();
    step (*engine, false);
    EXPECT_EQ (engine->mutationSeeds[0].load(), (uint32_t) referenceLowbias32 ((uint64_t) seed0 + 0x9E3779B9u));
    EXPECT_EQ (engine->mutationSeeds[3].load(), seed3);
    EXPECT_EQ (engine->evolveGeneration.load(), 1);

    const float gene0 = engine->getGene (0, 10);
    engine->requestRandomise();
    step (*engine, false);
    EXPECT_EQ (engine->evolveGeneration.load(), 2);
    EXPECT_NE (engine->getGene (0, 10), gene0); // Size too
    EXPECT_EQ (engine->getGene (3, 4), gene3);
    EXPECT_EQ (engine->mutationSeeds[3].load(), seed3);
    for (int f = 0; f < EvolveEngine::numFish; ++f)
        for (int g = 0; g < EvolveEngine::numGenes; ++g)
            ASSERT_LE (std::abs (engine->getGene (f, g)), 1.0f);
}

// Preparation hands a pending buffer back as failed and drops requests made before it.
TEST (EvolveEngine, PrepareCancelsAPendingHandOverAndDropsRequests)
{
    auto engine = preparedEngine();
    EvolveBuffer buffer;
    engine->pendingBuffer.store (&buffer);
    engine->requestCapture();
    EXPECT_TRUE (engine->needsUpdate());

    engine->prepare (44100.0, 128);
    EXPECT_EQ (buffer.status.load(), EvolveBuffer::failed);
    EXPECT_EQ (engine->pendingBuffer.load(), nullptr);
    EXPECT_FALSE (engine->needsUpdate());
}

//==============================================================================
// The mix: makeup gains follow √(fish × reference ÷ mean) within 1..8, and 1 on silence.
struct MakeupCase
{
    const char* name;
    int fish;
    float rowLevel;     // each active row's energy-pair A sample value, both sides
    double rowEnergy;   // each active row's energySum per block
    float expected;
};

class Makeup : public ::testing::TestWithParam<MakeupCase> {};

TEST_P (Makeup, TargetIsClampedRootOfEnergyRatio)
{
    const auto c = GetParam();
    const int n = 64;
    auto engine = preparedEngine (48000.0, n);
    step (*engine, true, n, c.fish);
    const int rows = EvolveEngine::fishRowCount (c.fish);
    juce::AudioBuffer<float> wet (2, n);
    wet.clear();

    // Settle the one-pole averages (6 ms at 64 samples per block: a few dozen blocks).
    for (int block = 0; block < 400; ++block)
    {
        for (int r = 0; r < rows; ++r)
        {
            for (int k = 0; k < 2; ++k)
                juce::FloatVectorOperations::fill (engine->rowEnergyA.getWritePointer (2 * r + k), c.rowLevel, n);
            engine->rowRecords[(size_t) r].energySum = c.rowEnergy;
        }
        engine->renderedRows = rows;
        engine->mixRowOutputs (wet, n, nullptr);
    }

    // Reference per sample: rows × rowEnergy ÷ n; mean per sample: 2 × (rows × level)².
    EXPECT_NEAR (engine->getMakeupTarget (0), c.expected, 1e-3f * c.expected);
    EXPECT_EQ (engine->getMakeupTarget (1), 1.0f); // pair B stayed silent
}

INSTANTIATE_TEST_SUITE_P (EvolveEngine, Makeup, ::testing::Values (
    MakeupCase { "silent", 64, 0.0f, 0.0, 1.0f },
    // rows 8, fish 64, level 0.1: mean 2 × 0.8² = 1.28; reference 8 × 6.4 ÷ 64 = 0.8:
    // √(64 × 0.8 ÷ 1.28) = √40 → 6.3245553
    MakeupCase { "within", 64, 0.1f, 6.4, 6.3245553f },
    // the same energies with 256 fish ask for √160 → held at 8
    MakeupCase { "ceiling", 256, 0.025f, 1.6, 8.0f },
    // louder sum than the rows: below 1 → held at 1
    MakeupCase { "floor", 64, 1.0f, 0.01, 1.0f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Silent rows add nothing to the wet signal, and the meters read 0.
TEST (EvolveEngine, SilentRowsAddNothing)
{
    const int n = 32;
    auto engine = preparedEngine (48000.0, n);
    step (*engine, true, n);
    juce::AudioBuffer<float> wet (2, n);
    for (int i = 0; i < n; ++i)
    {
        wet.setSample (0, i, 0.25f * (float) i);
        wet.setSample (1, i, -0.5f);
    }
    // A row output without envelope is cleared before the mix.
    juce::FloatVectorOperations::fill (engine->rowOutput.getWritePointer (0), 0.3f, n);
    engine->renderedRows = 1;
    std::vector<float> level ((size_t) n, 1.0f);
    engine->mixRowOutputs (wet, n, level.data());
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (wet.getSample (0, i), 0.25f * (float) i);
        ASSERT_EQ (wet.getSample (1, i), -0.5f);
    }
    EXPECT_EQ (engine->outputRms.load(), 0.0f);
    EXPECT_EQ (engine->outputPeak.load(), 0.0f);
}

// A row with an envelope reaches the wet at level × 0.70710677 (through the soothe chain,
// which at mix 0.25 leaves a steady low-level tone nearly untouched).
TEST (EvolveEngine, SoundingRowReachesTheWetAtTheLevel)
{
    const int n = 256;
    auto engine = preparedEngine (48000.0, n);
    step (*engine, true, n, 8);
    juce::AudioBuffer<float> wet (2, n);
    std::vector<float> level ((size_t) n, 0.5f);
    double wetEnergy = 0.0, rowEnergy = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        wet.clear();
        for (int i = 0; i < n; ++i)
        {
            const float v = 0.01f * std::sin (0.05f * (float) (block * n + i));
            engine->rowOutput.setSample (0, i, v);
            engine->rowOutput.setSample (1, i, v);
            engine->rowEnvelopes.setSample (0, i, 0.5f);
            if (block == 19)
                rowEnergy += 2.0 * v * v;
        }
        engine->renderedRows = 1;
        engine->mixRowOutputs (wet, n, level.data());
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (wet.getSample (ch, i)));
            wetEnergy += (double) wet.getSample (ch, i) * wet.getSample (ch, i);
        }
    const double gain = std::sqrt (wetEnergy / rowEnergy);
    EXPECT_NEAR (gain, 0.5 * 0.70710677, 0.05);
    EXPECT_GT (engine->outputRms.load(), 0.0f);
}
