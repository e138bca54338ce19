/*
 * Tests the preset container: a writer that turns an EvolveBuffer into a byte image or file, and a
 * reader that checks that image field by field and rebuilds the buffer at the host's sample rate.
 * Helpers build a buffer where every field holds a distinct valid value, find each field's byte
 * offset in a version-6 image with Layout, and assemble images of older versions by hand.
 * Parameterised suites round-trip buffers through files and damage one field at a time, expecting
 * the reader's sentence for the first check that fails. Other tests cover resampling of loops and
 * the held spectrum, replacing files without loss, Freeze capture rollback and the writability
 * check. Every image keeps a CRC32 of all earlier bytes in its last four bytes, so each edit must
 * be followed by fixCrc to reach the later checks.
 */
#include "state/PresetContainer.h"

#include "evolve/Hashes.h"
#include "support/TemporaryTestFolder.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

using kestrimon::test::TemporaryTestFolder;

namespace
{
using Bytes = std::vector<uint8_t>;

// Overwrites sizeof (T) bytes in place. The ASSERT returns from this helper before the memcpy, so
// an offset past the end fails the test instead of writing out of bounds.
template <typename T>
void put (Bytes& b, size_t at, T value)
{
    ASSERT_LE (at + sizeof (T), b.size());
    std::memcpy (b.data() + at, &value, sizeof (T)); // the machine is little-endian, as the format
}

// Grows the image by the raw bytes of one value, so olderImage can lay out fields one after
// another in file order.
template <typename T>
void append (Bytes& b, T value)
{
    const auto at = b.size();
    b.resize (at + sizeof (T));
    std::memcpy (b.data() + at, &value, sizeof (T));
}

// Recomputes the trailer CRC over everything before the last four bytes. Without it, every edited
// image would stop at the CRC check, never at the check the case aims at. The image must hold at
// least four bytes.
void fixCrc (Bytes& b) { put<uint32_t> (b, b.size() - 4, containerCrc32 (b.data(), b.size() - 4)); }

// Copies the writer's MemoryBlock into a vector that the damage cases can resize, insert into and
// erase from.
Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// A serialised ValueTree of type KESTRIMON with one PARAM child. writeToStream puts the type name
// first, so the StateOfAnotherType case can change the type by overwriting the first state byte.
juce::MemoryBlock smallStateTree()
{
    juce::ValueTree tree ("KESTRIMON");
    tree.setProperty ("schema", 25, nullptr);
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "evolvemix", nullptr).setProperty ("value", 0.3, nullptr);
    tree.appendChild (param, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Gives a distinct, repeatable sample for each fish, channel and index. The 0.5 amplitude keeps
// every value far inside the reader's sample bound.
float sampleValue (int fish, int channel, int s) { return 0.5f * std::sin (0.01f * (float) (s + 7 * channel + 131 * fish)); }

/** A buffer whose every field holds a distinct valid value. */
EvolveBufferPtr makeBuffer (double rate, int fishCount, bool withAudio, bool withState, bool withHeld)
{
    // Settings s = 0 to 15 get 0.01 × (s + 1), so a swapped or shifted setting shows up. Settings
    // 16 to 19 are then set to values the population, engine and hold checks accept: 16 must equal
    // the fish count, 17 (Wash) lies in 0..1, 18 is 1, and 19 records whether a spectrum is held.
    EvolveBufferPtr b (new EvolveBuffer (rate, withAudio, fishCount));
    for (int s = 0; s < EvolveBuffer::numSettings; ++s)
        b->settings[s] = 0.01f * (float) (s + 1);
    b->settings[16] = (float) fishCount;
    b->settings[17] = 0.5f;
    b->settings[18] = 1.0f;
    b->settings[19] = withHeld ? 1.0f : 0.0f;
    b->tempo = 128.5;
    b->generation = 42;
    b->hasAudio = withAudio ? 1 : 0;
    if (withState)
        b->presetState = smallStateTree();

    for (int i = 0; i < fishCount; ++i)
    {
        auto& slot = b->slots[(size_t) i];
        // Every third fish (i = 2, 5, …) has captured = 0, so the version tests can tell a stored
        // flag from the default of 1.
        slot.captured = (uint8_t) (i % 3 != 2);
        slot.seed = 0x80000000u + (uint32_t) i;
        slot.locked = (uint8_t) (i % 2);
        // fmod keeps the phase in [0, 1), e.g. fish 1 gets 0.35. The reader refuses 1.0 (see
        // PhaseOne).
        slot.phase = std::fmod (0.25 + 0.1 * i, 1.0);
        slot.position[0] = 0.1f; slot.position[1] = 0.2f + 0.01f * (float) i; slot.position[2] = 1.0f;
        // Genes run from -1.0 for g = 0 to 1.0 for g = 10, covering both ends of the range the
        // reader allows.
        for (int g = 0; g < 11; ++g)
            slot.dna[g] = -1.0f + 0.2f * (float) g;
        if (withAudio)
        {
            // Each loop sits after a 64-sample guard. The slot's buffer holds L + 128 samples, and
            // only the loop body [64, 64 + L) is filled here.
            const int L = EvolveBuffer::loopLength (i, rate);
            for (int c = 0; c < 16; ++c)
            {
                auto* x = slot.audio.getWritePointer (c);
                for (int s = 0; s < L; ++s)
                    x[64 + s] = sampleValue (i, c, s);
            }
        }
    }

    if (withHeld)
    {
        // Each record holds seven floats: two values, two pairs and a frequency. The pairs (0.6,
        // -0.8) and (0.8, 0.6) each have unit length. The frequency is the centre of bin k % 1025
        // on a 2048-point grid, e.g. bin 1024 at 8 kHz gives 4,000 Hz, the Nyquist frequency.
        b->hasHeldSpectrum = 1;
        for (int k = 0; k < EvolveBuffer::heldRecordCount; ++k)
            b->heldSpectrum[(size_t) k] = { 1.0f + (float) (k % 7), 0.5f, 0.6f, -0.8f, 0.8f, 0.6f,
                                            (float) (k % 1025) * (float) rate / 2048.0f };
    }
    return b;
}

/** Where the fields of a version-6 image of a buffer lie. */
struct Layout
{
    // The header before the state length takes 112 bytes: 8 for the magic, 4 for the fish count, 8
    // for the rate, 8 for the tempo, 4 for the generation and 20 settings × 4. The state length is
    // an int32 at 112, and the state bytes start at 116.
    size_t stateLength = 112, state = 116, hasAudio, fish0, fish1, heldFlag, frameSize, bins;
    int loop0;

    Layout (const EvolveBuffer& b)
    {
        // Fish records follow the hasAudio byte, but only when audio is stored. Each record has a
        // 74-byte header and then 16 channels × 4 bytes × L, hence 74 + 64·L. fish1 assumes fish
        // 0's record comes first.
        hasAudio = state + b.presetState.getSize();
        fish0 = hasAudio + 1;
        loop0 = EvolveBuffer::loopLength (0, b.sampleRate);
        fish1 = fish0 + 74 + (size_t) 64 * (size_t) loop0;
        // Without audio no fish records are stored, so the hold flag sits right after the hasAudio
        // byte. The int32 frame size follows it, and the spectrum records start four bytes later.
        heldFlag = fish0;
        if (b.hasAudio)
            for (int i = 0; i < b.fishCount; ++i)
                heldFlag += 74 + (size_t) 64 * (size_t) EvolveBuffer::loopLength (i, b.sampleRate);
        frameSize = heldFlag + 1;
        bins = frameSize + 4;
    }

    // Within a fish record.
    static constexpr size_t captured = 0, seed = 1, locked = 5, phase = 6, position = 14, dna = 26, length = 70, audio = 74;
    // Setting s is a float at 32 + 4s, e.g. setting 16 at byte 96.
    static size_t setting (int s) { return 32 + 4 * (size_t) s; }
};

// Compares a written buffer with what was read. Slot fields are compared only when audio is
// present, because a version-6 image stores fish records only with audio.
void expectSameContent (const EvolveBuffer& a, const EvolveBuffer& b)
{
    EXPECT_EQ (a.fishCount, b.fishCount);
    for (int s = 0; s < EvolveBuffer::numSettings; ++s)
        EXPECT_EQ (a.settings[s], b.settings[s]) << "setting " << s;
    EXPECT_EQ (a.tempo, b.tempo);
    EXPECT_EQ (a.generation, b.generation);
    EXPECT_EQ (a.hasAudio, b.hasAudio);
    EXPECT_TRUE (a.presetState == b.presetState);
    EXPECT_EQ (a.hasHeldSpectrum, b.hasHeldSpectrum);
    if (a.hasHeldSpectrum && b.hasHeldSpectrum)
    {
        EXPECT_TRUE (a.heldSpectrum == b.heldSpectrum);
    }

    if (! a.hasAudio)
        return;
    for (int i = 0; i < a.fishCount; ++i)
    {
        const auto& x = a.slots[(size_t) i];
        const auto& y = b.slots[(size_t) i];
        EXPECT_EQ (x.captured, y.captured);
        EXPECT_EQ (x.seed, y.seed);
        EXPECT_EQ (x.locked, y.locked);
        EXPECT_EQ (x.phase, y.phase);
        EXPECT_EQ (0, std::memcmp (x.position, y.position, sizeof (x.position)));
        EXPECT_EQ (0, std::memcmp (x.dna, y.dna, sizeof (x.dna)));
        const int L = EvolveBuffer::loopLength (i, a.sampleRate);
        // The reader gives every loop 64 guard samples on each side, whatever guards the source
        // had.
        ASSERT_EQ (y.audio.getNumSamples(), L + 128);
        for (int c = 0; c < 16; ++c)
        {
            const auto* p = x.audio.getReadPointer (c);
            const auto* q = y.audio.getReadPointer (c);
            // Only the loop body is compared, since the reader rebuilds the guards rather than
            // reading them.
            ASSERT_EQ (0, std::memcmp (p + 64, q + 64, sizeof (float) * (size_t) L)) << "fish " << i << " channel " << c;
            // The guards are rebuilt around the loop.
            ASSERT_EQ (0, std::memcmp (q, q + L, sizeof (float) * 64));
            // The front guard must equal the loop's last 64 samples and the back guard its first
            // 64, so a read that runs past either end continues the period.
            ASSERT_EQ (0, std::memcmp (q + 64 + L, q + 64, sizeof (float) * 64));
        }
    }
}

//==============================================================================
struct RoundTripCase
{
    const char* name;
    int fish;
    bool audio, state, held;
};

// The fixture is empty; each case supplies only its RoundTripCase parameter.
class ContainerRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Writes to a real file and reads it back at the same 8 kHz rate, so no resampling takes place and
// every field must come back bit for bit. Slots past fishCount must stay without channels.
TEST_P (ContainerRoundTrip, WriterAndReaderAgreeFieldForField)
{
    const auto& c = GetParam();
    TemporaryTestFolder folder;
    const auto file = folder.child ("Sound.ktpreset");
    const auto original = makeBuffer (8000.0, c.fish, c.audio, c.state, c.held);

    juce::String error;
    ASSERT_TRUE (writePresetContainer (*original, file, error)) << error;
    // A single child proves that the write went through a temporary file that was then renamed,
    // and that nothing was left behind.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // no temporary left

    const auto read = readPresetContainer (file, 8000.0, error);
    ASSERT_NE (read, nullptr) << error;
    expectSameContent (*original, *read);
    EXPECT_TRUE (read->loadIntoEngine);
    EXPECT_EQ (read->sampleRate, 8000.0);
    // heldFrameStamp is 1 exactly when a held spectrum was loaded.
    EXPECT_EQ (read->heldFrameStamp, c.held ? 1u : 0u);
    for (int i = c.fish; i < EvolveBuffer::maxFish; ++i)
        ASSERT_EQ (read->slots[(size_t) i].audio.getNumChannels(), 0);
}

// The four cases cover a full 64-fish preset without audio, a sound with audio, a capture with a
// held spectrum but no state, and a minimal single fish. The lambda names each case by its name
// field.
INSTANTIATE_TEST_SUITE_P (Kinds, ContainerRoundTrip, ::testing::Values (
    RoundTripCase { "PresetWithoutAudio", 64, false, true, false },
    RoundTripCase { "SoundWithAudio", 9, true, true, false },
    RoundTripCase { "FreezeCaptureWithHeldSpectrum", 3, true, false, true },
    RoundTripCase { "BareStateless", 1, false, false, false }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
// One damaged file per reader message, in the order the reader checks them: each case edits
// a valid version-6 file (two fish at 8 kHz, a state tree, a held spectrum).
struct DamageCase
{
    const char* name;
    const char* message;
    // Receives the image and its Layout, so an edit can address a field by its offset.
    std::function<void (Bytes&, const Layout&)> edit;
    // False for edits that must fail at the size or CRC check itself, where a recomputed CRC would
    // hide the damage.
    bool recomputeCrc = true;
    double hostRate = 8000.0;
};

class ContainerReaderRefuses : public ::testing::TestWithParam<DamageCase> {};

// The valid image must read first, so a failure can only come from the edit. error is preset to a
// sentinel, which catches a reader that returns null without setting a message.
TEST_P (ContainerReaderRefuses, WithTheSentenceOfTheFirstFailedCheck)
{
    const auto& c = GetParam();
    const auto valid = makeBuffer (8000.0, 2, true, true, true);
    const Layout layout (*valid);
    auto bytes = toBytes (writePresetContainerImage (*valid));

    juce::String error;
    ASSERT_NE (readPresetContainerImage (bytes.data(), bytes.size(), 8000.0, error), nullptr) << error;

    c.edit (bytes, layout);
    // fixCrc needs a four-byte trailer. Cases that cut the image that short do not recompute.
    if (c.recomputeCrc && bytes.size() >= 4)
        fixCrc (bytes);

    error = "untouched";
    EXPECT_EQ (readPresetContainerImage (bytes.data(), bytes.size(), c.hostRate, error), nullptr);
    EXPECT_EQ (error, c.message);
}

// Shared by several cases that each reach the same check in a different way.
const char* const badSize = "Invalid, truncated or oversized Evolve buffer file";
const char* const damaged = "Damaged or unsupported Evolve buffer file";
const char* const truncatedBank = "Invalid or truncated audio bank";
const char* const badRates = "Invalid buffer sample rate or tempo";
const char* const population = "Invalid population or Wash setting";
const char* const badState = "Invalid preset state";
const char* const badPreset = "Invalid Kestrimon preset";
const char* const dimensions = "Invalid spectral hold dimensions";

// A 95-byte image fails the size check, while a 96-byte one passes it and fails as a truncated
// header. The magic's byte 2 and the version digit at byte 7 are checked after the CRC. Fish count
// 0 and 257 are both refused. The rate sits at 12 and the tempo at 20, and a host rate of 192,001
// Hz is refused without any edit.
INSTANTIATE_TEST_SUITE_P (InCheckOrder, ContainerReaderRefuses, ::testing::Values (
    DamageCase { "Only95Bytes", badSize, [] (Bytes& b, auto&) { b.resize (95); }, false },
    DamageCase { "FlippedBit", damaged, [] (Bytes& b, auto&) { b[b.size() / 2] ^= 0x10; }, false },
    DamageCase { "FlippedCrcBit", damaged, [] (Bytes& b, auto&) { b[b.size() - 1] ^= 0x01; }, false },
    DamageCase { "Magic", damaged, [] (Bytes& b, auto&) { b[2] = 'X'; } },
    DamageCase { "Version7", damaged, [] (Bytes& b, auto&) { b[7] = '7'; } },
    DamageCase { "Version0", damaged, [] (Bytes& b, auto&) { b[7] = '0'; } },
    DamageCase { "HeaderShorterThanVersion6", "Truncated Evolve header", [] (Bytes& b, auto&) { b.resize (96); } },
    DamageCase { "NoFish", "Invalid fish count", [] (Bytes& b, auto&) { put<int32_t> (b, 8, 0); } },
    DamageCase { "257Fish", "Invalid fish count", [] (Bytes& b, auto&) { put<int32_t> (b, 8, 257); } },
    DamageCase { "RateBelow8k", badRates, [] (Bytes& b, auto&) { put<double> (b, 12, 7999.0); } },
    DamageCase { "RateNaN", badRates, [] (Bytes& b, auto&) { put<double> (b, 12, std::nan ("")); } },
    DamageCase { "TempoAbove999", badRates, [] (Bytes& b, auto&) { put<double> (b, 20, 999.5); } },
    DamageCase { "HostRateAbove192k", badRates, [] (Bytes&, auto&) {}, true, 192001.0 },
    DamageCase { "InfiniteSetting", "Invalid Evolve settings", [] (Bytes& b, auto&) { put<float> (b, Layout::setting (4), INFINITY); } },
    DamageCase { "FishSettingDiffers", population, [] (Bytes& b, auto&) { put<float> (b, Layout::setting (16), 64.0f); } },
    DamageCase { "WashAboveOne", population, [] (Bytes& b, auto&) { put<float> (b, Layout::setting (17), 1.5f); } },
    DamageCase { "EngineHalf", "Invalid Evolve engine", [] (Bytes& b, auto&) { put<float> (b, Layout::setting (18), 0.5f); } },
    DamageCase { "HoldHalf", "Invalid Spectral Hold setting", [] (Bytes& b, auto&) { put<float> (b, Layout::setting (19), 0.5f); } },
    DamageCase { "NegativeStateLength", badState, [] (Bytes& b, const Layout& l) { put<int32_t> (b, l.stateLength, -1); } },
    DamageCase { "StateLeavesNoByteForHasAudio", badState,
                 [] (Bytes& b, const Layout& l) { put<int32_t> (b, l.stateLength, (int32_t) (b.size() - 4 - l.state)); } },
    DamageCase { "StateOfTwoBytes", badPreset, [] (Bytes& b, const Layout& l) { put<int32_t> (b, l.stateLength, 2); } },
    DamageCase { "StateOfAnotherType", badPreset, [] (Bytes& b, const Layout& l) { b[l.state] = 'X'; } },
    DamageCase { "PhaseOne", "Invalid buffer playback phase", [] (Bytes& b, const Layout& l) { put<double> (b, l.fish1 + Layout::phase, 1.0); } },
    DamageCase { "PositionBelowZero", "Invalid fish position", [] (Bytes& b, const Layout& l) { put<float> (b, l.fish0 + Layout::position + 4, -0.01f); } },
    DamageCase { "GeneAboveOne", "Invalid DNA", [] (Bytes& b, const Layout& l) { put<float> (b, l.fish1 + Layout::dna + 40, 1.5f); } },
    DamageCase { "LoopOneSampleShort", truncatedBank, [] (Bytes& b, const Layout& l) { put<int32_t> (b, l.fish0 + Layout::length, l.loop0 - 1); } },
    DamageCase { "FileEndsInsideAFish", truncatedBank, [] (Bytes& b, const Layout& l) { b.resize (l.fish1 + 100); } },
    DamageCase { "SampleAbove1024", "Invalid audio in buffer file",
                 [] (Bytes& b, const Layout& l) { put<float> (b, l.fish1 + Layout::audio + 4 * 1000, 1024.5f); } },
    DamageCase { "NoHoldByte", "Missing spectral hold header", [] (Bytes& b, const Layout& l) { b.resize (l.heldFlag + 4); } },
    DamageCase { "FrameSize1024", dimensions, [] (Bytes& b, const Layout& l) { put<int32_t> (b, l.frameSize, 1024); } },
    DamageCase { "SpectrumOneByteShort", dimensions,
                 [] (Bytes& b, auto&) { b.erase (b.end() - 5); } },
    DamageCase { "SpectrumWithoutAudio", dimensions, // the first fish's captured byte now reads as the hold flag
                 [] (Bytes& b, const Layout& l) { b[l.hasAudio] = 0; b[l.fish0 + Layout::captured] = 1; } },
    DamageCase { "NegativeMagnitude", "Invalid held spectral magnitude",
                 [] (Bytes& b, const Layout& l) { put<float> (b, l.bins + 28 * 500 + 4, -1.0f); } },
    DamageCase { "PhasorPartAbove1001", "Invalid held spectral phase",
                 [] (Bytes& b, const Layout& l) { put<float> (b, l.bins + 28 * 500 + 16, 1.01f); } },
    DamageCase { "FrequencyAboveNyquist", "Invalid held spectral frequency",
                 [] (Bytes& b, const Layout& l) { put<float> (b, l.bins + 28 * 8199 + 24, 0.6f * 8000.0f); } },
    DamageCase { "ByteBeforeTrailer", "Unexpected data in buffer file",
                 [] (Bytes& b, auto&) { b.insert (b.end() - 4, uint8_t { 0 }); } }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

// Creates a sparse file of 838,860,801 bytes, one byte more than 800 × 1,048,576, so the size
// check must refuse it without reading its contents. A missing file fails with the same sentence.
TEST (ContainerReader, RefusesAFileOverItsSizeLimitWithoutReadingIt)
{
    TemporaryTestFolder folder;
    const auto file = folder.child ("huge.ktpreset");
    { juce::FileOutputStream out (file); }
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 838860801), 0); // sparse

    juce::String error;
    EXPECT_EQ (readPresetContainer (file, 48000.0, error), nullptr);
    EXPECT_EQ (error, badSize);
    EXPECT_EQ (readPresetContainer (folder.child ("missing.ktpreset"), 48000.0, error), nullptr);
    EXPECT_EQ (error, badSize);
}

// A state length of zero means no tree, so the preset-tree check is skipped and the buffer's state
// stays empty.
TEST (ContainerReader, EmptyStateReadsWithoutATreeCheck)
{
    const auto b = makeBuffer (8000.0, 1, false, false, false);
    const auto bytes = writePresetContainerImage (*b);
    juce::String error;
    const auto read = readPresetContainerImage (bytes.getData(), bytes.getSize(), 8000.0, error);
    ASSERT_NE (read, nullptr) << error;
    EXPECT_EQ (read->presetState.getSize(), 0u);
}

//==============================================================================
/** An image of an older version: the fields that version stores, in order. */
Bytes olderImage (int version, const EvolveBuffer& b)
{
    // The version digit goes in the magic's last byte. settingsCount lists how many settings each
    // version stores (15, 16, 18, 18, 19, 20 for versions 1 to 6), and index 0 is unused.
    Bytes out { 'K', 'T', 'E', 'B', 'U', 'F', '0', (uint8_t) ('0' + version) };
    const int settingsCount[] = { 0, 15, 16, 18, 18, 19, 20 };
    // The fish count is stored only from version 3 on. Earlier versions mean 64 fish.
    if (version >= 3)
        append<int32_t> (out, b.fishCount);
    append<double> (out, b.sampleRate);
    append<double> (out, b.tempo);
    append<int32_t> (out, b.generation);
    for (int s = 0; s < settingsCount[version]; ++s)
        append<float> (out, b.settings[s]);
    // An empty state and a hasAudio byte of 1, so fish records follow.
    append<int32_t> (out, 0);
    append<uint8_t> (out, 1);
    for (int i = 0; i < b.fishCount; ++i)
    {
        const auto& slot = b.slots[(size_t) i];
        // captured is stored from version 4 on and seed from version 2 on. The other fish fields
        // are present in every version.
        if (version >= 4)
            append<uint8_t> (out, slot.captured);
        if (version >= 2)
            append<uint32_t> (out, slot.seed);
        append<uint8_t> (out, slot.locked);
        append<double> (out, slot.phase);
        for (float p : slot.position)
            append<float> (out, p);
        for (float g : slot.dna)
            append<float> (out, g);
        const int L = EvolveBuffer::loopLength (i, b.sampleRate);
        append<int32_t> (out, L);
        for (int c = 0; c < 16; ++c)
            for (int s = 0; s < L; ++s)
                append<float> (out, slot.audio.getSample (c, 64 + s));
    }
    // Only version 6 has the hold flag, written here as 0 for no spectrum.
    if (version == 6)
        append<uint8_t> (out, 0);
    // A placeholder for the CRC, which fixCrc then overwrites.
    append<uint32_t> (out, 0);
    fixCrc (out);
    return out;
}

TEST (ContainerReader, VersionOneMeansSixtyFourCapturedFishWithDerivedSeedsAndNoMutation)
{
    // The source has 64 fish because version 1 stores no count and the reader assumes 64, so the
    // loop lengths line up.
    auto source = makeBuffer (8000.0, 64, true, false, false);
    source->settings[9] = 0.7f;   // evolvemutation: dropped on reading
    source->settings[15] = 0.9f;  // evolvestepshuffle: not stored by version 1
    const auto bytes = olderImage (1, *source);

    juce::String error;
    const auto read = readPresetContainerImage (bytes.data(), bytes.size(), 8000.0, error);
    ASSERT_NE (read, nullptr) << error;
    EXPECT_EQ (read->fishCount, 64);
    EXPECT_EQ (read->settings[9], 0.0f);
    // Version 1 stores settings 0 to 14 only, so setting 15 reads as 0, and setting 16 is set to
    // the assumed 64 fish.
    EXPECT_EQ (read->settings[15], 0.0f);
    EXPECT_EQ (read->settings[16], 64.0f);
    EXPECT_EQ (read->settings[14], source->settings[14]);
    EXPECT_EQ (read->hasHeldSpectrum, 0);
    for (int i = 0; i < 64; ++i)
    {
        // Without stored seeds, each fish's seed is derived from its index through lowbias32.
        // Captured defaults to 1 because version 1 stores no flag.
        EXPECT_EQ (read->slots[(size_t) i].seed, lowbias32 ((uint32_t) i + 6634009u)) << i;
        EXPECT_EQ (read->slots[(size_t) i].captured, 1);
        EXPECT_EQ (read->slots[(size_t) i].locked, source->slots[(size_t) i].locked);
    }
}

TEST (ContainerReader, VersionsThreeToFiveReadTheirOwnFields)
{
    struct Case { int version; bool capturedStored; };
    for (const auto c : { Case { 3, false }, Case { 4, true }, Case { 5, true } })
    {
        const auto source = makeBuffer (8000.0, 3, true, false, false);
        const auto bytes = olderImage (c.version, *source);
        juce::String error;
        const auto read = readPresetContainerImage (bytes.data(), bytes.size(), 8000.0, error);
        ASSERT_NE (read, nullptr) << c.version << ": " << error;
        // Versions 3 to 5 store 18, 18 and 19 settings. So setting 18 exists only from version 5
        // on and otherwise reads as 0, while captured is read from the image only from version 4
        // on.
        EXPECT_EQ (read->slots[2].captured, c.capturedStored ? 0 : 1) << c.version; // fish 2 holds no capture
        EXPECT_EQ (read->slots[1].seed, source->slots[1].seed);
        EXPECT_EQ (read->settings[18], c.version >= 5 ? 1.0f : 0.0f);
    }
}

//==============================================================================
// A loop written at 44.1 kHz is resampled to the engine's 48 kHz: the 4,410 samples of fish 0
// become 4,800 holding the same periodic wave over the same duration.
TEST (ContainerReader, ResamplesLoopsToTheHostRate)
{
    auto source = makeBuffer (44100.0, 1, true, false, false);
    // At 44.1 kHz fish 0 loops 4,410 samples, 0.1 s, which becomes 4,800 samples at 48 kHz. Five
    // whole cycles per loop keep the wave periodic across the seam, and channel c is shifted by c
    // source samples.
    const int L = 4410, X = 4800, cycles = 5;
    for (int c = 0; c < 16; ++c)
        for (int s = 0; s < L; ++s)
            source->slots[0].audio.setSample (c, 64 + s, 0.5f * std::sin (juce::MathConstants<float>::twoPi * cycles * (float) (s + c) / (float) L));
    const auto bytes = writePresetContainerImage (*source);

    juce::String error;
    const auto read = readPresetContainerImage (bytes.getData(), bytes.getSize(), 48000.0, error);
    ASSERT_NE (read, nullptr) << error;
    EXPECT_EQ (read->sampleRate, 48000.0);
    const auto& audio = read->slots[0].audio;
    ASSERT_EQ (audio.getNumSamples(), X + 128);

    for (int c = 0; c < 16; ++c)
    {
        const auto* y = audio.getReadPointer (c);
        float worst = 0.0f;
        for (int j = 0; j < X; ++j)
        {
            // Output sample j lies at fraction j / X of the loop, and the channel shift stays c /
            // L of a period.
            const double expected = 0.5 * std::sin (juce::MathConstants<double>::twoPi * cycles * ((double) j / X + (double) c / L));
            worst = std::max (worst, (float) std::abs (y[64 + j] - expected));
        }
        // A 128-tap windowed sinc on a wave far below its cut-off: errors well under -60 dB.
        EXPECT_LT (worst, 5e-4f) << "channel " << c;
        // The rebuilt guards must wrap the resampled loop, just as they wrap a loop read at its
        // own rate.
        EXPECT_EQ (0, std::memcmp (y, y + X, sizeof (float) * 64));
        EXPECT_EQ (0, std::memcmp (y + 64 + X, y + 64, sizeof (float) * 64));
    }
}

// The held spectrum follows the rate: a source bin's energy splits over the two nearest
// target bins, its phasor and frequency go with it, empty bins sit at their centre.
TEST (ContainerReader, MovesTheHeldSpectrumToTheHostRate)
{
    auto source = makeBuffer (44100.0, 1, true, false, true);
    // Every bin is cleared, then one non-empty bin is placed at row 3, bin 100, with first value
    // 2. Its frequency f ≈ 2,153.3 Hz is that bin's centre at 44.1 kHz.
    std::fill (source->heldSpectrum.begin(), source->heldSpectrum.end(), EvolveBuffer::HeldBin {});
    const float f = 100.0f * 44100.0f / 2048.0f;
    source->heldSpectrum[1025 * 3 + 100] = { 2.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.0f, f };
    const auto bytes = writePresetContainerImage (*source);

    juce::String error;
    const auto read = readPresetContainerImage (bytes.getData(), bytes.getSize(), 48000.0, error);
    ASSERT_NE (read, nullptr) << error;

    // q = 44,100 × 100 ÷ 48,000 = 91.875: weight 0.125 to bin 91 and 0.875 to bin 92.
    const auto* row = read->heldSpectrum.data() + 1025 * 3;
    // Each share is the square root of its weight times 2², so the two energies, 0.5 and 3.5, add
    // up to the source's 4.
    EXPECT_NEAR (row[91][0], std::sqrt (0.125f * 4.0f), 1e-6f);
    EXPECT_NEAR (row[92][0], std::sqrt (0.875f * 4.0f), 1e-6f);
    for (int j : { 91, 92 })
    {
        EXPECT_NEAR (row[j][2], 0.6f, 1e-6f);
        EXPECT_NEAR (row[j][4], 0.8f, 1e-6f);
        EXPECT_EQ (row[j][1], 0.0f);
        EXPECT_EQ (row[j][3], 0.0f);
        EXPECT_NEAR (row[j][6], f, 1e-3f);
    }
    EXPECT_EQ (row[100][0], 0.0f);
    // The emptied bin 100 gets the centre frequency of bin 100 at 48 kHz, 2,343.75 Hz, and row 0,
    // bin 0 stays at 0 Hz.
    EXPECT_EQ (row[100][6], 100.0f * 48000.0f / 2048.0f);
    EXPECT_EQ (read->heldSpectrum[0][6], 0.0f);
    EXPECT_EQ (read->heldFrameStamp, 1u);
}

//==============================================================================
TEST (ContainerWriter, AFailedReplaceKeepsTheTarget)
{
    TemporaryTestFolder folder;
    // A non-empty folder holds the target name, so the final rename fails. The file inside must
    // survive, and the temporary must be removed.
    const auto target = folder.makeFolder ("Preset.ktpreset"); // a folder: nothing can be renamed over it
    folder.writeBytes ("Preset.ktpreset/inside", "keep");
    const auto b = makeBuffer (8000.0, 1, false, true, false);

    juce::String error;
    EXPECT_FALSE (writePresetContainer (*b, target, error));
    EXPECT_EQ (error, "Could not replace buffer file");
    EXPECT_EQ (kestrimon::test::readAllBytes (target.getChildFile ("inside")), "keep");
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A missing parent folder fails earlier, at writing the temporary, with a different sentence.
    EXPECT_FALSE (writePresetContainer (*b, folder.child ("missing/Preset.ktpreset"), error));
    EXPECT_EQ (error, "Could not write buffer file");
}

// Expects two files: a preset with the state but no audio or held spectrum, and a capture with
// audio and held spectrum but an empty state. The caller's buffer keeps its state afterwards.
TEST (FreezeCapture, SavesThePresetWithoutAudioAndTheCaptureWithoutState)
{
    TemporaryTestFolder folder;
    const auto preset = folder.child ("Glass.ktpreset");
    const auto capture = folder.child ("Glass.Freeze.ktevolve");
    auto buffer = makeBuffer (8000.0, 3, true, true, true);
    const auto state = buffer->presetState;

    juce::String error;
    ASSERT_TRUE (saveFreezeCapture (*buffer, preset, capture, error)) << error;
    EXPECT_TRUE (buffer->presetState == state);
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);

    const auto readPreset = readPresetContainer (preset, 8000.0, error);
    ASSERT_NE (readPreset, nullptr) << error;
    EXPECT_EQ (readPreset->hasAudio, 0);
    EXPECT_EQ (readPreset->hasHeldSpectrum, 0);
    EXPECT_TRUE (readPreset->presetState == state);
    EXPECT_EQ (readPreset->tempo, buffer->tempo);
    EXPECT_EQ (readPreset->generation, buffer->generation);
    EXPECT_EQ (0, std::memcmp (readPreset->settings, buffer->settings, sizeof (buffer->settings)));

    const auto readCapture = readPresetContainer (capture, 8000.0, error);
    ASSERT_NE (readCapture, nullptr) << error;
    EXPECT_EQ (readCapture->presetState.getSize(), 0u);
    // Cleared so that the state comparison in expectSameContent matches the stateless capture.
    buffer->presetState.reset();
    expectSameContent (*buffer, *readCapture);
}

// The capture cannot be moved into place (a folder holds its name): the preset written just
// before is rolled back to the old file, or removed when there was none.
TEST (FreezeCapture, AFailureMidwayRollsThePresetBack)
{
    // Runs once with an earlier preset on disk and once without, because rollback must restore the
    // old bytes in one case and delete the new file in the other.
    for (const bool presetExisted : { true, false })
    {
        TemporaryTestFolder folder;
        const auto preset = folder.child ("Glass.ktpreset");
        const auto capture = folder.makeFolder ("Glass.Freeze.ktevolve");
        folder.writeBytes ("Glass.Freeze.ktevolve/blocker", "x");
        if (presetExisted)
            folder.writeBytes ("Glass.ktpreset", "the old preset");
        auto buffer = makeBuffer (8000.0, 2, true, true, false);
        const auto state = buffer->presetState;

        juce::String error;
        EXPECT_FALSE (saveFreezeCapture (*buffer, preset, capture, error));
        EXPECT_EQ (error, "Could not replace the Freeze capture. Check the folder permissions.");
        if (presetExisted)
            EXPECT_EQ (kestrimon::test::readAllBytes (preset), "the old preset");
        else
            EXPECT_FALSE (preset.exists());
        EXPECT_TRUE (buffer->presetState == state);
        // Expects the old preset plus the blocking folder, or only the folder.
        EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), presetExisted ? 2 : 1)
            << "temporary files left behind";
    }
}

//==============================================================================
TEST (WritablePresetFile, NeedsAPresetExtensionAndWritableFileAndFolder)
{
    TemporaryTestFolder folder;
    const auto preset = folder.writeBytes ("a.ktpreset", "x");
    const auto sound = folder.writeBytes ("b.KTSOUND", "x");
    const auto wave = folder.writeBytes ("c.wav", "x");
    const auto readOnly = folder.writeBytes ("d.ktpreset", "x");
    ::chmod (readOnly.getFullPathName().toRawUTF8(), 0444);
    // The folder is filled first and then made read-only (0555), so a file inside it exists but
    // cannot be replaced. Permissions are restored at the end so the temporary folder can be
    // deleted.
    const auto lockedFolder = folder.makeFolder ("locked");
    const auto inLockedFolder = folder.writeBytes ("locked/e.ktpreset", "x");
    ::chmod (lockedFolder.getFullPathName().toRawUTF8(), 0555);

    EXPECT_TRUE (isWritablePresetFile (preset));
    // The extension check ignores case and also accepts the sound extension, while .wav, missing
    // files, read-only files, files in locked folders and folders with a preset extension are
    // refused.
    EXPECT_TRUE (isWritablePresetFile (sound));
    EXPECT_FALSE (isWritablePresetFile (wave));
    EXPECT_FALSE (isWritablePresetFile (folder.child ("missing.ktpreset")));
    EXPECT_FALSE (isWritablePresetFile (readOnly));
    EXPECT_FALSE (isWritablePresetFile (inLockedFolder));
    EXPECT_FALSE (isWritablePresetFile (folder.makeFolder ("f.ktpreset")));

    ::chmod (lockedFolder.getFullPathName().toRawUTF8(), 0755);
}
} // namespace
