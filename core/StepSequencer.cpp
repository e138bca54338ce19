/*
 * Runs the sixteen-step sequencer at audio rate. A phase clock, counted in cycles and advanced
 * once per oversampled sample, picks a step from a per-cycle boundary table built from swing and
 * humanize, and each step's value selects a corner or an action. beginSubBlock snapshots the step
 * values and the smoothed swing and humanize, then rebuilds the table. renderInputSide runs a
 * private clock ahead of the main one to build the Hold/Catch gate and the Throw tail.
 * processOversampledSample glides the point toward the chosen corner and writes one StepEvent per
 * host sample, which applyWetSide reads directly and pushOutputEvent hands on through a delay
 * ring.
 */
#include "core/StepSequencer.h"

#include "engine/CaptureLoop.h"
#include "engine/SpectralFrameProcessor.h"
#include "engine/StepActionProcessor.h"
#include "evolve/RenderStepHelpers.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
    // Values outside 0..31 return false instead of shifting out of range, so any step value, even
    // an unclamped one, can be tested.
    bool inSet (std::uint32_t set, int value) noexcept
    {
        return value >= 0 && value < 32 && (set & (1u << value)) != 0;
    }

    // Gray order: each move of the Orbit tour flips one axis, and the ninth entry closes it.
    constexpr int grayOrder[9] = { 0, 1, 3, 2, 6, 7, 5, 4, 0 };

    // A glide lasts at least 4 ms, so a corner change never clicks.
    constexpr double minimumGlideSeconds = 0.004;
}

// The records and the ring are sized once here, so no audio-thread call ever allocates; logTable
// points into the shared glide curve.
StepSequencer::StepSequencer()
    : logTable (getLogTable().data()), events ((size_t) maxSubBlock), ring ((size_t) ringSize)
{
    // Swing and humanize are still 0 here, so the first table has even sixteenths until prepare or
    // beginSubBlock rebuilds it.
    rebuildTable (0);

    // The lookup below at progress 1: index 2048 reads entry 2047 and the whole step to 2048.
    arrivedGain = logTable[2047] + (logTable[2048] - logTable[2047]) * 1.0f;
}

void StepSequencer::prepare (double newSampleRate, int newRingDelay, float rawSwing, float rawHumanize,
                             float rawSeqSmooth, VectorPathPoint startPoint) noexcept
{
    // A non-positive rate falls back to 48 kHz so the glide and step-length divisions never see
    // zero.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    ringDelay = std::clamp (newRingDelay, 0, ringSize - 1);
    ringWrite = 0;

    swingSmoother.reset (sampleRate, 0.04);
    swingSmoother.setCurrentAndTargetValue (rawSwing);
    humanizeSmoother.reset (sampleRate, 0.04);
    humanizeSmoother.setCurrentAndTargetValue (rawHumanize);
    // The "seqsmooth" smoother is reset at eight times the rate because processOversampledSample
    // advances it once per oversampled sample.
    seqSmoothSmoother.reset (8.0 * sampleRate, 0.04);
    seqSmoothSmoother.setCurrentAndTargetValue (rawSeqSmooth);

    swing = rawSwing;
    humanize = rawHumanize;
    cycleIndex = 0;
    phase = 0.0;
    rebuildTable (cycleIndex);

    // With progress 1 the point rests on startPoint. Because lastCorner is −1, the first control
    // sample always starts a fresh glide from there.
    glideStart = glideTarget = point = startPoint;
    progress = 1.0;
    lastCorner = -1;
    lastStep = -1;
    lastStepOfPass = -1;
    stepHint = 0;

    // Cleared records are what pushOutputEvent returns until ringDelay pushes have gone by.
    std::fill (events.begin(), events.end(), StepEvent {});
    std::fill (ring.begin(), ring.end(), StepEvent {});
}

void StepSequencer::beginSubBlock (int n, const BlockSettings& settings, const StepSequencerReads& reads,
                                   StepActionProcessor& stepActions) noexcept
{
    jassert (n >= 1 && n <= maxSubBlock);

    // Targets are read at position 0 only and skip(n) jumps across the whole sub-block, so swing
    // and humanize change once per sub-block, not per sample.
    swingSmoother.setTargetValue ((float) reads.seqSwingAt (0.0));
    swing = swingSmoother.skip (n);
    humanizeSmoother.setTargetValue ((float) reads.seqHumanizeAt (0.0));
    humanize = humanizeSmoother.skip (n);

    // The block routine may have moved the clock since the last sub-block.
    rebuildTable (cycleIndex);

    smoothAnimated = reads.isSeqSmoothAnimated();

    bool pitchNeeded = false, catchNeeded = false;

    for (int step = 0; step < numSteps; ++step)
    {
        const float raw = reads.rawStepValue (step);
        rawValues[step] = toStepValue (raw);
        animated[step] = reads.isStepAnimated (step);

        const bool modulated = reads.isStepModulated (step);
        // Truncated but not clamped, as the step parameter holds 0..19 anyway.
        const int v = std::isfinite (raw) ? (int) raw : 0;
        pitchNeeded = pitchNeeded || modulated || v == StepValue::lift || v == StepValue::ground;
        catchNeeded = catchNeeded || modulated || v == StepValue::catchAction;
    }

    // Both engine flags stay false while the sequence is off, whatever the steps hold.
    stepActions.pitchEngineNeeded = settings.sequenceOn && pitchNeeded;
    stepActions.catchEngineNeeded = settings.sequenceOn && catchNeeded;
}

int StepSequencer::renderInputSide (int n, const BlockSettings& settings, const StepSequencerReads& reads,
                                    double xModulationDelay8x, double inputOversamplerLatency,
                                    const StepActionProcessor& stepActions, float* gate,
                                    StereoSample* throwTail) noexcept
{
    jassert (n >= 0 && n <= maxSubBlock);

    if (settings.sequenceOn)
    {
        // The input is gated where it will be heard: ahead of the main clock by the delay that
        // lines modulation up with the wet path, less what the input oversampler adds.
        const double increment = settings.sequencerIncrement * 8.0;
        // Example: with sequencerIncrement 0.0001 per oversampled sample, increment is 0.0008 per
        // host sample; an x delay of 24 (3 host samples) less a latency of 1 gives phase + 0.0016.
        double inputPhase = phase + (xModulationDelay8x / 8.0 - inputOversamplerLatency) * increment;
        std::int64_t inputCycle = cycleIndex;

        if (! std::isfinite (inputPhase))
            inputPhase = phase;

        // Splits off whole cycles: 1.3 becomes cycle + 1 at 0.3, and −0.2 becomes cycle − 1 at
        // 0.8. The table is built for that cycle, since humanize jitter differs between cycles.
        const double whole = std::floor (inputPhase);
        inputPhase -= whole;
        inputCycle += (std::int64_t) whole;

        // A local table keeps the main table and stepHint untouched by the input clock.
        double inputTable[17];
        makeStepTable (inputTable, inputCycle, swing, humanize);

        // The smoother is only read here; processOversampledSample is what advances it.
        const float base = seqSmoothSmoother.getCurrentValue();

        for (int i = 0; i < n; ++i)
        {
            const double t = (double) i;
            const int step = findStep (inputTable, inputPhase);
            const int value = readStep (step, t, reads);
            float g = 1.0f;

            // Only Hold and Catch steps gate: 0 inside a run of them, rising to 1 at a border with
            // any other value.
            if (inSet (holdSet, value))
            {
                const int previous = readStep ((step + numSteps - 1) % numSteps, t, reads);
                const int next = readStep ((step + 1) % numSteps, t, reads);
                const double m = smoothAt (t, base, reads);
                const double width = inputTable[step + 1] - inputTable[step];
                const double position = width > 0.0 ? std::clamp ((inputPhase - inputTable[step]) / width, 0.0, 1.0) : 0.0;
                // samplesPerStep counts oversampled samples of an even step. With width 1/16 the
                // length is samplesPerStep ÷ (8 × sampleRate) seconds, e.g. 96000 at 48 kHz gives
                // 0.25 s.
                const double length = settings.samplesPerStep * 16.0 * width / (8.0 * sampleRate);
                g = edgeFade (m, holdSet, position, length, previous, next);
            }

            gate[i] = g;

            inputPhase += increment;

            if (inputPhase >= 1.0)
            {
                inputPhase -= 1.0;
                ++inputCycle;
                // On a wrap the local table moves to the next cycle, just as the main clock does
                // in processOversampledSample.
                makeStepTable (inputTable, inputCycle, swing, humanize);
            }
        }
    }
    else
    {
        std::fill (gate, gate + n, 1.0f);
    }

    // Throw replays the previous recorded step, read ahead of the step actions' own clock by
    // the samples this sub-block will add to it.
    const bool throwPlays = settings.sequenceOn && ! settings.bypassed
                            && stepActions.isActive()
                            && stepActions.getCurrentMode() == StepValue::throwAction
                            && stepActions.getRunGain() > 0.5f;

    if (throwPlays)
    {
        const double stepSeconds = stepActions.getStepSeconds();
        // The floor of 1 µs keeps the division by samplesPerStep below finite.
        const double samplesPerStep = std::max (stepSeconds, 1.0e-6) * stepActions.getSampleRate();
        const double lastPosition = stepActions.getLastPosition();
        const double readPosition = stepActions.getReadPosition();
        const float smooth = stepActions.getSmooth();
        const bool fadeIn = stepActions.getEntryMode() != StepValue::throwAction;
        const bool fadeOut = stepActions.getNextMode() != StepValue::throwAction;

        for (int i = 0; i < n; ++i)
        {
            const double p = (double) (i + 1) / samplesPerStep + lastPosition;

            // Once the step position reaches 1 the tail is silent rather than reading past the
            // step.
            if (p < 1.0)
            {
                const auto frame = LoopedCapture::readStereo (stepActions, readPosition + (double) (i + 1), false);
                const float gain = 1.0f - loopCrossfadeGain (p, stepSeconds, smooth, fadeIn, fadeOut);
                throwTail[i] = { frame.left * gain, frame.right * gain };
            }
            else
            {
                throwTail[i] = {};
            }
        }
    }
    else
    {
        std::fill (throwTail, throwTail + n, StereoSample {});
    }

    // The clamp keeps the returned index usable as a corner even if the step actions report
    // something outside 0..7.
    return std::clamp ((int) stepActions.getTargetCorner(), 0, 7);
}

VectorPathPoint StepSequencer::processOversampledSample (int s, const BlockSettings& settings,
                                                         const StepSequencerReads& reads) noexcept
{
    jassert (s >= 0 && s < 8 * maxSubBlock);

    // t is in host samples, e.g. s = 20 reads at 2.5.
    const double t = (double) s * 0.125;
    const int step = currentStep();
    const int value = readStep (step, t, reads);

    // A non-corner step keeps the nearest corner before it, wrapping; e.g. with steps 2, Hold,
    // Throw, 5 the Hold step uses 2 and the Throw step heads for 5.
    int corner = value < 8 ? value : searchCorner (step, -1, t, reads);

    if (value == StepValue::throwAction)
        if (const int ahead = searchCorner (step, 1, t, reads); ahead >= 0)
            corner = ahead;

    // Only when no step holds a corner does the search return −1; corner 0 is used then.
    if (corner < 0)
        corner = 0;

    const double width = table[step + 1] - table[step];

    // The position in the step and its length feed only the record (every eighth sample) and
    // the Orbit tour, so the other samples skip their divisions.
    double position = 0.0, length = 0.0;

    if ((s & 7) == 0 || value == StepValue::orbit)
    {
        position = width > 0.0 ? std::clamp ((phase - table[step]) / width, 0.0, 1.0) : 0.0;
        length = settings.samplesPerStep * 16.0 * width / (8.0 * sampleRate);
    }

    StepEvent* record = nullptr;

    // One record per host sample: s = 40 writes record 5.
    if ((s & 7) == 0)
    {
        record = &events[(size_t) (s >> 3)];
        record->mode = value;
        record->step = step;
        // Neighbours wrap, so step 0's previous is step 15.
        record->previousMode = readStep ((step + numSteps - 1) % numSteps, t, reads);
        record->nextMode = readStep ((step + 1) % numSteps, t, reads);
        record->targetCorner = corner;
        record->cycle = cycleIndex;
        record->position = position;
        record->stepSeconds = length;
        record->running = settings.sequenceOn && ! settings.bypassed;
    }

    // A new glide starts from the current point, which may be mid-glide, so retargeting never
    // jumps.
    if (corner != lastCorner || step != lastStep)
    {
        glideStart = point;
        glideTarget = cornerPosition (corner);
        progress = 0.0;
        lastCorner = corner;
        lastStep = step;
    }

    // getNextValue advances the smoother once per oversampled sample.
    const double m = smoothAt (t, seqSmoothSmoother.getNextValue(), reads);

    if (record != nullptr)
        record->smooth = (float) m;

    // Example: width 1/16, samplesPerStep 6000, m 0.5 give 3000 samples. At 48 kHz the floor is
    // 0.004 × 384000 = 1536, so progress rises by 1/3000 per sample.
    const double glideSamples = std::max (width * settings.samplesPerStep * 16.0 * m,
                                          minimumGlideSeconds * 8.0 * sampleRate);
    // An arrived glide stays arrived for any step length but NaN (which the update would
    // carry into progress), so most samples skip the division and the lookup.
    if (progress != 1.0 || std::isnan (glideSamples))
        progress = std::min (progress + 1.0 / glideSamples, 1.0);

    // arrivedGain is the curve's own end value, so finishing a glide adds no step in the gain.
    float g = arrivedGain;

    if (progress != 1.0)
    {
        // progress 0.5 gives index 1024 and fraction 0. Capping k at 2047 keeps k + 1 within the
        // 2049 entries.
        const double index = progress * 2048.0;
        const int k = std::min ((int) index, 2047);
        g = logTable[k] + (logTable[k + 1] - logTable[k]) * (float) (index - (double) k);
    }

    point.x = glideStart.x + (glideTarget.x - glideStart.x) * g;
    point.y = glideStart.y + (glideTarget.y - glideStart.y) * g;
    point.z = glideStart.z + (glideTarget.z - glideStart.z) * g;

    if (value == StepValue::orbit)
    {
        // Position is cut into eight legs. Example: corner 0 at position 0.3 gives q 2.4, leg 2
        // from corner 3 to corner 2, u 0.4. The cap keeps segment + 1 ≤ 8.
        const double q = std::min (position, 0.999999999) * 8.0;
        const int segment = (int) q;
        const double u = q - (double) segment;
        // m blends the leg from linear (m 0) to fully eased (m 1).
        const double w = u + (::smoothstep (u) - u) * m;

        const auto from = cornerPosition (corner ^ grayOrder[segment]);
        const auto to = cornerPosition (corner ^ grayOrder[segment + 1]);

        // The tour fades in from wherever the point was, over the step's smooth time but at
        // most a sixteenth of the step (half the first leg) and at least 1.5 ms.
        const double edge = std::max (std::min (std::clamp (m, 0.0, 1.0) * length, 0.5 * length), 0.0015);
        const double fade = std::max (std::min (edge, 0.0625 * length), 0.0015);
        const double e = ::smoothstep (position * length / fade);

        const double tourX = from.x + (to.x - from.x) * w;
        const double tourY = from.y + (to.y - from.y) * w;
        const double tourZ = from.z + (to.z - from.z) * w;

        // During Orbit the glide result above is overwritten: e fades from glideStart, the point
        // where the step began, into the tour.
        point.x = (float) (glideStart.x + (tourX - glideStart.x) * e);
        point.y = (float) (glideStart.y + (tourY - glideStart.y) * e);
        point.z = (float) (glideStart.z + (tourZ - glideStart.z) * e);
    }

    // Kept for getCurrentStep, which the editor reads.
    lastStepOfPass = step;

    phase += settings.sequencerIncrement;

    // Only one wrap is handled per sample, and the new cycle's table uses the current swing and
    // humanize.
    if (phase >= 1.0)
    {
        phase -= 1.0;
        ++cycleIndex;
        rebuildTable (cycleIndex);
    }

    return point;
}

void StepSequencer::applyWetSide (int i, float& wetL, float& wetR, StepActionProcessor& stepActions) noexcept
{
    jassert (i >= 0 && i < maxSubBlock);
    const auto& record = events[(size_t) i];

    // Only a running Catch record counts as catching now.
    const bool now = record.running && record.mode == StepValue::catchAction;
    auto* catchFrames = stepActions.getCatchFrames();

    // Frames are pushed on every sample of this branch, even off Catch steps, while the engine is
    // needed; now tells pushSample whether a Catch step plays.
    if ((stepActions.catchEngineNeeded || now) && catchFrames != nullptr)
    {
        // A Catch step whose clock stands still lets go of the frozen wet.
        const bool stalled = now && stepActions.catchActive
                             && std::abs (record.position - stepActions.catchLastPosition) < 1.0e-12;
        stepActions.catchGain.setTargetValue (stalled ? 0.0f : 1.0f);
        stepActions.catchActive = now;
        stepActions.catchLastPosition = record.position;
        const float g = stepActions.catchGain.getNextValue();

        const auto caught = catchFrames->pushSample ({ wetL, wetR }, 1.0f, 0.0f, now);

        // Off Catch the mix is 0. Otherwise the crossfade fades only at borders with non-Catch
        // neighbours, scaled by catchGain; mix 0.25 moves the wet a quarter of the way to the
        // caught frame.
        const float mix = now ? (1.0f - loopCrossfadeGain (record.position, record.stepSeconds, record.smooth,
                                                           record.previousMode != StepValue::catchAction,
                                                           record.nextMode != StepValue::catchAction)) * g
                              : 0.0f;
        wetL += (caught.left - wetL) * mix;
        wetR += (caught.right - wetR) * mix;
    }

    if (record.running && record.mode == StepValue::vectorSpace)
    {
        // Vector Space scales the wet by its edge fade: silent inside a run of such steps, full at
        // a border with another value.
        const float fade = edgeFade (record.smooth, vectorSpaceSet, record.position, record.stepSeconds,
                                     record.previousMode, record.nextMode);
        wetL *= fade;
        wetR *= fade;
    }
}

const StepEvent& StepSequencer::pushOutputEvent (int i) noexcept
{
    jassert (i >= 0 && i < maxSubBlock);
    // Example: ringDelay 3 and ringWrite 10 write slot 10 and read slot 7, written three pushes
    // ago. With delay 0 the record just written comes back; at ringWrite 1 the read wraps to slot
    // 2046.
    ring[(size_t) ringWrite] = events[(size_t) i];
    const auto& delayed = ring[(size_t) ((ringWrite - ringDelay + ringSize) % ringSize)];
    ringWrite = (ringWrite + 1) % ringSize;
    return delayed;
}

//==============================================================================
void StepSequencer::rebuildTable (std::int64_t cycle) noexcept
{
    // Uses the member swing and humanize, which change only in prepare and beginSubBlock.
    makeStepTable (table, cycle, swing, humanize);

    tableRises = true;
    for (int s = 0; s < numSteps; ++s)
        tableRises = tableRises && table[s] <= table[s + 1]; // false for NaN too
}

int StepSequencer::currentStep() noexcept
{
    // In a rising table every boundary before the last step's lies at or below its start, so
    // a phase still inside that step is where findStep's scan would stop as well.
    const int h = stepHint;
    // Fast path: with table[3] 0.1875 and table[4] 0.25, a phase of 0.2 at hint 3 returns 3
    // without a scan. A table that does not rise always falls back to the scan.
    if (tableRises && table[h] <= phase && phase < table[h + 1])
        return h;

    stepHint = findStep (table, phase);
    return stepHint;
}

int StepSequencer::readStep (int step, double hostPosition, const StepSequencerReads& reads) const noexcept
{
    // Animated steps are read at the exact position; all others use the beginSubBlock snapshot.
    return animated[step] ? toStepValue (reads.stepValueAt (step, hostPosition)) : rawValues[step];
}

int StepSequencer::searchCorner (int step, int direction, double hostPosition, const StepSequencerReads& reads) const noexcept
{
    for (int k = 1; k <= numSteps; ++k)
    {
        // The double modulo wraps negative offsets: step 0 with direction −1 and k 1 gives 15.
        // Step k = 16 is the step itself.
        const int other = ((step + direction * k) % numSteps + numSteps) % numSteps;

        if (const int value = readStep (other, hostPosition, reads); value < 8)
            return value;
    }

    return -1;
}

float StepSequencer::smoothstep (float x) noexcept
{
    x = std::clamp (x, 0.0f, 1.0f);
    // 0.5 maps to 0.5 and 0.25 to 0.15625.
    return x * x * (3.0f - 2.0f * x);
}

int StepSequencer::toStepValue (double value) noexcept
{
    // NaN fails the comparison and gives 0, +∞ gives 19, and 12.7 truncates to 12.
    if (! (value >= 0.0)) // negative or NaN
        return 0;
    return value >= 19.0 ? 19 : (int) value;
}

float StepSequencer::edgeFade (double smooth, std::uint32_t set, double position, double lengthSeconds,
                               int previousValue, int nextValue) noexcept
{
    // A neighbour in the same set leaves that edge unfaded, so a run of Hold steps stays gated
    // across its inner borders.
    return loopCrossfadeGain (position, lengthSeconds, (float) smooth,
                              ! inSet (set, previousValue), ! inSet (set, nextValue));
}

void StepSequencer::makeStepTable (double out[17], std::int64_t cycle, float swingAmount, float humanizeAmount) noexcept
{
    // A negative cycle, possible when the input clock's offset is negative, wraps modulo 2⁶⁴ in
    // the cast.
    makePartialRatioTable (out, (std::uint64_t) cycle, swingAmount, humanizeAmount);
}

int StepSequencer::findStep (const double stepTable[17], double stepPhase) noexcept
{
    // With an even table, phase 0.3 stops at s 4 since 0.3 < 0.3125. NaN never compares below any
    // entry and yields 15.
    for (int s = 0; s < numSteps; ++s)
        if (stepPhase < stepTable[s + 1])
            return s;

    return numSteps - 1;
}

VectorPathPoint StepSequencer::cornerPosition (int corner) noexcept
{
    // Corner 5 (binary 101) maps to (1, 0, 1).
    return { (float) (corner & 1), (float) ((corner >> 1) & 1), (float) ((corner >> 2) & 1) };
}
