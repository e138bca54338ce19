#include "engine/StepActionProcessor.h"

#include "engine/CaptureLoop.h"
#include "evolve/RenderStepHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
StereoSample mix (StereoSample a, float weightA, StereoSample b, float weightB) noexcept
{
    return { a.left * weightA + b.left * weightB, a.right * weightA + b.right * weightB };
}

StereoSample scale (StereoSample a, float gain) noexcept
{
    return { a.left * gain, a.right * gain };
}
} // namespace

StepActionProcessor::StepActionProcessor() = default;
StepActionProcessor::~StepActionProcessor() = default;

void StepActionProcessor::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const auto rampSteps = static_cast<int> (std::floor (0.0015 * sampleRate));
    runGain.reset (rampSteps);
    catchGain.reset (rampSteps);

    captureCapacity = static_cast<int> (std::ceil (16.0 * sampleRate));

    // Fresh zeros on every preparation: clearing in place would make every page resident.
    const auto capacity = static_cast<std::size_t> (captureCapacity);
    captureMemory.reset (4 * capacity * sizeof (float));
    auto* memory = static_cast<float*> (captureMemory.data());
    for (int c = 0; c < 2; ++c)
    {
        const auto first = static_cast<std::size_t> (2 * c);
        float* channels[2] { memory + first * capacity, memory + (first + 1) * capacity };
        captures[c].setDataToReferTo (channels, 2, captureCapacity);
    }

    for (auto* frames : { &pitchFrames, &meltFrames, &catchFrames })
    {
        *frames = std::make_unique<SpectralFrameProcessor>();
        (*frames)->prepare (sampleRate);
    }

    chorus.prepare (sampleRate);
    diffuser.prepare (sampleRate);
    prism.setSampleRate (sampleRate);
    reset();
}

void StepActionProcessor::reset() noexcept
{
    currentMode = -1;
    entryMode = -1;
    currentStep = -1;
    cycle = std::numeric_limits<std::int64_t>::lowest();
    recordedSamples = 0;
    previousLength = 0;
    activeCapture = 0;
    readPosition = 0.0;
    active = false;
    replayFadeOut = false;
    lastOutput = {};
    transitionStart = {};
    transitionCountdown = 0;
    runGain.setCurrentAndTargetValue (1.0f);
    catchGain.setCurrentAndTargetValue (1.0f);
    catchLastPosition = 0.0;
    catchActive = false;

    for (auto* frames : { pitchFrames.get(), meltFrames.get(), catchFrames.get() })
        if (frames != nullptr)
            frames->reset();

    chorus.reset();
    diffuser.reset();
    prism.reset();
}

float StepActionProcessor::edge (const StepEvent& r, float smoothAmount) const noexcept
{
    return loopCrossfadeGain (r.position, r.stepSeconds, smoothAmount, r.previousMode != r.mode, r.nextMode != r.mode);
}

void StepActionProcessor::startTransition (const StepEvent& r) noexcept
{
    const int declickSamples = static_cast<int> (std::ceil (0.0015 * sampleRate));

    replayFadeOut = isReplayAction (currentMode) && ! isReplayAction (r.mode);
    transitionCountdown = (replayFadeOut || isReplayAction (r.mode)) ? declickSamples : 0;
    transitionStart = lastOutput;
    currentMode = r.mode;
    readPosition = r.stepSeconds * r.position * sampleRate;

    if (r.mode == StepValue::melt)
    {
        meltBase = readPosition * 0.25;
        primeMelt();
    }
}

void StepActionProcessor::primeMelt() noexcept
{
    if (meltFrames == nullptr)
        return;

    // Four frames a hop apart fill the overlap-add so the first output sample is already at
    // full level; the ones before output position 0 only set the analysis phases.
    meltFrames->reset();

    for (int i = 0; i < 4; ++i)
        meltFrames->processLoopFrame (*this, -192.0 + 64.0 * i, 64.0, 1.0f, 0.45f, false, -768 + 256 * i);

    meltFrames->setLoopReadPosition (64.0);
}

StereoSample StepActionProcessor::process (StereoSample x, const StepEvent& r) noexcept
{
    // Sequencer off or bypassed: pass through, record nothing.
    if (! r.running)
    {
        if (active)
            reset();

        return x;
    }

    const double tau = std::max (std::min ((double) std::clamp (r.smooth, 0.0f, 1.0f) * r.stepSeconds, r.stepSeconds * 0.5), 0.0015);
    const int declickSamples = static_cast<int> (std::ceil (0.0015 * sampleRate));

    // A position that stands still stops the replay read and the recording.
    bool sameOccurrence = active && r.step == currentStep && r.cycle == cycle;
    const bool stalled = sameOccurrence && std::abs (r.position - lastPosition) < 1.0e-12;
    runGain.setTargetValue (stalled ? 0.0f : 1.0f);
    const float runValue = runGain.getNextValue();

    // A backward move or a forward jump inside the occurrence: start again from nothing.
    if (sameOccurrence)
    {
        const double maxForward = std::max (4.0 / (std::max (r.stepSeconds, 1.0e-6) * sampleRate), 0.005);

        if (r.position < lastPosition - 1.0e-6 || r.position - lastPosition > maxForward)
        {
            reset();
            sameOccurrence = false;
        }
    }

    // Kept for the next sample's stall and jump checks.
    lastPosition = r.position;

    // Occurrence bookkeeping: the same step and mode advance the read; a new mode starts a
    // transition; a new step also swaps the captures and starts recording from nothing.
    if (sameOccurrence && r.mode == currentMode)
    {
        if (! stalled)
            readPosition += 1.0;
    }
    else if (sameOccurrence)
    {
        startTransition (r);
    }
    else
    {
        const bool followsDirectly = active
            && ((r.step == currentStep + 1 && r.cycle == cycle)
                || (currentStep == 15 && r.step == 0 && r.cycle == cycle + 1));

        previousLength = followsDirectly ? recordedSamples : 0;
        activeCapture = 1 - activeCapture;
        recordedSamples = 0;
        entryMode = r.previousMode >= 0 ? r.previousMode : currentMode;

        startTransition (r);
        active = true;
        currentStep = r.step;
        cycle = r.cycle;
    }

    // What the sequencer's Throw tail reads of this step in the next sub-block.
    targetCorner = r.targetCorner;
    nextMode = r.nextMode;
    stepSeconds = r.stepSeconds;
    smooth = r.smooth;

    // The forward read serves Repeat and a replay's fade-out; `entry` rises from 0 to 1 over
    // the step's first tau seconds.
    const StereoSample forward = LoopedCapture::readStereo (*this, readPosition, false);
    const auto entry = (float) smoothstep (r.stepSeconds * r.position / tau);

    // Replay source.
    StereoSample out = x;
    const bool replay = isReplayAction (r.mode);

    if (replay)
    {
        StereoSample source;

        if (r.mode == StepValue::repeat)
            source = forward;
        else if (r.mode == StepValue::reverse)
            source = LoopedCapture::readStereo (*this, readPosition, true);
        else
            source = meltFrames != nullptr ? meltFrames->pullLoopSample (*this) : StereoSample {};

        // Two replays in a row enter from the tail of the recording, not from the live input.
        const StereoSample partner = isReplayAction (entryMode)
            ? LoopedCapture::readStereo (*this, std::max (0.0, previousLength - tau * sampleRate) + readPosition, false)
            : x;

        out = mix (source, entry, partner, 1.0f - entry);
    }
    else if (replayFadeOut)
    {
        out = mix (x, entry, forward, 1.0f - entry);
    }

    // Lift and Ground; the vocoder keeps running while any step could use it.
    const bool pitchStep = r.mode == StepValue::lift || r.mode == StepValue::ground;

    if ((pitchEngineNeeded || pitchStep) && pitchFrames != nullptr)
    {
        float amount = 0.0f, ratio = 1.0f, release = 0.0f;

        if (pitchStep)
        {
            amount = 1.0f - edge (r, r.smooth);

            if (r.mode == StepValue::lift)
            {
                ratio = std::exp2 (amount);
            }
            else
            {
                ratio = std::exp2 (-amount);
                release = 0.65f * amount;
            }
        }

        const StereoSample spectral = pitchFrames->pushSample (x, ratio, release, false);
        const StereoSample chorused = chorus.process (spectral);
        const StereoSample diffused = diffuser.process (spectral);

        if (pitchStep)
        {
            const StereoSample effect = r.mode == StepValue::lift ? chorused : diffused;
            const StereoSample blended { spectral.left + amount * (effect.left - spectral.left),
                                         spectral.right + amount * (effect.right - spectral.right) };
            const float edgeFade = edge (r, 0.0f);
            out = mix (blended, 1.0f - edgeFade, x, edgeFade);
        }
    }

    // Prism: its filters follow the signal on every sample.
    const float prismAmount = r.mode == StepValue::prism ? 1.0f - edge (r, r.smooth) : 0.0f;
    const StereoSample prismed = prism.process (out, r.position, prismAmount);

    if (r.mode == StepValue::prism)
        out = prismed;

    // Declick a change into or out of the replay set.
    if (transitionCountdown > 0)
    {
        const auto w = (float) smoothstep (1.0 - (double) transitionCountdown / std::max (1, declickSamples));
        out = mix (transitionStart, 1.0f - w, out, w);
        --transitionCountdown;
    }

    // A replay fades out when the step position stands still.
    if (replay)
        out = scale (out, runValue);

    // Space: silent inside the step.
    if (r.mode == StepValue::space)
        out = scale (out, edge (r, r.smooth));

    // Record this step's output (its first 16 s).
    if (! stalled && recordedSamples < captureCapacity)
    {
        captures[activeCapture].setSample (0, recordedSamples, out.left);
        captures[activeCapture].setSample (1, recordedSamples, out.right);
        ++recordedSamples;
    }

    lastOutput = out;
    return out;
}
