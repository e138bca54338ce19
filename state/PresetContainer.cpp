/*
 * Reads and writes a versioned binary container holding fish loops, their per-fish records, a
 * preset state tree and an optional held spectrum, closed by a CRC-32 trailer. readPresetContainer
 * loads the whole file into memory and hands it to readPresetContainerImage. That function checks
 * size, magic, version digit and CRC, then parseBody walks the body field by field through a
 * bounds-checked ByteReader and refuses any out-of-range value. When the file's sample rate
 * differs from the host's, loops go through LoopResampler and the held spectrum through
 * moveHeldSpectrum. Writing builds the whole image in one exactly sized block with ByteWriter and
 * stores it through writeFileDurably. saveFreezeCapture writes a capture and its preset as a pair,
 * rolling the preset back if the capture cannot be moved into place.
 */
#include "state/PresetContainer.h"
#include "builder/CornerSourceLoader.h"

#include "evolve/Hashes.h"
#include "platform/FileDurability.h"
#include "state/BinaryTreeValidator.h"
#include "state/StateTree.h"

#include <juce_data_structures/juce_data_structures.h>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The first seven header bytes; the eighth is the version as an ASCII digit, so headerSize is
// magicSize plus one.
constexpr char magic[] = "KTEBUF0";
constexpr int magicSize = 7;
constexpr int headerSize = 8;
constexpr int trailerSize = 4;
// Indexed by version 1 to 6, with index 0 unused: how many float settings the body holds.
constexpr int settingsPerVersion[7] = { 0, 15, 16, 18, 18, 19, 20 };
// Bytes of fixed fields from the fish count through hasAudio with an empty state: for version 6, 4
// fish count + 8 rate + 8 tempo + 4 generation + 20 × 4 settings + 4 state length + 1 hasAudio =
// 109; versions 1 and 2 have no fish count, so 85 = 20 + 15 × 4 + 5.
constexpr int minBodyPerVersion[7] = { 0, 85, 89, 101, 101, 105, 109 };
// Added to the fish index to derive seeds for version 1 files, which store none.
constexpr int firstSeedOffset = 6634009;
// Ceilings the reader enforces on loop samples, held magnitudes and each held phasor component;
// the last leaves a little room above unit length.
constexpr float maxSampleMagnitude = 1024.0f;
constexpr float maxHeldMagnitude = 2097152.0f;
constexpr float maxPhasorPart = 1.001f;
// The held block: a 4-byte frame size followed by every float of every held record.
constexpr size_t heldSpectrumBytes = 4 + (size_t) EvolveBuffer::heldRecordCount * EvolveBuffer::heldRecordFloats * 4;
// Taps per output sample; they run from 63 before to 64 after the output's integer source
// position.
constexpr int sincTaps = 128;

// Accepts only finite rates from 8 kHz to 192 kHz; parseBody applies it to both the file's and the
// host's rate.
bool isValidRate (double rate) noexcept { return std::isfinite (rate) && rate >= 8000.0 && rate <= 192000.0; }

/** A cursor over the body; every take is checked against the bytes left before the trailer. */
struct ByteReader
{
    const uint8_t* cursor;
    const uint8_t* end;

    size_t remaining() const noexcept { return (size_t) (end - cursor); }

    template <typename T>
    bool read (T& value) noexcept
    {
        // On a short read the cursor does not move and value is left untouched.
        if (remaining() < sizeof (T))
            return false;
        std::memcpy (&value, cursor, sizeof (T));
        cursor += sizeof (T);
        return true;
    }

    bool readInt (int32_t& v) noexcept
    {
        uint32_t raw;
        if (! read (raw))
            return false;
        // Fields are stored little-endian; the swap does nothing on little-endian hosts.
        raw = juce::ByteOrder::swapIfBigEndian (raw);
        std::memcpy (&v, &raw, 4);
        return true;
    }

    bool readUint (uint32_t& v) noexcept
    {
        if (! read (v))
            return false;
        v = juce::ByteOrder::swapIfBigEndian (v);
        return true;
    }

    bool readFloat (float& v) noexcept
    {
        uint32_t raw;
        if (! readUint (raw))
            return false;
        std::memcpy (&v, &raw, 4);
        return true;
    }

    bool readDouble (double& v) noexcept
    {
        uint64_t raw;
        if (! read (raw))
            return false;
        raw = juce::ByteOrder::swapIfBigEndian (raw);
        std::memcpy (&v, &raw, 8);
        return true;
    }

    bool readBool (uint8_t& v) noexcept
    {
        if (! read (v))
            return false;
        // Any nonzero byte reads as 1, so flags are 0 or 1 after reading.
        v = v != 0 ? 1 : 0;
        return true;
    }
};

/** Appends little-endian fields to a block sized in advance. */
struct ByteWriter
{
    // No bounds are kept: the caller must size the block exactly, as writePresetContainerImage
    // does and then asserts.
    char* cursor;

    void bytes (const void* data, size_t n) noexcept { std::memcpy (cursor, data, n); cursor += n; }
    void u8 (uint8_t v) noexcept { *cursor++ = (char) v; }
    void u32 (uint32_t v) noexcept { v = juce::ByteOrder::swapIfBigEndian (v); bytes (&v, 4); }
    void i32 (int32_t v) noexcept { uint32_t raw; std::memcpy (&raw, &v, 4); u32 (raw); }
    void f32 (float v) noexcept { uint32_t raw; std::memcpy (&raw, &v, 4); u32 (raw); }
    void f64 (double v) noexcept
    {
        uint64_t raw;
        std::memcpy (&raw, &v, 8);
        raw = juce::ByteOrder::swapIfBigEndian (raw);
        bytes (&raw, 8);
    }
};

/** Copies n little-endian floats from the file into dest, refusing any that is not finite or
    exceeds the sample ceiling. */
bool readSamples (const uint8_t* source, int n, float* dest) noexcept
{
    // The caller must have checked that n × 4 bytes remain; the bytes land in dest before the
    // check, so on failure dest holds partial data and the whole parse is abandoned.
    std::memcpy (dest, source, (size_t) n * 4);
   #if JUCE_BIG_ENDIAN
    for (int s = 0; s < n; ++s)
    {
        uint32_t raw;
        std::memcpy (&raw, dest + s, 4);
        raw = juce::ByteOrder::swap (raw);
        std::memcpy (dest + s, &raw, 4);
    }
   #endif
    for (int s = 0; s < n; ++s)
        if (! (std::abs (dest[s]) <= maxSampleMagnitude)) // false for NaN too
            return false;
    return true;
}

/** Fills both 64-sample guards of a loop of `length` samples that starts at sample 64. */
void rebuildGuards (float* channel, int length) noexcept
{
    const int g = EvolveBuffer::guardSamples;
    // The leading guard takes the loop's last 64 samples: with length 1000, channel[0..63] gets
    // channel[1000..1063], which are loop samples 936 to 999.
    std::memcpy (channel, channel + length, (size_t) g * sizeof (float));
    // The trailing guard, right after the loop's end, takes the loop's first 64 samples, so reads
    // past either end wrap around.
    std::memcpy (channel + g + length, channel + g, (size_t) g * sizeof (float));
}

/** The loops of a file's fish, resampled to the host rate.

    The windowed-sinc weights depend only on the output index (t = j × ρ), so they are computed
    once per file for the longest loop and shared by every fish and channel. The loop is
    circular: each fish's 16 channels are laid out interleaved, with 63 samples of wrap before
    the loop and 64 after, so no tap needs a modulo and the 16 channels' sums, each still taken
    tap by tap in order, run side by side. */
class LoopResampler
{
public:
    // rho is source samples per output sample; kappa is the cutoff as a fraction of the source
    // Nyquist, lowered by host/source when downsampling. Example: 48 kHz into 44.1 kHz gives rho ≈
    // 1.0884 and kappa ≈ 0.84 × 0.91875 ≈ 0.7718.
    LoopResampler (double sourceRate, double hostRate)
        : rho (sourceRate / hostRate), kappa (0.84 * std::min (1.0, hostRate / sourceRate))
    {
    }

    /** source: the 16 channels' L samples; dest: the slot, whose samples 64..63 + X receive
        the X output samples of each channel. */
    void resample (const std::vector<std::vector<float>>& source, int L, juce::AudioBuffer<float>& dest, int X)
    {
        constexpr int channels = EvolveBuffer::numChannels;
        // Weights depend only on j, so a longer loop extends the shared table and shorter loops
        // reuse its prefix.
        extendWeights (X);

        // 63 wrap frames before the loop and 64 after give L + 127 interleaved frames, held as
        // doubles so the sums run in double.
        const int padded = L + sincTaps - 1;
        interleaved.resize ((size_t) padded * channels);
        for (int n = 0; n < padded; ++n)
        {
            // Padded frame n holds source sample n - 63 modulo L: with L = 1000, frame 0 holds
            // sample 937 and frame 63 holds sample 0.
            const int k = ((n - (sincTaps / 2 - 1)) % L + L) % L;
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (n * channels + c)] = (double) source[(size_t) c][(size_t) k];
        }

        float* out[channels];
        for (int c = 0; c < channels; ++c)
            out[c] = dest.getWritePointer (c) + EvolveBuffer::guardSamples;

        for (int j = 0; j < X; ++j)
        {
            // Taps trunc (t) - 63 .. trunc (t) + 64 sit at padded indices trunc (t) ..
            // trunc (t) + 127; t < L for every output of a loop of the same duration.
            const int base = std::min ((int) ((double) j * rho), L - 1);
            const double* w = weights.data() + (size_t) j * sincTaps;
            const double* x = interleaved.data() + (size_t) base * channels;
            double acc[channels] {};
            for (int k = 0; k < sincTaps; ++k)
                for (int c = 0; c < channels; ++c)
                    acc[c] += w[k] * x[k * channels + c];
            for (int c = 0; c < channels; ++c)
                out[c][j] = (float) (acc[c] / weightSums[(size_t) j]);
        }
    }

private:
    void extendWeights (int count)
    {
        // The number of outputs that already have weights; only those beyond it are computed.
        const int first = (int) weightSums.size();
        if (count <= first)
            return;
        weights.resize ((size_t) count * sincTaps);
        weightSums.resize ((size_t) count);

        for (int j = first; j < count; ++j)
        {
            const double t = (double) j * rho;
            const auto whole = (int64_t) t;
            double* w = weights.data() + (size_t) j * sincTaps;
            double sum = 0.0;

            for (int tap = 0; tap < sincTaps; ++tap)
            {
                // Tap positions match the padded layout: tap 0 is source index trunc (t) - 63.
                const auto k = whole - (sincTaps / 2 - 1) + tap;
                // delta runs from about 63 plus the fraction of t down to that fraction minus 64,
                // so |delta| stays below 65 and the raised-cosine window stays positive.
                const double delta = t - (double) k;
                // At delta = 0 the sinc's limit is kappa; the threshold avoids dividing by zero.
                const double h = std::abs (delta) < 1e-12
                                     ? kappa
                                     : std::sin (juce::MathConstants<double>::pi * delta * kappa)
                                           / (juce::MathConstants<double>::pi * delta);
                const double window = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * delta / 65.0);
                w[tap] = h * window;
                sum += w[tap];
            }
            weightSums[(size_t) j] = sum;
        }
    }

    double rho, kappa;
    std::vector<double> weights, weightSums, interleaved;
};

/** Moves a held spectrum analysed at sourceRate onto the bins of hostRate, keeping each
    source bin's energy, energy-weighted phasor and energy-weighted frequency. */
void moveHeldSpectrum (std::vector<EvolveBuffer::HeldBin>& bins, double sourceRate, double hostRate)
{
    // The input is copied because bins is cleared and refilled in place.
    const auto source = bins;
    std::fill (bins.begin(), bins.end(), EvolveBuffer::HeldBin {});
    const int perRow = EvolveBuffer::heldBinsPerRow;
    // Per target bin: the energy of channels 0 and 1, the energy-weighted phasor parts (indices 2
    // and 4 for channel 0, 3 and 5 for channel 1) and the energy-weighted frequency.
    std::vector<std::array<double, 7>> acc ((size_t) perRow);

    for (int row = 0; row < EvolveBuffer::heldRows; ++row)
    {
        std::fill (acc.begin(), acc.end(), std::array<double, 7> {});
        const auto* in = source.data() + (size_t) row * perRow;

        // Bin 0 is never moved and targets outside 1 to 1023 are dropped, so bin 0 is left with
        // zero magnitude and its fallback frequency.
        for (int i = 1; i <= 1023; ++i)
        {
            const auto& b = in[i];
            const double e0 = (double) b[0] * b[0], e1 = (double) b[1] * b[1];
            // Source bin i lands at host bin q = i × sourceRate / hostRate and is split linearly
            // between trunc (q) and the bin above: with 44.1 kHz into 48 kHz, bin 100 gives q =
            // 91.875, so 12.5% goes to bin 91 and 87.5% to bin 92.
            const double q = sourceRate * i / hostRate;
            const auto k = (int64_t) q;
            const double r = q - (double) k;

            for (int side = 0; side < 2; ++side)
            {
                const auto target = k + side;
                const double weight = side == 0 ? 1.0 - r : r;
                if (target < 1 || target > 1023)
                    continue;
                auto& a = acc[(size_t) target];
                a[0] += weight * e0;
                a[1] += weight * e1;
                a[2] += weight * e0 * b[2];
                a[3] += weight * e1 * b[3];
                a[4] += weight * e0 * b[4];
                a[5] += weight * e1 * b[5];
                a[6] += weight * (e0 + e1) * b[6];
            }
        }

        auto* out = bins.data() + (size_t) row * perRow;
        for (int j = 0; j < perRow; ++j)
        {
            const auto& a = acc[(size_t) j];
            auto& o = out[j];
            const double energy = a[0] + a[1];
            // Frequency is the energy-weighted mean capped at the host Nyquist; a bin with no
            // energy falls back to its own centre frequency, j × hostRate / heldFrameSize.
            o[6] = (float) (energy > 1e-25 ? std::min (a[6] / energy, 0.5 * hostRate)
                                           : (double) j * hostRate / (double) presetcontainer::heldFrameSize);
            // Magnitudes are the square roots of the summed energies, so total energy is kept.
            o[0] = (float) std::sqrt (a[0]);
            o[1] = (float) std::sqrt (a[1]);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double x = a[(size_t) (2 + ch)], y = a[(size_t) (4 + ch)];
                const double length = std::sqrt (x * x + y * y);
                // Summed phasors are rescaled to unit length; one too short to have a direction
                // becomes zero.
                o[(size_t) (2 + ch)] = length > 1e-20 ? (float) (x / length) : 0.0f;
                o[(size_t) (4 + ch)] = length > 1e-20 ? (float) (y / length) : 0.0f;
            }
        }
    }
}

// Sets the error and returns false, so each check is a one-line return.
bool fail (juce::String& error, const char* message)
{
    error = message;
    return false;
}

/** Parses the body after the header; the buffer is filled in place. */
bool parseBody (ByteReader& in, int version, double hostRate, EvolveBufferPtr& result, juce::String& error)
{
    // Every fixed field up to hasAudio must be there before any is read.
    if (in.remaining() < (size_t) minBodyPerVersion[version])
        return fail (error, "Truncated Evolve header");

    // Fish count (stored from version 3).
    int32_t fishCount = 64;
    // Versions 1 and 2 store no fish count and load with 64 fish.
    if (version >= 3)
    {
        // The read result is not checked: the minimum-body test above already covers every fixed
        // field through hasAudio.
        in.readInt (fishCount);
        if (fishCount < 1 || fishCount > EvolveBuffer::maxFish)
            return fail (error, "Invalid fish count");
    }

    // Rates and tempo.
    double sampleRate = 0.0, tempo = 0.0;
    in.readDouble (sampleRate);
    in.readDouble (tempo);
    if (! isValidRate (sampleRate) || ! isValidRate (hostRate) || ! std::isfinite (tempo) || tempo < 10.0 || tempo > 999.0)
        return fail (error, "Invalid buffer sample rate or tempo");

    // The buffer, made for the host rate, to be installed into the engine.
    result.reset (new EvolveBuffer (hostRate, false, fishCount));
    auto& b = *result;
    b.loadIntoEngine = true;
    b.tempo = tempo;
    int32_t generation = 0;
    in.readInt (generation);
    // A negative generation is clamped to zero rather than refused.
    b.generation = std::max (0, generation);

    // Settings.
    const int numSettings = settingsPerVersion[version];
    for (int s = 0; s < numSettings; ++s)
    {
        in.readFloat (b.settings[s]);
        if (! std::isfinite (b.settings[s]))
            return fail (error, "Invalid Evolve settings");
    }

    // Settings that must agree with each other.
    if (version == 1)
        b.settings[9] = 0.0f;
    // Version 1 files have settings[9] zeroed above; from version 3, settings[16] must equal the
    // fish count and settings[17] must lie in 0 to 1.
    if (version >= 3 && (b.settings[16] != (float) fishCount || b.settings[17] < 0.0f || b.settings[17] > 1.0f))
        return fail (error, "Invalid population or Wash setting");
    // settings[18] (from version 5) and settings[19] (version 6 only) must be exactly 0 or 1.
    if (version >= 5 && b.settings[18] != 0.0f && b.settings[18] != 1.0f)
        return fail (error, "Invalid Evolve engine");
    if (version == 6 && b.settings[19] != 0.0f && b.settings[19] != 1.0f)
        return fail (error, "Invalid Spectral Hold setting");

    // The state and the hasAudio byte after it must both fit.
    int32_t stateLength = 0;
    in.readInt (stateLength);
    // The + 1 reserves the hasAudio byte, so both the cursor jump and readBool below stay inside
    // the body.
    if (stateLength < 0 || stateLength > presetcontainer::maxStateLength || (size_t) stateLength + 1 > in.remaining())
        return fail (error, "Invalid preset state");
    const auto* state = in.cursor;
    in.cursor += stateLength;
    in.readBool (b.hasAudio);

    // The state tree: bounded check, then parse and tree check.
    if (stateLength > 0)
    {
        // The validator bounds the block before ValueTree parsing sees it; the length it returns
        // is what gets parsed and stored.
        const auto length = BinaryTreeValidator::checkPresetStateBlock (state, (size_t) stateLength);
        if (! length)
            return fail (error, "Invalid Kestrimon preset");
        const auto tree = juce::ValueTree::readFromData (state, *length);
        if (! tree.hasType ("KESTRIMON") || ! checkPresetTree (tree))
            return fail (error, "Invalid Kestrimon preset");
        b.presetState.replaceAll (state, *length);
    }

    // Fish records.
    if (b.hasAudio != 0)
    {
        std::vector<std::vector<float>> loop ((size_t) EvolveBuffer::numChannels);
        std::unique_ptr<LoopResampler> resampler;
        // Resampling is set up only when the file's rate differs from the host's.
        if (sampleRate != hostRate)
            resampler = std::make_unique<LoopResampler> (sampleRate, hostRate);

        for (int i = 0; i < fishCount; ++i)
        {
            auto& slot = b.slots[(size_t) i];
            // A record cut short before its loop length counts as a truncated bank.
            const size_t fixedPart = (version >= 4 ? 1u : 0u) + (version >= 2 ? 4u : 0u) + 1 + 8 + 12 + 44 + 4;
            if (in.remaining() < fixedPart)
                return fail (error, "Invalid or truncated audio bank");

            // Files before version 4 mark every slot as captured.
            if (version >= 4)
                in.readBool (slot.captured);
            else
                slot.captured = 1;

            // Files before version 2 get a seed derived from the fish index, so the same file
            // yields the same seeds on every load.
            if (version >= 2)
                in.readUint (slot.seed);
            else
                slot.seed = lowbias32 ((uint32_t) (i + firstSeedOffset));

            in.readBool (slot.locked);

            in.readDouble (slot.phase);
            // Phase must lie in [0, 1).
            if (! std::isfinite (slot.phase) || slot.phase < 0.0 || slot.phase >= 1.0)
                return fail (error, "Invalid buffer playback phase");

            for (auto& p : slot.position)
            {
                in.readFloat (p);
                if (! std::isfinite (p) || p < 0.0f || p > 1.0f)
                    return fail (error, "Invalid fish position");
            }

            for (auto& g : slot.dna)
            {
                in.readFloat (g);
                if (! std::isfinite (g) || g < -1.0f || g > 1.0f)
                    return fail (error, "Invalid DNA");
            }

            int32_t L = 0;
            const bool haveLength = in.readInt (L);
            // The stored length must equal the length the fish index gives at the file's rate;
            // dividing what remains, rather than multiplying L, keeps the size test from
            // overflowing.
            if (! haveLength || L != EvolveBuffer::loopLength (i, sampleRate)
                || in.remaining() / ((size_t) EvolveBuffer::numChannels * 4) < (size_t) L)
                return fail (error, "Invalid or truncated audio bank");

            // The slot's audio is allocated only after the record's fixed fields and loop length
            // have passed.
            b.allocateSlot (i);
            const int X = EvolveBuffer::loopLength (i, hostRate);

            for (int c = 0; c < EvolveBuffer::numChannels; ++c)
            {
                // Without resampling, samples go straight into the slot after its leading guard;
                // with it, into a scratch vector of L samples reused by every fish.
                float* dest = resampler == nullptr ? slot.audio.getWritePointer (c) + EvolveBuffer::guardSamples
                                                   : (loop[(size_t) c].resize ((size_t) L), loop[(size_t) c].data());
                if (! readSamples (in.cursor, L, dest))
                    return fail (error, "Invalid audio in buffer file");
                in.cursor += (size_t) L * 4;
            }

            if (resampler != nullptr)
                resampler->resample (loop, L, slot.audio, X);

            // Guards are rebuilt from the final X-sample loop whether or not it was resampled.
            for (int c = 0; c < EvolveBuffer::numChannels; ++c)
                rebuildGuards (slot.audio.getWritePointer (c), X);
        }
    }

    // Held spectrum (version 6).
    b.hasHeldSpectrum = 0;
    if (version == 6)
    {
        if (in.remaining() < 1)
            return fail (error, "Missing spectral hold header");
        in.readBool (b.hasHeldSpectrum);

        if (b.hasHeldSpectrum != 0)
        {
            int32_t frameSize = 0;
            // A held spectrum needs audio, the whole held block still present and the fixed frame
            // size; the block test also covers the unchecked float reads below.
            if (b.hasAudio == 0 || in.remaining() < heldSpectrumBytes || ! in.readInt (frameSize)
                || frameSize != presetcontainer::heldFrameSize)
                return fail (error, "Invalid spectral hold dimensions");

            // Frequencies may reach the file's Nyquist plus a small margin.
            const auto maxFrequency = (float) (0.50001 * sampleRate);
            for (auto& bin : b.heldSpectrum)
            {
                for (auto& v : bin)
                    in.readFloat (v);
                for (int k = 0; k < 2; ++k)
                    if (! std::isfinite (bin[(size_t) k]) || bin[(size_t) k] < 0.0f || bin[(size_t) k] > maxHeldMagnitude)
                        return fail (error, "Invalid held spectral magnitude");
                for (int k = 2; k < 6; ++k)
                    if (! (std::abs (bin[(size_t) k]) <= maxPhasorPart))
                        return fail (error, "Invalid held spectral phase");
                if (! std::isfinite (bin[6]) || bin[6] < 0.0f || bin[6] > maxFrequency)
                    return fail (error, "Invalid held spectral frequency");
            }

            b.heldFrameStamp = 1;
            // A spectrum analysed at the file's rate is remapped onto host-rate bins.
            if (sampleRate != hostRate)
                moveHeldSpectrum (b.heldSpectrum, sampleRate, hostRate);
        }
    }

    // Nothing may follow.
    if (in.remaining() != 0)
        return fail (error, "Unexpected data in buffer file");
    return true;
}

/** The file's write permission for the calling user, and a write bit set at all: a read-only
    item does not count, also for the superuser whom access () always grants writing. */
bool mayWrite (const juce::File& item)
{
    struct stat info {};
    const auto path = item.getFullPathName().toRawUTF8();
    // A path that cannot be stat'ed counts as not writable.
    if (::stat (path, &info) != 0)
        return false;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::access (path, W_OK) == 0;
}
} // namespace

uint32_t containerCrc32 (const void* data, size_t size) noexcept
{
    // Standard zlib CRC-32: crc32_z with a null buffer yields the initial value.
    auto crc = ::crc32_z (0L, nullptr, 0);
    crc = ::crc32_z (crc, static_cast<const Bytef*> (data), size);
    return (uint32_t) crc;
}

EvolveBufferPtr readPresetContainerImage (const void* data, size_t size, double hostRate, juce::String& error)
{
    // Size.
    if ((juce::int64) size < presetcontainer::minFileSize || (juce::int64) size > presetcontainer::maxFileSize)
    {
        error = "Invalid, truncated or oversized Evolve buffer file";
        return {};
    }

    // Magic, version digit and CRC.
    const auto* bytes = static_cast<const uint8_t*> (data);
    uint32_t storedCrc;
    // The last four bytes hold a little-endian CRC-32 of everything before them, header included.
    std::memcpy (&storedCrc, bytes + size - trailerSize, 4);
    storedCrc = juce::ByteOrder::swapIfBigEndian (storedCrc);
    // The version is byte 7 read as an ASCII digit; only '1' to '6' are accepted.
    const int version = bytes[magicSize] - '0';
    if (std::memcmp (bytes, magic, magicSize) != 0 || version < 1 || version > 6
        || storedCrc != containerCrc32 (bytes, size - trailerSize))
    {
        error = "Damaged or unsupported Evolve buffer file";
        return {};
    }

    // The reader spans only the body, from after the 8-byte header up to the trailer, so no field
    // can reach into the CRC.
    ByteReader in { bytes + headerSize, bytes + size - trailerSize };
    EvolveBufferPtr result;
    // On failure result may hold a partly filled buffer; it is dropped and an empty pointer
    // returned.
    if (! parseBody (in, version, hostRate, result, error))
        return {};
    return result;
}

EvolveBufferPtr readPresetContainer (const juce::File& file, double hostRate, juce::String& error)
{
    // Only a regular file is opened: opening a FIFO named by a preset would block its reader.
    if (! CornerSourceLoader::isRegularFile (file.getFullPathName()))
    {
        error = "Invalid, truncated or oversized Evolve buffer file";
        return {};
    }
    juce::FileInputStream stream (file);
    // A stream that fails to open reports -1 and so fails the size check.
    const auto size = stream.openedOk() ? stream.getTotalLength() : (juce::int64) -1;

    if (size < presetcontainer::minFileSize || size > presetcontainer::maxFileSize)
    {
        error = "Invalid, truncated or oversized Evolve buffer file";
        return {};
    }

    juce::MemoryBlock image;
    image.setSize ((size_t) size, false);
    // A short read is refused with the same message as a truncated file.
    if (stream.read (image.getData(), (int) size) != (int) size)
    {
        error = "Invalid, truncated or oversized Evolve buffer file";
        return {};
    }

    return readPresetContainerImage (image.getData(), image.getSize(), hostRate, error);
}

juce::MemoryBlock writePresetContainerImage (const EvolveBuffer& b)
{
    // The fish count is clamped to 1 to maxFish, the range the reader accepts.
    const int fishCount = juce::jlimit (1, EvolveBuffer::maxFish, b.fishCount);
    const bool hasAudio = b.hasAudio != 0;
    // A held spectrum is written only with its full record count.
    const bool hasHeld = b.hasHeldSpectrum != 0 && b.heldSpectrum.size() == (size_t) EvolveBuffer::heldRecordCount;

    // The exact size first: the whole image is one allocation and one write.
    size_t size = headerSize + (size_t) minBodyPerVersion[presetcontainer::writtenVersion] + b.presetState.getSize() + 1
                  + trailerSize;
    // Each audio record adds 74 fixed bytes plus 4 bytes per channel per loop sample, at the loop
    // length for the buffer's own rate.
    if (hasAudio)
        for (int i = 0; i < fishCount; ++i)
            size += 1 + 4 + 1 + 8 + 12 + 44 + 4 + (size_t) EvolveBuffer::numChannels * 4
                                                        * (size_t) EvolveBuffer::loopLength (i, b.sampleRate);
    if (hasHeld)
        size += heldSpectrumBytes;

    juce::MemoryBlock image (size, false);
    ByteWriter out { static_cast<char*> (image.getData()) };

    out.bytes (magic, magicSize);
    // The version digit follows the magic and completes the 8-byte header.
    out.u8 ((uint8_t) ('0' + presetcontainer::writtenVersion));
    out.i32 (fishCount);
    out.f64 (b.sampleRate);
    out.f64 (b.tempo);
    out.i32 (b.generation);
    // The size above counts settings through minBodyPerVersion, so settings must hold
    // settingsPerVersion[writtenVersion] floats for the final assert to hold.
    for (float s : b.settings)
        out.f32 (s);
    out.i32 ((int32_t) b.presetState.getSize());
    out.bytes (b.presetState.getData(), b.presetState.getSize());
    out.u8 (hasAudio ? 1 : 0);

    if (hasAudio)
    {
        for (int i = 0; i < fishCount; ++i)
        {
            const auto& slot = b.slots[(size_t) i];
            // The loop length uses the buffer's rate, the same rate the header records, so the
            // reader's length check agrees.
            const int L = EvolveBuffer::loopLength (i, b.sampleRate);
            out.u8 (slot.captured != 0 ? 1 : 0);
            out.u32 (slot.seed);
            out.u8 (slot.locked != 0 ? 1 : 0);
            out.f64 (slot.phase);
            for (float p : slot.position)
                out.f32 (p);
            for (float g : slot.dna)
                out.f32 (g);
            out.i32 (L);

            // A slot without its loop (never allocated) is written as silence.
            const bool holdsLoop = slot.audio.getNumChannels() >= EvolveBuffer::numChannels
                                   && slot.audio.getNumSamples() >= L + EvolveBuffer::guardSamples;
            for (int c = 0; c < EvolveBuffer::numChannels; ++c)
            {
                if (holdsLoop)
                {
                    const float* loop = slot.audio.getReadPointer (c) + EvolveBuffer::guardSamples;
                   #if JUCE_BIG_ENDIAN
                    for (int s = 0; s < L; ++s)
                        out.f32 (loop[s]);
                   #else
                    // On little-endian hosts the floats are already in file order and go out in
                    // one copy.
                    out.bytes (loop, (size_t) L * 4);
                   #endif
                }
                else
                {
                    std::memset (out.cursor, 0, (size_t) L * 4);
                    out.cursor += (size_t) L * 4;
                }
            }
        }
    }

    // The held flag byte is always written, 0 when there is no spectrum.
    out.u8 (hasHeld ? 1 : 0);
    if (hasHeld)
    {
        out.i32 (presetcontainer::heldFrameSize);
        for (const auto& bin : b.heldSpectrum)
            for (float v : bin)
                out.f32 (v);
    }

    // The CRC covers every byte written so far and is itself the last field.
    const auto crc = containerCrc32 (image.getData(), size - trailerSize);
    out.u32 (crc);
    // Confirms the precomputed size matched exactly what was written.
    jassert (out.cursor == static_cast<char*> (image.getData()) + size);
    return image;
}

bool writePresetContainer (const EvolveBuffer& buffer, const juce::File& file, juce::String& error)
{
    const auto image = writePresetContainerImage (buffer);
    const auto result = writeFileDurably (file, image.getData(), image.getSize());

    // Each failing outcome sets its own message; only a stream failure passes the underlying error
    // through.
    switch (result.outcome)
    {
        case DurableWriteResult::written: return true;
        case DurableWriteResult::writeFailed: error = "Could not write buffer file"; break;
        case DurableWriteResult::streamFailed: error = result.streamError; break;
        case DurableWriteResult::replaceFailed: error = "Could not replace buffer file"; break;
    }
    return false;
}

bool saveFreezeCapture (EvolveBuffer& capture, const juce::File& presetFile, const juce::File& captureFile,
                        juce::String& error)
{
    // The preset state travels in p; it is back in the capture whatever happens.
    EvolveBuffer p (capture.sampleRate, false, capture.fishCount);
    std::copy (std::begin (capture.settings), std::end (capture.settings), std::begin (p.settings));
    p.tempo = capture.tempo;
    p.generation = capture.generation;
    p.hasAudio = 0;
    p.hasHeldSpectrum = 0;
    // After the swap the preset state sits in p, which becomes the preset file, while capture is
    // written with p's former state.
    capture.swapPresetState (p);

    struct Restore
    {
        EvolveBuffer& a;
        EvolveBuffer& b;
        // The destructor swaps the states back on every return path, early failures included.
        ~Restore() { a.swapPresetState (b); }
    } restore { capture, p };

    // The capture goes to a temporary file first.
    juce::TemporaryFile captureTemporary (captureFile);
    if (! writePresetContainer (capture, captureTemporary.getFile(), error))
        return false;

    // Back up the old preset.
    const bool presetExisted = presetFile.existsAsFile();
    juce::TemporaryFile backup (presetFile);
    if (presetExisted && ! presetFile.copyFileTo (backup.getFile()))
    {
        error = "Could not back up the current preset.";
        return false;
    }

    // Replace the preset (only on success does the writer touch it).
    if (! writePresetContainer (p, presetFile, error))
        return false;

    // Move the capture into place.
    if (captureTemporary.overwriteTargetFileWithTemporary())
    {
        syncFolderEntries (captureFile.getParentDirectory());
        return true;
    }

    // Otherwise undo the preset's replacement.
    const bool restored = presetExisted ? backup.overwriteTargetFileWithTemporary() : presetFile.deleteFile();
    if (restored)
        syncFolderEntries (presetFile.getParentDirectory());
    // The message tells whether the preset was restored or is left in its new state.
    error = restored ? "Could not replace the Freeze capture. Check the folder permissions."
                     : "Could not restore the preset after its Freeze capture failed to save.";
    return false;
}

bool isWritablePresetFile (const juce::File& file)
{
    // Only existing files with one of the two preset extensions qualify, and both the file and its
    // folder must pass mayWrite.
    return (file.hasFileExtension (".ktpreset") || file.hasFileExtension (".ktsound"))
           && file.existsAsFile() && mayWrite (file) && mayWrite (file.getParentDirectory());
}
