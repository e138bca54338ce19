/*
 * Sets up and maintains one fish voice's storage and derived values. loopLengthFor and
 * crossfadeLengthFor size the loops from the fish index and rate. prepare lays out three capture
 * loops and three singularity loops in two zero-page blocks, resets every smoother, gene and
 * weight, and prepares the effects and resonators; the spectral voices are left to
 * prepareSpectralVoices. writeLoopFrame and writeCaptureFrames store loop sample w at index w +
 * guard and mirror edge writes into the guard bands, so readers never wrap. mapTraits derives the
 * trait block, and resetAfterNonFinite silences the signal path.
 */
#include "evolve/FishVoice.h"
#include "evolve/GrainTables.h"

#include <algorithm>
#include <cmath>

int FishVoice::loopLengthFor (int fish, double rate) noexcept
{
    // Fish 0 (mod 8) gets 0.1 s and fish 7 gets 0.18 s, which is 4800 and 8640 samples at 48 kHz.
    return std::max (512, (int) (((fish % 8) * 0.08 / 7.0 + 0.1) * rate));
}

int FishVoice::crossfadeLengthFor (double rate) noexcept
{
    // 15 ms gives 720 samples at 48 kHz.
    return std::max (128, (int) (0.015 * rate));
}

void FishVoice::mapTraits (const float in[8], float t[numTraits]) noexcept
{
    const float p = in[0], panValue = in[1], f = in[2], c = in[3], d = in[4], r = in[5], s = in[6], b = in[7];
    // Decay and release become octaves from 3 s and 0.5 s: a 6 s decay gives a = 1, and a 0.5 s
    // release gives bb = 0. A zero input gives −infinity, which the clamp raises to the lower
    // bound.
    const float a = std::clamp (std::log2 (d / 3.0f), -3.0f, 2.0f);
    const float bb = std::clamp (std::log2 (2.0f * r), -3.0f, 3.0f);
    // q is the pitch as a ratio: +12 semitones gives q = 2 and qDown = 2^−0.35 ≈ 0.785.
    const float q = std::pow (2.0f, p / 12.0f);
    const float qDown = std::pow (q, -0.35f);
    t[0] = p;
    t[1] = panValue;
    t[2] = f;
    t[3] = c;
    t[4] = d;
    t[5] = r;
    // Radius shrinks with formant and with rising pitch through qDown; it and stereo size are both
    // bounded to 0.3..3.
    t[6] = std::clamp ((1.0f - 0.1f * f) * qDown * s, 0.3f, 3.0f);
    t[7] = std::clamp (s, 0.3f, 3.0f);
    t[8] = 1.0f + 0.065f * a;
    t[9] = 0.12f * panValue;
    t[10] = 0.055f * f;
    t[11] = 0.2f * f;
    t[12] = 0.065f * c;
    t[13] = std::clamp (1.0f + 0.12f * bb, 0.65f, 1.4f);
    t[14] = std::clamp (std::pow (q, 0.35f) * (1.0f - 0.055f * a), 0.65f, 1.6f);
    t[15] = std::clamp (1.0f - 0.14f * a - 0.18f * b, 0.55f, 1.55f);
    // For q = 2: 0.75 + 0.25 × 0.785 ≈ 0.946, which lies inside 0.8..1.5.
    t[16] = std::clamp (0.75f + 0.25f * qDown, 0.8f, 1.5f);
    t[17] = std::clamp (1.0f + 0.28f * a + 0.65f * c + 0.35f * b, 0.3f, 2.6f);
    t[18] = std::clamp (1.0f - 0.075f * bb, 0.75f, 1.25f);
    // After its clamp t[14] is at least 0.65, so this division never divides by zero.
    t[19] = std::clamp ((1.0f + 0.06f * bb) / t[14], 0.65f, 1.5f);
}

void FishVoice::prepare (int fish, double sampleRate, const float* dnaRow)
{
    fishIndex = fish;
    rate = sampleRate;
    loopLength = loopLengthFor (fish, rate);
    crossfadeLength = crossfadeLengthFor (rate);
    // The capture loops in one block of fresh zero pages and the singularity loops in another:
    // a fish keeps out of resident memory the loops it never writes (both while Evolve is off,
    // the capture loops under the Spectral engine, the singularity loops at singularity 0).
    // Channels start on cache lines, an odd number of lines apart: the loop reader takes 64
    // samples from all 16 channels at once, and a stride of a multiple of 4 KB (some fish at
    // 96 kHz) put every channel's window in the same first-level cache sets, which hold fewer
    // lines than that: the read then ran about half as fast again.
    const int loopSamples = loopLength + 2 * guard;
    // Rounds each channel up to whole 64-byte lines of 16 floats, then makes the line count odd.
    // Example: loopLength 4800 gives 4928 samples, which is 308 lines, raised to 309 lines (4944
    // floats).
    int channelStride = (loopSamples + 15) & ~15;
    if ((channelStride / 16) % 2 == 0)
        channelStride += 16;
    constexpr int captureChannels = 16, singularityChannels = 2;
    // Each block holds three buffers of `channels` channels back to back. The buffers only refer
    // into the block, and their size is loopSamples rather than the padded stride.
    const auto referTo = [&] (ZeroPageBlock& memory, juce::AudioBuffer<float> (&buffers)[3], int channels)
    {
        memory.reset ((size_t) (3 * channels) * (size_t) channelStride * sizeof (float));
        auto* next = static_cast<float*> (memory.data());
        for (auto& buffer : buffers)
        {
            // Sized for the 16-channel capture layout, which also covers the 2 singularity
            // channels.
            float* channelData[captureChannels];
            for (int ch = 0; ch < channels; ++ch, next += channelStride)
                channelData[ch] = next;
            buffer.setDataToReferTo (channelData, channels, loopSamples);
        }
    };
    referTo (loopMemory, captureBuffers, captureChannels);
    referTo (singularityMemory, singularityBuffers, singularityChannels);
    // Corner c reads channels 2c and 2c + 1 of each capture buffer.
    for (int b = 0; b < 3; ++b)
        for (int c = 0; c < 8; ++c)
            sources[b][c] = { captureBuffers[b].getReadPointer (2 * c), captureBuffers[b].getReadPointer (2 * c + 1) };

    // Capture writes into buffer 0 while buffer 1 counts as playing. A value of −1 marks no fading
    // loop, and −1 start times and identities mark that nothing has been captured.
    captureTarget = 0;
    playingLoop = 1;
    fadingLoop = -1;
    fadingStart = fadeCounter = writePosition = filled = playingStart = 0;
    hasLoop = captureArmed = capturing = false;
    captureStartTime = playingStartTime = fadingStartTime = -1;
    for (auto& identity : captureIdentity)
        identity = -1;
    readPosition = fadingReadPosition = voiceTime = 0.0;

    // The chorus rate is 0.4 Hz for fish 0 plus 0.02 Hz per fish index, in radians per sample. The
    // oscillator starts at phase 0, and the sine and cosine of one step are precomputed.
    chorusOmega = 6.283185307179586 * (0.4 + 0.02 * fish) / rate;
    chorusSine = 0.0;
    chorusCosine = 1.0;
    chorusSinW = std::sin (chorusOmega);
    chorusCosW = std::cos (chorusOmega);
    chorusCount = 0;
    collapseHeadPhase = 0;

    // 40 ms ramps, which is 1920 steps at 48 kHz.
    const int steps40 = (int) std::floor (0.04 * rate);
    auto prepareLinear = [] (LinearSmoother& s, int steps, float value)
    {
        s.reset (steps);
        s.setCurrentAndTargetValue (value);
    };
    prepareLinear (level, steps40, 0.0f);
    prepareLinear (pan, steps40, 0.0f);
    prepareLinear (formant, steps40, 0.0f);
    prepareLinear (decay, steps40, 3.0f);
    prepareLinear (chorus, steps40, 0.0f);
    prepareLinear (cornerNorm, (int) std::floor (0.02 * rate), 1.0f);
    // Starts at the gain for this loop length with the same 3 s decay that the decay smoother
    // starts at.
    prepareLinear (loopNorm, steps40, loopEnergyGain (loopLength - crossfadeLength, crossfadeLength, rate, 3.0f));
    prepareLinear (size, steps40, 1.0f);
    prepareLinear (spectralBlend, (int) std::floor (0.08 * rate), 0.0f);
    prepareLinear (singularityBlend, (int) std::floor (0.08 * rate), 0.0f);
    prepareLinear (singularityGain, (int) std::floor (0.2 * rate), 0.0f);
    prepareLinear (collapseAmount, (int) std::floor (0.08 * rate), 0.0f);
    auto prepareRatio = [] (MultiplicativeSmoother& s, int steps)
    {
        s.reset (steps);
        s.setCurrentAndTargetValue (1.0);
    };
    prepareRatio (pitchRatio, steps40);
    prepareRatio (collapseRatio, (int) std::floor (0.08 * rate));
    prepareRatio (singularityRatio, (int) std::floor (0.12 * rate));
    for (auto& mode : rampModes)
        mode = false;

    // Genes start settled at the row's values with no mutation pending.
    for (int k = 0; k < numGenes; ++k)
    {
        smoothedGenes[k] = dnaRow[k];
        effectiveGenes[k] = dnaRow[k];
        mutationTargets[k] = 0.0f;
    }
    offsetsValid = false;
    traitsValid = false;
    // 1e9 lies outside the gene range −1..1, so no gene value matches it.
    decayGeneCached = sizeGeneCached = 1e9f;
    for (int c = 0; c < 8; ++c)
        cornerWeights[c] = cornerTargets[c] = sendWeights[c] = sendTargets[c] = 0.125f;

    wash.prepare (rate, fish);
    formantBank.prepare (rate);
    sizeStage.prepare (rate);
    diffuser.prepare (rate, fish);
    prepareResonators();
    // (The spectral voices are prepared with the spectral hold: EvolveEngine::prepareSpectralVoices.)
    restartSeen = 0;

    // The singularity loops start in the same layout as the capture loops: write 0, play 1, no
    // fade.
    singularityTarget = 0;
    singularityPlaying = 1;
    singularityFading = -1;
    singularityWrite = singularityCount = singularityFadeCounter = 0;
    singularityHasLoop = false;
    singularityRead = singularityFadingRead = 0.0;

    grainCache.invalidate();
    cachedLoopDecay = 3.0f;
    moving = false;
}

// The second voice's identity is offset by 256, so the two voices of one fish never share an
// identity with each other.
void FishVoice::prepareSpectralVoices()
{
    spectralVoices[0].prepare (rate, fishIndex);
    spectralVoices[1].prepare (rate, fishIndex + 256);
    restartSeen = 0;
    const int steps = (int) std::floor (0.08 * rate);
    for (auto* blend : { &spectralBlend, &singularityBlend })
    {
        blend->reset (steps);
        blend->setCurrentAndTargetValue (0.0f);
    }
}

// Example with L = 4800: w = 10 writes index 74 and its mirror 4874, and w = 4790 writes index
// 4854 and its mirror 54.
void FishVoice::writeLoopFrame (float* const* channels, int numChannels, const float* values, int w, int length) noexcept
{
    const int at = w + guard;
    const bool head = w < guard;
    const bool tail = w >= length - guard;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* data = channels[ch];
        const float v = values[ch];
        data[at] = v;
        if (head)
            data[length + at] = v;
        if (tail)
            data[at - length] = v;
    }
}

void FishVoice::writeCaptureFrames (const float* const* cornerTaps, int from, int count) noexcept
{
    // Channel by channel, not a frame at a time across sixteen channels far apart; each channel
    // in runs up to the loop's end (a plain copy the compiler vectorises), then the guard copies
    // of what the run wrote inside the first or last 64 samples.
    float* const* channels = captureBuffers[captureTarget].getArrayOfWritePointers();
    const int length = loopLength;
    for (int ch = 0; ch < 16; ++ch)
    {
        const float* source = cornerTaps[ch] + from;
        float* data = channels[ch];
        // Starts at writePosition but leaves it unchanged; advanceCapture moves it one sample at a
        // time.
        int w = writePosition;
        for (int i = 0; i < count;)
        {
            // Each run stops at the loop end, and the position wraps afterwards. Example with L =
            // 4800, writePosition 4790 and count 20: 10 samples land at 4854..4863 and are
            // mirrored to 54..63, then 10 land at 64..73 and are mirrored to 4864..4873.
            const int run = std::min (count - i, length - w);
            float* at = data + w + guard;
            for (int j = 0; j < run; ++j)
                at[j] = std::isfinite (source[i + j]) ? source[i + j] : 0.0f;
            for (int p = w; p < std::min (w + run, guard); ++p)
                data[length + p + guard] = data[p + guard];
            for (int p = std::max (w, length - guard); p < w + run; ++p)
                data[p + guard - length] = data[p + guard];
            i += run;
            w += run;
            if (w >= length)
                w = 0;
        }
    }
}

// Keeps captureTarget and playingLoop. With no loop and capture armed, the next capture fills an
// empty loop from position 0. Each smoother jumps rather than ramps, so the voice falls silent at
// once.
void FishVoice::resetAfterNonFinite() noexcept
{
    formantBank.reset();
    sizeStage.reset();
    wash.reset();
    diffuser.reset();
    resetResonators();
    resetSpectralVoices();
    spectralBlend.setCurrentAndTargetValue (0.0f);
    singularityBlend.setCurrentAndTargetValue (0.0f);
    singularityHasLoop = false;
    singularityFading = -1;
    singularityGain.setCurrentAndTargetValue (0.0f);
    fadingLoop = -1;
    hasLoop = false;
    captureArmed = true;
    capturing = false;
    writePosition = filled = 0;
    level.setCurrentAndTargetValue (0.0f);
    grainCache.invalidate();
}
