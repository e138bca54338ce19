/*
 * Tests CornerSourceLoader both as a file reader and as the worker that fills the corner slots.
 * readSourceFile is called directly with files written by the framework's writers, and with a stub
 * format whose reader reports any rate, channel count or length. These calls check the accepted
 * ranges, the two-channel result and the twelve-second cut. The fixture owns the slot array, lock,
 * format manager and exit flag that the loader shares. request() makes a processor's four changes,
 * then loadPendingSources runs a pass and the tests check what finished, failed, superseded and
 * stopped loads leave in the slots.
 */
#include "builder/CornerSourceLoader.h"
#include "builder/FactoryImpulses.h"
#include "support/AudioFileFixtures.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kestrimon::test::TemporaryTestFolder;
using kestrimon::test::makeRampAudio;
using kestrimon::test::writeAudioFile;

namespace corner_source_loader_test
{
// The loader's own constants are used, so each case compares against the exact sentence the loader
// gives.
const juce::String unsupported = CornerSourceLoader::unsupportedFileText;
const juce::String readFailed = CornerSourceLoader::readFailedText;
const juce::String invalidSamples = CornerSourceLoader::invalidSamplesText;

// One step of a 16-bit file: the framework's writer rounds from a 32-bit scale, so a lossless
// integer round trip lands within one step of the written value.
constexpr float sixteenBitStep = 1.0f / 32768.0f;

//==============================================================================
/** What the stub reader reports and does; lets a test choose any rate (non-integer, NaN),
    make reading fail, hold a reader inside its read, or count readers running at once. */
struct StubBehaviour
{
    // The defaults describe a valid 100-sample stereo source at 48 kHz, filled with 0.25.
    double sampleRate = 48000.0;
    int numChannels = 2;
    juce::int64 length = 100;
    bool readSucceeds = true;
    float value = 0.25f;

    // When both events are set, a read signals `entered` and then blocks, so a test can change the
    // slots while a file is being read.
    juce::WaitableEvent* entered = nullptr; // signalled when a read starts
    juce::WaitableEvent* release = nullptr; // waited for before the read returns
    // A read checks this once per millisecond, at most 60000 times.
    int holdUntilReaders = 0; // a read waits until this many reads have run at once (hang guard: a minute)

    // `active` counts reads in progress, and `mostActive` is the highest count seen. Both are
    // shared by every reader the stub format creates.
    std::atomic<int> active { 0 }, mostActive { 0 };
};

class StubReader final : public juce::AudioFormatReader
{
public:
    // The stub's values are copied into the reader's fields when the reader is made. Changing
    // `stub` therefore affects only readers made later.
    StubReader (juce::InputStream* in, StubBehaviour& b) : juce::AudioFormatReader (in, "Stub"), behaviour (b)
    {
        sampleRate = b.sampleRate;
        numChannels = (unsigned int) b.numChannels;
        lengthInSamples = b.length;
        bitsPerSample = 32;
        // The reader declares float data, so the int buffers it is given are filled as floats
        // through the cast below.
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64, int numSamples) override
    {
        const int nowActive = ++behaviour.active;
        // This raises mostActive to nowActive only when nowActive is larger. A failed
        // compare_exchange_weak reloads `seen`, and the loop ends once the stored value is at
        // least nowActive. For example, if a second reader enters with active 2 while mostActive
        // is 1, mostActive becomes 2.
        for (int seen = behaviour.mostActive.load(); nowActive > seen && ! behaviour.mostActive.compare_exchange_weak (seen, nowActive);)
        {
        }

        if (behaviour.entered != nullptr)
            behaviour.entered->signal();
        if (behaviour.release != nullptr)
            behaviour.release->wait (10000);
        // A read holds here until enough reads overlap, or until 60000 one-millisecond sleeps pass
        // if they never do.
        for (int waited = 0; waited < 60000 && behaviour.mostActive.load() < behaviour.holdUntilReaders; ++waited)
            juce::Thread::sleep (1);

        // Null destination channels are skipped. The samples are filled even when readSucceeds is
        // false, so a failed read is reported only through the return value.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                juce::FloatVectorOperations::fill (reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer,
                                                   behaviour.value, numSamples);

        --behaviour.active;
        return behaviour.readSucceeds;
    }

private:
    StubBehaviour& behaviour;
};

class StubFormat final : public juce::AudioFormat
{
public:
    explicit StubFormat (StubBehaviour& b) : juce::AudioFormat ("Stub", ".stub"), behaviour (b) {}

    // Empty lists are enough because the stub is only ever read, never written.
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // Each call makes a new reader over the same behaviour, so parallel loads share the counters
    // and events.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override
    {
        return new StubReader (in, behaviour);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    StubBehaviour& behaviour;
};

//==============================================================================
struct CornerSourceLoading : ::testing::Test
{
    CornerSourceLoading()
    {
        // The basic formats come first. The stub is registered after them, not as the default, and
        // is picked for files ending in .stub.
        formats.registerBasicFormats();
        // AudioFormatManager takes ownership of the format passed to registerFormat.
        formats.registerFormat (new StubFormat (stub), false);
    }

    /** The four changes of a load request, as the processor and the random picks make them. */
    void request (int corner, const juce::File& file) { request (corner, file.getFullPathName()); }
    // The request is made under the shared lock, like a request from the processor.
    void request (int corner, const juce::String& path)
    {
        const juce::ScopedLock sl (lock);
        auto& slot = corners[(size_t) corner];
        slot.pendingPath = path;
        slot.loadPending = true;
        slot.statusText.clear();
        // A successful load later adds one more to this counter, while a failed one leaves it
        // where the request put it.
        ++slot.requestCounter;
    }

    // The file's contents do not matter, because the stub reader reports whatever `stub` holds.
    juce::File stubFile (const juce::String& name) const { return folder.writeBytes (name, "stub"); }

    juce::File writeWav (const juce::String& name, int channels, int samples, double rate, int bits = 16) const
    {
        auto file = folder.child (name);
        juce::WavAudioFormat wav;
        // EXPECT is used because ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE (writeAudioFile (file, wav, makeRampAudio (channels, samples), rate, bits)) << name;
        return file;
    }

    TemporaryTestFolder folder;
    StubBehaviour stub;
    juce::AudioFormatManager formats;
    juce::CriticalSection lock;
    std::array<CornerSource, CornerSourceLoader::numCorners> corners;
    std::atomic<bool> exitRequested { false };
    // The loader is declared last, so it is built after and destroyed before the slots, lock,
    // formats and flag it refers to. The lambda lets a test stop a pass by setting exitRequested.
    CornerSourceLoader loader { corners.data(), lock, formats, [this] { return exitRequested.load(); } };
};

// Compares one channel of each buffer sample by sample. ASSERT_NEAR stops at the first mismatch,
// so a bad buffer reports a single line.
void expectSameSamples (const juce::AudioBuffer<float>& a, int channelA,
                        const juce::AudioBuffer<float>& b, int channelB, float tolerance)
{
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_NEAR (a.getSample (channelA, i), b.getSample (channelB, i), tolerance) << "sample " << i;
}

//==============================================================================
// Real files written by the framework's own writers, read back through the loader's checks.

struct FileCase
{
    const char* label;
    std::function<juce::File (CornerSourceLoading&)> make;
    juce::String error;          // expected sentence; empty for success
    int samples = 0;             // expected length when loaded
    double rate = 0.0;           // expected rate when loaded
};

TEST_F (CornerSourceLoading, FilesAreAcceptedOrRefusedWithTheirSentence)
{
    // Writes a ramp through any format. `quality` is passed through to the writer, and only the
    // Ogg case sets it.
    auto writeWith = [] (CornerSourceLoading& t, const char* name, juce::AudioFormat&& format,
                         int channels, int samples, double rate, int bits, int quality = 0)
    {
        auto file = t.folder.child (name);
        EXPECT_TRUE (writeAudioFile (file, format, makeRampAudio (channels, samples), rate, bits, quality)) << name;
        return file;
    };

    // Writes a 32-bit float WAV with one chosen value at channel 1, sample 150, so out-of-range,
    // NaN and infinite samples reach the loader.
    auto floatWavWithSample = [] (CornerSourceLoading& t, const char* name, float special)
    {
        auto audio = makeRampAudio (2, 300);
        audio.setSample (1, 150, special);
        auto file = t.folder.child (name);
        juce::WavAudioFormat wav;
        EXPECT_TRUE (writeAudioFile (file, wav, audio, 48000.0, 32));
        return file;
    };

    // The cases sit on both sides of each limit. Rates of 8000 and 192000 Hz are accepted and 7999
    // and 192001 refused; 64 channels are accepted and 65 refused; magnitudes up to 1024 are
    // accepted and 1024.5, NaN and infinity refused.
    const FileCase cases[] = {
        { "WAV 16-bit stereo", [&] (auto& t) { return writeWith (t, "a.wav", juce::WavAudioFormat(), 2, 1000, 48000.0, 16); }, {}, 1000, 48000.0 },
        { "AIFF 24-bit mono", [&] (auto& t) { return writeWith (t, "b.aiff", juce::AiffAudioFormat(), 1, 441, 44100.0, 24); }, {}, 441, 44100.0 },
        { "FLAC 24-bit stereo", [&] (auto& t) { return writeWith (t, "c.flac", juce::FlacAudioFormat(), 2, 2000, 96000.0, 24); }, {}, 2000, 96000.0 },
        { "Ogg Vorbis stereo", [&] (auto& t) { return writeWith (t, "d.ogg", juce::OggVorbisAudioFormat(), 2, 4410, 44100.0, 16, 4); }, {}, 4410, 44100.0 },
        { "lowest rate 8000 Hz", [] (auto& t) { return t.writeWav ("e.wav", 2, 100, 8000.0); }, {}, 100, 8000.0 },
        { "highest rate 192000 Hz", [] (auto& t) { return t.writeWav ("f.wav", 2, 100, 192000.0); }, {}, 100, 192000.0 },
        { "7999 Hz", [] (auto& t) { return t.writeWav ("g.wav", 2, 100, 7999.0); }, unsupported },
        { "192001 Hz", [] (auto& t) { return t.writeWav ("h.wav", 2, 100, 192001.0); }, unsupported },
        { "64 channels", [] (auto& t) { return t.writeWav ("i.wav", 64, 50, 48000.0); }, {}, 50, 48000.0 },
        { "65 channels", [] (auto& t) { return t.writeWav ("j.wav", 65, 50, 48000.0); }, unsupported },
        { "empty file", [] (auto& t) { return t.folder.writeBytes ("k.wav", ""); }, unsupported },
        { "WAV header without samples", [] (auto& t) { return t.writeWav ("l.wav", 2, 0, 48000.0); }, unsupported },
        { "garbage bytes", [] (auto& t) { return t.folder.writeBytes ("m.wav", std::string (4000, 'x')); }, unsupported },
        { "missing file", [] (auto& t) { return t.folder.child ("missing.wav"); }, unsupported },
        { "unknown extension", [] (auto& t) { auto f = t.writeWav ("n.wav", 2, 100, 48000.0); auto g = t.folder.child ("n.txt"); f.moveFileTo (g); return g; }, unsupported },
        { "folder", [] (auto& t) { return t.folder.makeFolder ("folder.wav"); }, unsupported },
        { "character device", [] (auto&) { return juce::File ("/dev/null"); }, unsupported },
        { "sample of exactly 1024", [&] (auto& t) { return floatWavWithSample (t, "o.wav", 1024.0f); }, {}, 300, 48000.0 },
        { "sample of -1024", [&] (auto& t) { return floatWavWithSample (t, "p.wav", -1024.0f); }, {}, 300, 48000.0 },
        { "sample of 1024.5", [&] (auto& t) { return floatWavWithSample (t, "q.wav", 1024.5f); }, invalidSamples },
        { "NaN sample", [&] (auto& t) { return floatWavWithSample (t, "r.wav", std::numeric_limits<float>::quiet_NaN()); }, invalidSamples },
        { "infinite sample", [&] (auto& t) { return floatWavWithSample (t, "s.wav", -std::numeric_limits<float>::infinity()); }, invalidSamples },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = c.make (*this);
        // readSourceFile works on a path alone and touches no slot, so these cases need no
        // request.
        const auto result = CornerSourceLoader::readSourceFile (file.getFullPathName(), formats);

        EXPECT_EQ (result.error, c.error);
        if (c.error.isEmpty())
        {
            const auto& audio = result.source.audio;
            // Every accepted source comes back with two channels, whether the file had one, two or
            // 64.
            EXPECT_EQ (audio.getNumChannels(), 2);
            EXPECT_EQ (audio.getNumSamples(), c.samples);
            EXPECT_EQ (result.source.sampleRate, c.rate);
            // The duration is samples over rate, e.g. 1000 / 48000.
            EXPECT_DOUBLE_EQ (result.source.duration, c.samples / c.rate);
        }
        else
        {
            // A refused file yields empty audio alongside its sentence.
            EXPECT_EQ (result.source.audio.getNumSamples(), 0);
        }
    }
}

TEST_F (CornerSourceLoading, ReadsTheFirstTwoChannelsAndCopiesMonoIntoBoth)
{
    // Each result is compared with the first channels of a 64-channel ramp. This relies on
    // makeRampAudio giving the same leading channels whatever the channel count.
    const auto expected = makeRampAudio (64, 300);

    // Lossless integer formats land within one 16-bit step of the written value; 24-bit and
    // FLAC are finer still, so the same bound holds.
    juce::AiffAudioFormat aiff;
    auto mono = folder.child ("mono.aiff");
    ASSERT_TRUE (writeAudioFile (mono, aiff, makeRampAudio (1, 300), 44100.0, 16));
    auto monoResult = CornerSourceLoader::readSourceFile (mono.getFullPathName(), formats);
    ASSERT_EQ (monoResult.error, "");
    expectSameSamples (monoResult.source.audio, 0, expected, 0, sixteenBitStep);
    // A zero tolerance shows that mono is copied exactly into the second channel.
    expectSameSamples (monoResult.source.audio, 1, monoResult.source.audio, 0, 0.0f);

    auto many = writeWav ("many.wav", 64, 300, 48000.0);
    auto manyResult = CornerSourceLoader::readSourceFile (many.getFullPathName(), formats);
    ASSERT_EQ (manyResult.error, "");
    expectSameSamples (manyResult.source.audio, 0, expected, 0, sixteenBitStep);
    expectSameSamples (manyResult.source.audio, 1, expected, 1, sixteenBitStep);

    juce::FlacAudioFormat flac;
    auto stereo = folder.child ("stereo.flac");
    ASSERT_TRUE (writeAudioFile (stereo, flac, makeRampAudio (2, 300), 48000.0, 24));
    auto flacResult = CornerSourceLoader::readSourceFile (stereo.getFullPathName(), formats);
    ASSERT_EQ (flacResult.error, "");
    expectSameSamples (flacResult.source.audio, 0, expected, 0, sixteenBitStep);
    expectSameSamples (flacResult.source.audio, 1, expected, 1, sixteenBitStep);

    // 32-bit float keeps every value exactly.
    auto floats = writeWav ("float.wav", 2, 300, 48000.0, 32);
    auto floatResult = CornerSourceLoader::readSourceFile (floats.getFullPathName(), formats);
    ASSERT_EQ (floatResult.error, "");
    // Float WAV stores the values unchanged, so the tolerance here is zero.
    expectSameSamples (floatResult.source.audio, 1, expected, 1, 0.0f);
}

TEST_F (CornerSourceLoading, KeepsOnlyTheFirstTwelveSeconds)
{
    // 60 s of mono at 48 kHz: 576,000 samples in both channels, 12.0 s.
    auto file = folder.child ("long.wav");
    // The buffer holds 60 × 48000 = 2,880,000 samples. Each value is (i % 1000 − 500) / 1024,
    // which stays inside ±0.49.
    juce::AudioBuffer<float> audio (1, 60 * 48000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, (float) ((i % 1000) - 500) / 1024.0f);
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (file, wav, audio, 48000.0, 16));

    const auto result = CornerSourceLoader::readSourceFile (file.getFullPathName(), formats);
    ASSERT_EQ (result.error, "");
    // The kept length is 12 s × 48000 = 576000 samples.
    EXPECT_EQ (result.source.audio.getNumSamples(), 576000);
    EXPECT_EQ (result.source.duration, 12.0);
    // The last kept sample of the right channel matches the mono source at index 575999, so the
    // cut keeps the start and drops the end.
    EXPECT_NEAR (result.source.audio.getSample (1, 575999), audio.getSample (0, 575999), sixteenBitStep);
}

//==============================================================================
// Whatever a reader reports: non-integer and non-finite rates, channel counts, lengths.

struct ReaderCase
{
    double rate;
    int channels;
    juce::int64 length;
    // False makes readSamples report failure after filling the buffer.
    bool readSucceeds;
    juce::String error;
    // The samples are checked only when `error` is empty.
    int samples; // expected when loaded
};

TEST_F (CornerSourceLoading, ChecksWhatTheReaderReports)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // A rate of 192000 with 3,000,000 samples keeps 12 × 192000 = 2,304,000. Rates are bounded on
    // both sides to the thousandth of a hertz, and NaN and infinity are refused.
    const ReaderCase cases[] = {
        { 44100.5, 2, 1000000, true, {}, 529206 },       // non-integer rate: trunc (12 × 44100.5)
        { 8000.0, 1, 5, true, {}, 5 },
        { 7999.999, 2, 100, true, unsupported, 0 },
        { 192000.001, 2, 100, true, unsupported, 0 },
        { 192000.0, 2, 3000000, true, {}, 2304000 },     // the largest source a corner can hold
        { nan, 2, 100, true, unsupported, 0 },
        { inf, 2, 100, true, unsupported, 0 },
        { -48000.0, 2, 100, true, unsupported, 0 },
        { 48000.0, 0, 100, true, unsupported, 0 },
        { 48000.0, 65, 100, true, unsupported, 0 },
        { 48000.0, 64, 100, true, {}, 100 },
        { 48000.0, 2, 0, true, unsupported, 0 },
        { 48000.0, 2, -5, true, unsupported, 0 },
        { 48000.0, 2, 1, true, {}, 1 },
        { 48000.0, 2, 100, false, readFailed, 0 },
    };

    // One stub file serves every case, because each readSourceFile call makes a new reader from
    // the values set in the loop.
    const auto file = stubFile ("reader.stub");
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + juce::String (c.rate, 3) + ", channels " + juce::String (c.channels)
                      + ", length " + juce::String (c.length) + (c.readSucceeds ? "" : ", failing read"));
        stub.sampleRate = c.rate;
        stub.numChannels = c.channels;
        stub.length = c.length;
        stub.readSucceeds = c.readSucceeds;

        const auto result = CornerSourceLoader::readSourceFile (file.getFullPathName(), formats);
        EXPECT_EQ (result.error, c.error);
        if (c.error.isEmpty())
        {
            EXPECT_EQ (result.source.audio.getNumSamples(), c.samples);
            // The rate is kept as reported, e.g. 44100.5 stays 44100.5 rather than being rounded.
            EXPECT_EQ (result.source.sampleRate, c.rate);
        }
    }
}

//==============================================================================
// The slots: what a finished, failed, superseded or abandoned load leaves behind.

TEST_F (CornerSourceLoading, AFinishedLoadReplacesTheSource)
{
    makeFactoryNoiseSource (3, corners[3]);
    // The shape is set before the load to show that a loaded file keeps the corner's curve.
    corners[3].shape = { IRShapePoint { 0.25f, 0.5f, 0.2f } };
    ASSERT_NE (corners[3].sharedAudio, nullptr); // the factory noise is the process's shared copy

    auto file = folder.child ("My Room.flac");
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (writeAudioFile (file, flac, makeRampAudio (2, 777), 44100.0, 24));

    request (3, file);
    const auto counterAtRequest = corners[3].requestCounter;
    // This pass gets no pool, and the slots are read as soon as it returns.
    loader.loadPendingSources (nullptr, 1);

    const auto& slot = corners[3];
    EXPECT_EQ (slot.statusText, "");
    EXPECT_EQ (slot.pendingPath, "");
    EXPECT_FALSE (slot.loadPending);
    // The extra step in the counter tells the rest of the processor that there is a new source to
    // build.
    EXPECT_EQ (slot.requestCounter, counterAtRequest + 1);
    EXPECT_EQ (slot.name, "My Room");
    EXPECT_EQ (slot.path, file.getFullPathName());
    EXPECT_EQ (slot.factoryVersion, 0);
    EXPECT_EQ (slot.sampleRate, 44100.0);
    // The slot now owns its audio instead of pointing at the shared factory noise.
    EXPECT_EQ (slot.sharedAudio, nullptr);
    EXPECT_EQ (slot.getAudio().getNumSamples(), 777);
    EXPECT_DOUBLE_EQ (slot.duration, 777.0 / 44100.0);
    // For this ramp the overview's largest value is exactly 1.0.
    EXPECT_EQ (*std::max_element (slot.overview.begin(), slot.overview.end()), 1.0f);
    ASSERT_EQ (slot.shape.size(), 1u); // the shape curve belongs to the corner, not the file
    EXPECT_EQ (slot.shape[0].x, 0.25f);

    // Corners without a request are untouched.
    EXPECT_EQ (corners[2].requestCounter, 1u);
    EXPECT_EQ (corners[2].getAudio().getNumSamples(), 0);
}

TEST_F (CornerSourceLoading, AFailedLoadKeepsThePreviousAudio)
{
    makeFactoryNoiseSource (5, corners[5]);
    const juce::AudioBuffer<float> before (corners[5].getAudio());

    // The file is 100 'z' bytes named .wav, which no format opens.
    request (5, folder.writeBytes ("broken.wav", std::string (100, 'z')));
    const auto counterAtRequest = corners[5].requestCounter;
    loader.loadPendingSources (nullptr, 1);

    const auto& slot = corners[5];
    EXPECT_EQ (slot.statusText, unsupported);
    EXPECT_EQ (slot.pendingPath, "");
    EXPECT_FALSE (slot.loadPending);
    EXPECT_EQ (slot.requestCounter, counterAtRequest); // nothing new to build
    // These are corner 5's factory name, version and rate, checked unchanged after the refusal.
    EXPECT_EQ (slot.name, "Mid Band Noise");
    EXPECT_EQ (slot.factoryVersion, 2);
    EXPECT_EQ (slot.sampleRate, 24000.0);
    expectSameSamples (slot.getAudio(), 0, before, 0, 0.0f);
    expectSameSamples (slot.getAudio(), 1, before, 1, 0.0f);
}

TEST_F (CornerSourceLoading, ANewerRequestForTheSameCornerWins)
{
    juce::WaitableEvent entered, release;
    stub.entered = &entered;
    stub.release = &release;

    request (1, stubFile ("first.stub"));
    auto pass = std::async (std::launch::async, [this] { loader.loadPendingSources (nullptr, 1); });
    // The test waits up to 60 s for the stubbed read of the first file to start.
    ASSERT_TRUE (entered.wait (60000));

    // The file is being read: the lock must be free, and the user asks for another file.
    ASSERT_TRUE (lock.tryEnter());
    lock.exit();
    auto second = writeWav ("second.wav", 2, 64, 32000.0);
    request (1, second);
    const auto counterAtSecondRequest = corners[1].requestCounter;

    // Once released, the first read completes. The loader then finds a newer request in slot 1 and
    // leaves its result out.
    release.signal();
    pass.get();

    // The first result was dropped: the second request is still pending, untouched.
    EXPECT_EQ (corners[1].pendingPath, second.getFullPathName());
    EXPECT_TRUE (corners[1].loadPending);
    EXPECT_EQ (corners[1].requestCounter, counterAtSecondRequest);
    EXPECT_EQ (corners[1].getAudio().getNumSamples(), 0);

    // The next pass loads it.
    EXPECT_TRUE (loader.hasPendingRequests());
    loader.loadPendingSources (nullptr, 1);
    EXPECT_EQ (corners[1].name, "second");
    EXPECT_EQ (corners[1].getAudio().getNumSamples(), 64);
    EXPECT_EQ (corners[1].requestCounter, counterAtSecondRequest + 1);
    EXPECT_FALSE (loader.hasPendingRequests());
}

TEST_F (CornerSourceLoading, LoadsAllCornersWithAtMostFourReadersAtOnce)
{
    // Reads wait for company: the pool's loaders surely overlap, however they are scheduled.
    stub.holdUntilReaders = 2;
    for (int c = 0; c < CornerSourceLoader::numCorners; ++c)
        request (c, stubFile ("corner" + juce::String (c) + ".stub"));

    // A job of someone else's sits in the pool and must survive the loaders' removal.
    juce::ThreadPool pool (7);
    juce::WaitableEvent otherJobRelease;
    std::atomic<bool> otherJobRan { false };
    pool.addJob ([&] { otherJobRelease.wait (10000); otherJobRan = true; });

    loader.loadPendingSources (&pool, 8);

    // Reads overlapped, but no more than maxLoaders ran at once.
    EXPECT_LE (stub.mostActive.load(), CornerSourceLoader::maxLoaders);
    EXPECT_GE (stub.mostActive.load(), 2);
    for (int c = 0; c < CornerSourceLoader::numCorners; ++c)
    {
        EXPECT_EQ (corners[(size_t) c].name, "corner" + juce::String (c));
        EXPECT_EQ (corners[(size_t) c].statusText, "");
        EXPECT_FALSE (corners[(size_t) c].loadPending);
    }

    // Only the outside job remains, so the loader removed its own jobs and no others.
    EXPECT_EQ (pool.getNumJobs(), 1);
    otherJobRelease.signal();
    // removeAllJobs(false, 5000) waits up to 5 s for the released job without interrupting it.
    ASSERT_TRUE (pool.removeAllJobs (false, 5000));
    EXPECT_TRUE (otherJobRan.load());
}

TEST_F (CornerSourceLoading, StopsWhenTheBuilderIsAskedToExit)
{
    request (0, writeWav ("a.wav", 2, 10, 48000.0));
    // The exit flag is set before the pass starts, so the request stays pending and no audio is
    // loaded.
    exitRequested = true;
    loader.loadPendingSources (nullptr, 1);

    EXPECT_TRUE (corners[0].loadPending);
    EXPECT_EQ (corners[0].getAudio().getNumSamples(), 0);
}

TEST_F (CornerSourceLoading, RefusesAFifoWithoutOpeningIt)
{
    const auto fifo = folder.child ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    request (6, fifo);
    auto pass = std::async (std::launch::async, [this] { loader.loadPendingSources (nullptr, 1); });
    // A 60 s wait is the test's upper bound on how long refusing the FIFO may take.
    const bool finished = pass.wait_for (std::chrono::seconds (60)) == std::future_status::ready; // a hang guard

    if (! finished)
    {
        // Unblock a reader stuck in open() so the test can end: give it a writer that closes.
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
    }

    // get() is called only after the unblocking attempt, so a stuck loader cannot hang the test
    // here.
    pass.get();
    EXPECT_TRUE (finished) << "the loader blocked on a FIFO";
    EXPECT_EQ (corners[6].statusText, unsupported);
    EXPECT_FALSE (corners[6].loadPending);
}

TEST_F (CornerSourceLoading, ReadsMp3ThroughTheFrameworkDecoder)
{
    // No MP3 encoder is installed, so the fixture is written by hand: MPEG-1 Layer III frames
    // at 44.1 kHz, 128 kbit/s, stereo, no CRC (417 bytes each) whose side information is all
    // zero, which a decoder turns into silence.
    constexpr int frames = 40, frameBytes = 417, samplesPerFrame = 1152;
    std::string bytes;
    for (int f = 0; f < frames; ++f)
    {
        std::string frame (frameBytes, '\0');
        frame[0] = '\xFF';
        frame[1] = '\xFB';
        frame[2] = '\x90';
        frame[3] = '\x00';
        bytes += frame;
    }

    const auto file = folder.writeBytes ("silence.mp3", bytes);
    const auto result = CornerSourceLoader::readSourceFile (file.getFullPathName(), formats);

    ASSERT_EQ (result.error, "");
    EXPECT_EQ (result.source.sampleRate, 44100.0);
    EXPECT_GT (result.source.audio.getNumSamples(), 0);
    // The bound allows fewer than 40 × 1152 = 46080 decoded samples but never more.
    EXPECT_LE (result.source.audio.getNumSamples(), frames * samplesPerFrame);
    // Silent input must give zero audio and an all-zero overview.
    EXPECT_EQ (result.source.audio.getMagnitude (0, result.source.audio.getNumSamples()), 0.0f);
    for (auto v : result.source.overview)
        EXPECT_EQ (v, 0.0f);
}

TEST_F (CornerSourceLoading, LoadsEveryFormatInParallel)
{
    // The format manager is shared by the workers; each builds its own readers.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Entry { const char* name; juce::AudioFormat* format; int bits; int quality; };
    const Entry entries[] = {
        { "a.wav", &wav, 16, 0 }, { "b.aiff", &aiff, 24, 0 }, { "c.flac", &flac, 24, 0 }, { "d.ogg", &ogg, 16, 4 },
        { "e.wav", &wav, 32, 0 }, { "f.aif", &aiff, 16, 0 }, { "g.flac", &flac, 16, 0 }, { "h.ogg", &ogg, 16, 2 },
    };

    for (int c = 0; c < CornerSourceLoader::numCorners; ++c)
    {
        const auto& e = entries[c];
        auto file = folder.child (e.name);
        // The lengths run from 24000 to 31000, one per corner, so a file landing in the wrong
        // corner shows as a wrong length.
        ASSERT_TRUE (writeAudioFile (file, *e.format, makeRampAudio (2, 24000 + 1000 * c), 48000.0, e.bits, e.quality)) << e.name;
        request (c, file);
    }

    juce::ThreadPool pool (3);
    // The pool has three threads, fewer than the number passed to the pass.
    loader.loadPendingSources (&pool, 4);

    for (int c = 0; c < CornerSourceLoader::numCorners; ++c)
    {
        SCOPED_TRACE (entries[c].name);
        const auto& slot = corners[(size_t) c];
        EXPECT_EQ (slot.statusText, "");
        EXPECT_FALSE (slot.loadPending);
        EXPECT_EQ (slot.getAudio().getNumSamples(), 24000 + 1000 * c);
        // A corner is named after its file without the extension, e.g. "f.aif" gives "f".
        EXPECT_EQ (slot.name, juce::File (entries[c].name).getFileNameWithoutExtension());
    }
}

} // namespace corner_source_loader_test
